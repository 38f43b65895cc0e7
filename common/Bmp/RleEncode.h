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

// The longest stream one row of byteCount bytes can give, its end of line included: every
// literal byte costs at most 2 bytes of stream (a 1-byte encoded run, or its share of a 3-byte
// absolute run with header and pad), every run at most that.
std::uint64_t LongestRleRow(std::int32_t byteCount) noexcept;

// One row (RLE4 when rle4, else RLE8) encoded into `out`, which has room for
// LongestRleRow(byteCount) bytes: the same stream as the two functions above write. Answers the
// bytes it put there.
std::uint64_t EncodeRleRow(std::uint8_t* out, const std::uint8_t* row, std::int32_t byteCount,
                           bool rle4) noexcept;

}  // namespace bmp
