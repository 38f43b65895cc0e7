// BI_RLE8 rows: one byte per pixel.
#include <algorithm>
#include <cstring>

#include "RleDecode.h"
#include "Zelcore.h"

namespace bmp {

// x counts pixels from the row's left edge and never passes the row's end: runs are cut there
// and deltas stop there, so a stream of any length stores nothing outside the row. Encoded runs
// and literal runs are filled with the compiler's memset/memcpy (one per run) rather than a
// kernel call per run; the row is cleared with one kernel MemSet.
std::int32_t DecodeRle8Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept {
  const std::int64_t limit = std::max<std::int32_t>(rowLength, 0);
  MemSet(row, 0, static_cast<std::uint64_t>(limit));
  if (state.EndOfBitmap) return rowLength;
  if (state.SkipRows > 0) {
    --state.SkipRows;
    return rowLength;
  }
  std::int64_t x = std::clamp<std::int64_t>(state.CarryX, 0, limit);
  state.CarryX = 0;

  for (;;) {
    const std::uint8_t m = ReadByte(file, in);
    if (m != 0) {  // encoded run: m pixels of v
      const std::uint8_t v = ReadByte(file, in);
      const std::int64_t n = std::min<std::int64_t>(m, limit - x);
      if (n > 0) {
        std::memset(row + x, v, static_cast<std::size_t>(n));
        x += n;
      }
      continue;
    }
    const std::uint8_t e = ReadByte(file, in);
    switch (e) {
      case 0:  // end of line
        return rowLength;
      case 1:  // end of bitmap
        state.EndOfBitmap = 1;
        return rowLength;
      case 2: {  // delta
        const std::uint8_t dx = ReadByte(file, in);
        const std::uint8_t dy = ReadByte(file, in);
        const std::int64_t moved = std::min<std::int64_t>(x + dx, limit);
        if (dy == 0) {
          x = moved;
          continue;
        }
        state.CarryX = moved;
        state.SkipRows = dy - 1;
        return rowLength;
      }
      default: {  // absolute run of e bytes; the part past the row's end is read as codes
        const std::int64_t n = std::min<std::int64_t>(e, limit - x);
        if (n > 0) {
          (void)TakeBytes(file, row + x, static_cast<std::uint32_t>(n), in);
          x += n;
        }
        AlignToWord(file, in);
        continue;
      }
    }
  }
}

}  // namespace bmp
