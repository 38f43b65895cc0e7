// Loaded kernel bitmaps as 8-bit RGBA pictures, top row first, and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Path.h"

namespace host {

struct RgbaImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4: red, green, blue, alpha
};

// Where a picture's transparency comes from, as Windows draws it.
enum class Transparency {
  kOpaque,    // bitmap files: the fourth byte of a 32-bit pixel is not alpha
  kIconPage,  // icon or cursor page in bitmap form: the alpha bytes of a 32-bit page when they
              // are not all 0, else the AND mask attached by ApplyMask (set bit = transparent)
  kAlpha,     // the fourth byte is alpha (PNG pages, decoded PNG files)
};

struct ConvertOptions {
  Transparency transparency = Transparency::kOpaque;
  // The AND mask's rows are in the file's row order: true when the page was stored bottom-up,
  // so that mask row i belongs to picture row height − 1 − i.
  bool maskBottomUp = true;
};

// Converts a bitmap whose storage holds its rows top first (as the host's RowCallback leaves
// them): palette lookup for 1, 4 and 8 bits, 5-5-5 (Order 1) and 5-6-5 (Order 7) expansion with
// bit replication, blue-green-red to red-green-blue. A bitmap of 0 rows or columns gives an
// empty picture. SUCCESS or an ERR_ code.
std::int32_t ConvertToRgba(Bitmap& bitmap, const ConvertOptions& options, RgbaImage* out);
// The same over any kernel bitmap record with storage.
std::int32_t ConvertRecordToRgba(void* bitmap, const ConvertOptions& options, RgbaImage* out);

// One pixel's expansions, for the tables of the tests.
inline std::uint8_t Expand5(std::uint32_t v) noexcept {
  return static_cast<std::uint8_t>((v << 3) | (v >> 2));
}
inline std::uint8_t Expand6(std::uint32_t v) noexcept {
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

// Writes an RGBA picture as PNG (RGB when it is opaque throughout).
bool WriteRgbaPng(const Path& path, const RgbaImage& image, std::string* error);

// Reads a PNG file into a fresh 32-bit bitmap through the host's PNG decode (the same as the
// MemoryLoadCallback): SUCCESS, ERR_OPEN, ERR_FORMAT or the kernel's answer.
std::int32_t ReadPngIntoBitmap(const Path& path, Bitmap* bitmap);

}  // namespace host
