// The row pipeline: reads the rows of one image from a positioned file and hands them, in file
// order, to the kernel's row callback.
#pragma once

#include <cstdint>

namespace bmp {

// What the load driver knows of the image when it hands over to the pipeline.
struct RowSource {
  std::int32_t width = 0;           // the file's width in pixels: sets the bytes per line
  std::int32_t height = 0;          // rows, made positive
  std::int32_t bitsPerPixel = 0;    // the file's depth
  std::uint32_t compression = 0;    // the compression code as stored (BI_RGB 0, BI_RLE8 1, ...)
  bool convertBitfields = false;    // 16-bit masks that are neither 5-5-5 nor 5-6-5
  std::uint16_t magic = 0x4D42;     // 0 for an icon or cursor page: its AND mask follows the rows
  std::int32_t rowBufferWidth = 0;  // pixels the row buffer must hold; at least width
};

// Bytes of one file row: the row padded to a multiple of 4 bytes; 0 for a depth without a row
// size and for widths whose row would not fit in 31 bits.
std::int32_t ComputeBytesPerLine(std::int32_t bitsPerPixel, std::int32_t width);

// Reads and delivers every row of the image (or of the request's window); SUCCESS, an ERR_ code,
// or the callback's own answer.
std::int32_t ReadRows(void* loadRequest, std::int64_t file, const RowSource& source);

}  // namespace bmp
