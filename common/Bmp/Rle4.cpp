// BI_RLE4 rows: one nibble per pixel, the high nibble of each byte first.
#include <algorithm>
#include <cstring>

#include "RleDecode.h"
#include "Zelcore.h"

namespace bmp {
namespace {

constexpr std::uint8_t SwapNibbles(std::uint8_t v) noexcept {
  return static_cast<std::uint8_t>((v << 4) | (v >> 4));
}

// Stores k pixels of an encoded run with value byte v from pixel x on: pixel i of the run is the
// high nibble of v for even i and the low nibble for odd i, whatever the parity of x. Bytes at
// or after an even x are still 0 (x only grows), so whole bytes are written there.
void FillRun(std::uint8_t* row, std::int64_t& x, std::int64_t k, std::uint8_t v) noexcept {
  if (k <= 0) return;
  std::int64_t i = 0;
  if (x & 1) {
    row[x >> 1] |= static_cast<std::uint8_t>(v >> 4);
    ++x;
    i = 1;
  }
  const std::uint8_t pair = (i & 1) ? SwapNibbles(v) : v;
  const std::int64_t rest = k - i;
  const std::int64_t whole = rest / 2;
  std::memset(row + (x >> 1), pair, static_cast<std::size_t>(whole));
  x += 2 * whole;
  if (rest & 1) {
    row[x >> 1] = static_cast<std::uint8_t>(pair & 0xF0);
    ++x;
  }
}

// Stores k pixels of an absolute run, two to a stream byte, high nibble first: a byte is read
// before each even-numbered pixel of the run, so (k + 1) / 2 bytes are read.
void CopyRun(std::uint8_t* row, std::int64_t& x, std::int64_t k, std::int64_t file,
             BufferedReader& in) noexcept {
  if (k <= 0) return;
  if ((x & 1) == 0) {
    const std::int64_t whole = k / 2;
    (void)TakeBytes(file, row + (x >> 1), static_cast<std::uint32_t>(whole), in);
    x += 2 * whole;
    if (k & 1) {
      row[x >> 1] = static_cast<std::uint8_t>(ReadByte(file, in) & 0xF0);
      ++x;
    }
    return;
  }
  for (std::int64_t i = 0; i < k; i += 2) {
    const std::uint8_t b = ReadByte(file, in);
    row[x >> 1] |= static_cast<std::uint8_t>(b >> 4);
    ++x;
    if (i + 1 < k) {
      row[x >> 1] = static_cast<std::uint8_t>(b << 4);
      ++x;
    }
  }
}

}  // namespace

// x counts nibbles and never passes twice the row length: runs are cut there and deltas stop
// there. Runs are filled with the compiler's memset/memcpy; the row is cleared with one kernel
// MemSet.
std::int32_t DecodeRle4Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept {
  const std::int64_t bytes = std::max<std::int32_t>(rowLength, 0);
  const std::int64_t limit = 2 * bytes;
  MemSet(row, 0, static_cast<std::uint64_t>(bytes));
  if (state.EndOfBitmap) return rowLength;
  if (state.SkipRows > 0) {
    --state.SkipRows;
    return rowLength;
  }
  std::int64_t x = std::clamp<std::int64_t>(state.CarryX, 0, limit);
  state.CarryX = 0;

  for (;;) {
    const std::uint8_t m = ReadByte(file, in);
    if (m != 0) {  // encoded run of m pixels
      const std::uint8_t v = ReadByte(file, in);
      FillRun(row, x, std::min<std::int64_t>(m, limit - x), v);
      continue;
    }
    const std::uint8_t e = ReadByte(file, in);
    switch (e) {
      case 0:  // end of line
        return rowLength;
      case 1:  // end of bitmap
        state.EndOfBitmap = 1;
        return rowLength;
      case 2: {  // delta, dx in pixels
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
      default:  // absolute run of e pixels; bytes past the row's end are read as codes
        CopyRun(row, x, std::min<std::int64_t>(e, limit - x), file, in);
        AlignToWord(file, in);
        continue;
    }
  }
}

}  // namespace bmp
