// The headers in front of the pixel rows of a fresh single-image file: the bitmap file header or
// the icon directory with its one entry, the information header in one of its three sizes, the
// 5-6-5 masks and the palette.
#pragma once

#include <cstdint>

namespace bmp {

// Sizes and offsets of one fresh file, in 64 bits so that the save driver can refuse an image
// whose sizes the 32-bit (or, for the core header, 16-bit) fields cannot hold before it opens
// the file.
struct HeaderPlan {
  std::uint32_t colourEntries = 0;  // palette entries, or 3 for the 5-6-5 masks
  bool writesMasks = false;         // 5-6-5 masks after a 40-byte header
  std::uint64_t stride = 0;         // bytes of one colour row in the file
  std::uint64_t maskStride = 0;     // bytes of one AND-mask row (icons and cursors)
  std::uint64_t imageSize = 0;      // colour rows (and AND-mask rows) together
  std::uint64_t pixelOffset = 0;    // bfOffBits, or the icon's colour rows from offset 0
  std::uint64_t fileSize = 0;       // bfSize, or the file's length for icons and cursors
  std::uint64_t bytesInRes = 0;     // dwBytesInRes (icons and cursors)
};

// The plan for an image of width × height at `depth` with header kind `kind` (HDR_BMP ...
// HDR_ICO; any other value is HDR_OS2) and converted Order `order`. Width and height are taken
// as they are; the caller refuses negative values.
HeaderPlan PlanHeaders(std::int32_t width, std::int32_t height, std::int32_t depth,
                       std::int32_t kind, std::int32_t order);

// True when every field of the plan fits the header it goes into: 32 bits everywhere, the core
// header's 16-bit width and height.
bool HeadersCanHold(const HeaderPlan& plan, std::int32_t width, std::int32_t height,
                    std::int32_t kind);

// Writes the headers at the file's current position (offset 0 of a fresh file) for the
// converted bitmap's Width, Height, Order and resolution at `depth`; the palette is read from
// paletteBlock + 8 when depth is 1, 4 or 8. SUCCESS, or ERR_WRITE at the first short write.
std::int32_t WriteHeaders(std::int64_t file, const void* converted, std::int32_t depth,
                          std::int32_t kind, const void* paletteBlock);

}  // namespace bmp
