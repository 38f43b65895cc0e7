// BI_RLE8 rows: one byte per pixel.
#include <algorithm>
#include <cstring>

#include "RleDecode.h"
#include "kernel/Zelcore.h"

namespace bmp {
namespace {

enum class Step { More, Done };

// One row being decoded. x counts pixels from the row's left edge and never passes the row's
// end: runs are cut there and deltas stop there, so a stream of any length stores nothing
// outside the row. Bytes before x hold the row's final pixels; bytes from x on are not written
// yet and are cleared when the row ends (or a delta passes over them), so every pixel the stream
// does not store is 0, as if the row had been cleared first.
struct Row8 {
  std::uint8_t* row;
  std::int64_t x;
  std::int64_t limit;

  void Finish() noexcept {
    if (limit > x) std::memset(row + x, 0, static_cast<std::size_t>(limit - x));
  }
};

// Decodes one code of the stream from either byte source.
template <class Bytes>
inline Step Code(Bytes& bytes, Row8& r, RleState& state) noexcept {
  const std::uint8_t m = bytes.Byte();
  if (m != 0) {  // encoded run: m pixels of v
    const std::uint8_t v = bytes.Byte();
    const std::int64_t n = std::min<std::int64_t>(m, r.limit - r.x);
    if (r.limit - r.x - n >= rle::kWideSlack)
      rle::FillWide(r.row + r.x, v, n);
    else
      std::memset(r.row + r.x, v, static_cast<std::size_t>(n));
    r.x += n;
    return Step::More;
  }
  const std::uint8_t e = bytes.Byte();
  switch (e) {
    case 0:  // end of line
      r.Finish();
      return Step::Done;
    case 1:  // end of bitmap
      state.EndOfBitmap = 1;
      r.Finish();
      return Step::Done;
    case 2: {  // delta
      const std::uint8_t dx = bytes.Byte();
      const std::uint8_t dy = bytes.Byte();
      const std::int64_t moved = std::min<std::int64_t>(r.x + dx, r.limit);
      if (dy == 0) {
        std::memset(r.row + r.x, 0, static_cast<std::size_t>(moved - r.x));
        r.x = moved;
        return Step::More;
      }
      state.CarryX = moved;
      state.SkipRows = dy - 1;
      r.Finish();
      return Step::Done;
    }
    default: {  // absolute run of e bytes; the part past the row's end is read as codes
      const std::int64_t n = std::min<std::int64_t>(e, r.limit - r.x);
      if constexpr (Bytes::kWindow) {
        // The window holds the whole run and 15 bytes more (kLongestCode counts 255 + pad).
        if (r.limit - r.x - n >= rle::kWideSlack) {
          rle::CopyWide(r.row + r.x, bytes.p, n);
          bytes.p += n;
        } else {
          bytes.Copy(r.row + r.x, static_cast<std::uint32_t>(n));
        }
      } else {
        bytes.Copy(r.row + r.x, static_cast<std::uint32_t>(n));
      }
      r.x += n;
      bytes.Align();
      return Step::More;
    }
  }
}

}  // namespace

// Codes are taken straight out of the read buffer while the longest code fits in what is left
// of it, and through the reader's refilling ReadByte near the buffer's end; both give the same
// bytes, so the row does not depend on where the refills fall.
std::int32_t DecodeRle8Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept {
  const std::int64_t limit = std::max<std::int32_t>(rowLength, 0);
  if (state.EndOfBitmap || state.SkipRows > 0) {
    MemSet(row, 0, static_cast<std::uint64_t>(limit));
    if (!state.EndOfBitmap) --state.SkipRows;
    return rowLength;
  }
  Row8 r{row, std::clamp<std::int64_t>(state.CarryX, 0, limit), limit};
  std::memset(row, 0, static_cast<std::size_t>(r.x));
  state.CarryX = 0;

  for (;;) {
    if (rle::Unread(in) >= rle::kLongestCode) {
      rle::WindowBytes bytes(in);
      const std::uint8_t* const last = in.buffer + in.fill - rle::kLongestCode;
      Step step;
      do {
        step = Code(bytes, r, state);
      } while (step == Step::More && bytes.p <= last);
      bytes.Store(in);
      if (step == Step::Done) return rowLength;
    } else {
      rle::BufferedBytes bytes{file, in};
      if (Code(bytes, r, state) == Step::Done) return rowLength;
    }
  }
}

}  // namespace bmp
