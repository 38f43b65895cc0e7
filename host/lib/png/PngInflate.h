// The common kind of PNG (8-bit RGB or RGBA, not interlaced, no tRNS) decoded without libpng:
// the image data inflated whole by libdeflate, rows unfiltered and turned into blue, green, red,
// alpha here. Anything else, and any file with a fault of any kind, is left to libpng, which
// decides what it makes of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

enum class QuickPng {
  kDecoded,   // out holds the image
  kLeftOver,  // not decoded (another kind of PNG, a fault, no memory): out may be half written
};

// Decodes as DecodePngBgra does (Png.h); out holds stride × height bytes, stride ≥ 4 × width.
QuickPng DecodeQuickPngBgra(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                            std::size_t stride) noexcept;

// Whether this build has the quick path (libdeflate was found).
bool HasQuickPngDecode() noexcept;

}  // namespace host
