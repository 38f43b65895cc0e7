// Row decoders of BI_RLE8 and BI_RLE4 streams: one row per call, state carried from row to row.
#pragma once

#include <cstdint>

#include "Reader.h"

namespace bmp {

// Carry-over of one load's RLE stream. All fields 0 before the first row.
//
// CarryX is held at or below the row's end in pixels (the row length for RLE8, twice that for
// RLE4), so however many deltas a stream holds it never wraps; it is 64-bit because twice a
// 31-bit row length does not fit in 31 bits.
struct RleState {
  std::uint32_t EndOfBitmap = 0;  // 1 once the end-of-bitmap code was read
  std::int64_t CarryX = 0;        // pixel at which the next decoded row starts
  std::int32_t SkipRows = 0;      // rows still to come back empty before decoding resumes
};

// Decode one row of rowLength bytes (the file's bytes per line) into row, which holds at least
// rowLength bytes. Nothing is stored outside the row; the answer is always rowLength.
std::int32_t DecodeRle8Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept;
std::int32_t DecodeRle4Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept;

}  // namespace bmp
