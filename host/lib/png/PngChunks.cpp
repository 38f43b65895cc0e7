/*
 * Builds a chunk's 8-byte head and 4-byte CRC tail on the stack and appends them around the data,
 * growing the vector by size + 12 bytes.
 */
#include "PngChunks.h"

#include <zlib.h>

#include <cstring>

namespace host {

void PutPngUint32(std::uint8_t* p, std::uint32_t v) noexcept {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

void AppendPngChunk(const char type[4], const std::uint8_t* data, std::size_t size,
                    std::vector<std::uint8_t>* out) {
  std::uint8_t head[8];
  PutPngUint32(head, static_cast<std::uint32_t>(size));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32_z(0, head + 4, 4);
  // Skipped when empty: given null data, crc32_z returns its initial value 0, which would lose the
  // CRC of the type.
  if (size) crc = crc32_z(crc, data, size);
  std::uint8_t tail[4];
  PutPngUint32(tail, static_cast<std::uint32_t>(crc));
  out->insert(out->end(), head, head + 8);
  if (size) out->insert(out->end(), data, data + size);
  out->insert(out->end(), tail, tail + 4);
}

}  // namespace host
