// Whole PNG files: decoded into one picture, and written from one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Path.h"
#include "Png.h"
#include "Picture.h"

namespace host {

// A decoded PNG as the kernel's 32-bit bitmaps hold it: 8-bit blue, green, red, alpha, rows top
// first and 4 × width bytes apart, and the resolution of its pHYs (0 without one).
struct PngImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
  std::vector<std::uint8_t> bgra;
};

// Any PNG whose decoded picture would exceed this many bytes is refused before it is decoded.
inline constexpr std::uint64_t kMaxDecodedPngBytes = std::uint64_t{1} << 30;

// Whether PNG data has a header DecodePng takes (into *header): its size is one the data can
// hold, with rows and a height that fit the kernel's 32-bit fields, within kMaxDecodedPngBytes.
bool DecodablePng(const std::uint8_t* data, std::size_t size, PngHeader* header);

// Decodes PNG data whole (palette, grey, 16-bit, interlaced and tRNS data expanded): SUCCESS,
// ERR_FORMAT for data that is not PNG, is corrupt, has no pixels or is larger than
// kMaxDecodedPngBytes, ERR_NOMEM when the picture's memory cannot be had.
std::int32_t DecodePng(const std::uint8_t* data, std::size_t size, PngImage* out);

// The same over a file: ERR_OPEN when it cannot be read.
std::int32_t DecodePngFile(const Path& path, PngImage* out);

// Writes an RGBA picture as a PNG file (RGB when it is opaque throughout), through the atomic
// writer (inPlace: straight into a scratch file of the host's own); false with the reason in
// *error.
bool WriteRgbaPng(const Path& path, const RgbaImage& image, std::string* error, bool inPlace = false);

}  // namespace host
