// What is known of a PNG stream before any decoder reads it: its signature, its size, whether
// its data can hold the image, and its resolution. No codec is needed for any of it, so every
// build of the host (with or without libpng) shares these.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Png.h"
#include "common/Bmp/Layouts.h"

namespace host {

bool HasPngSignature(const std::uint8_t* data, std::size_t size) noexcept {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return data && size >= 8 && std::memcmp(data, kSignature, 8) == 0;
}

bool ReadPngSize(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height) noexcept {
  if (!HasPngSignature(data, size) || size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
           data[at + 3];
  };
  *width = be32(16);
  *height = be32(20);
  return true;
}

bool PngDataCanHold(const PngHeader& header, std::uint64_t size) noexcept {
  if (header.width == 0 || header.height == 0) return false;
  constexpr std::uint64_t kMostDeflateRatio = 1032, kSlack = 1 << 16;
  // The rows' bytes without their filter bytes: the least the stream must inflate to.
  const std::uint64_t rowBytes =
      std::uint64_t{header.width} * static_cast<std::uint64_t>(header.channels) * static_cast<std::uint64_t>(header.bitDepth) / 8;
  const std::uint64_t most = size > (UINT64_MAX - kSlack) / kMostDeflateRatio ? UINT64_MAX : size * kMostDeflateRatio + kSlack;
  return rowBytes <= most / header.height;
}

std::int32_t DpiFromPixelsPerMetre(std::uint32_t ppm) noexcept {
  // PNG's numbers stop at 2^31 - 1; the bitmap files' conversion then applies.
  return bmp::layout::DpiFromPixelsPerMetre(static_cast<std::int32_t>(std::min<std::uint32_t>(ppm, INT32_MAX)));
}

}  // namespace host
