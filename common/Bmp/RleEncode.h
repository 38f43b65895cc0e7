// BI_RLE8 and BI_RLE4 encoders of one row, each ending the row with the end-of-line code. They
// use encoded runs, absolute runs and the end-of-line escape only, and know nothing of the rows
// around their own.
#pragma once

#include <cstdint>

namespace bmp {

// One RLE8 row of byteCount pixels (one byte each) at the file's current position. SUCCESS, or
// ERR_WRITE at the first short write. A count of 0 or less writes only the end of line.
std::int32_t EncodeRle8Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount);

// One RLE4 row of byteCount bytes (two pixels each, high nibble first): runs are found over
// equal bytes, so every pixel count written is even.
std::int32_t EncodeRle4Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount);

}  // namespace bmp
