// PNG chunk framing: numbers as PNG stores them, and whole chunks with their CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

// Writes v as PNG stores its numbers: 4 bytes, most significant first.
void PutPngUint32(std::uint8_t* p, std::uint32_t v) noexcept;

// Appends one chunk: length, type, data, CRC of the type and data.
void AppendPngChunk(const char type[4], const std::uint8_t* data, std::size_t size,
                    std::vector<std::uint8_t>* out);

}  // namespace host
