// BI_RLE4 rows: one nibble per pixel, the high nibble of each byte first.
#include <algorithm>
#include <cstring>

#include "RleDecode.h"
#include "kernel/Zelcore.h"

namespace bmp {
namespace {

enum class Step { More, Done };

constexpr std::uint8_t SwapNibbles(std::uint8_t v) noexcept {
  return static_cast<std::uint8_t>((v << 4) | (v >> 4));
}

// One row being decoded. x counts nibbles and never passes twice the row length: runs are cut
// there and deltas stop there. Bytes below (x + 1) / 2 are written; when x is odd the byte x / 2
// holds pixel x − 1 in its high nibble and 0 in its low one. Bytes from (x + 1) / 2 on are not
// written yet and are cleared when the row ends or a delta passes over them, so every pixel the
// stream does not store is 0, as if the row had been cleared first.
struct Row4 {
  std::uint8_t* row;
  std::int64_t x;
  std::int64_t limit;  // pixels: twice the row length
  std::int64_t bytes;  // the row length

  void ClearUpTo(std::int64_t toPixel) noexcept {
    const std::int64_t from = (x + 1) >> 1;
    const std::int64_t to = (toPixel + 1) >> 1;
    if (to > from) std::memset(row + from, 0, static_cast<std::size_t>(to - from));
  }
  void Finish() noexcept { ClearUpTo(limit); }

  // k pixels of an encoded run with value byte v: pixel i of the run is the high nibble of v for
  // even i and the low nibble for odd i, whatever the parity of x.
  void Fill(std::int64_t k, std::uint8_t v) noexcept {
    if (k <= 0) return;
    std::uint8_t pair = v;
    if (x & 1) {
      row[x >> 1] |= static_cast<std::uint8_t>(v >> 4);
      ++x;
      --k;
      pair = SwapNibbles(v);
    }
    const std::int64_t whole = k >> 1;
    if (bytes - (x >> 1) - whole >= rle::kWideSlack)
      rle::FillWide(row + (x >> 1), pair, whole);
    else
      std::memset(row + (x >> 1), pair, static_cast<std::size_t>(whole));
    x += 2 * whole;
    if (k & 1) {
      row[x >> 1] = static_cast<std::uint8_t>(pair & 0xF0);
      ++x;
    }
  }
};

// k pixels of an absolute run, two to a stream byte, high nibble first: (k + 1) / 2 bytes are
// read. From an odd x every row byte takes the low nibble of one stream byte and the high nibble
// of the next.
template <class Bytes>
inline void Absolute(Bytes& bytes, Row4& r, std::int64_t k) noexcept;

template <>
inline void Absolute(rle::BufferedBytes& bytes, Row4& r, std::int64_t k) noexcept {
  if (k <= 0) return;
  std::uint8_t* const row = r.row;
  if ((r.x & 1) == 0) {
    const std::int64_t whole = k / 2;
    bytes.Copy(row + (r.x >> 1), static_cast<std::uint32_t>(whole));
    r.x += 2 * whole;
    if (k & 1) {
      row[r.x >> 1] = static_cast<std::uint8_t>(bytes.Byte() & 0xF0);
      ++r.x;
    }
    return;
  }
  for (std::int64_t i = 0; i < k; i += 2) {
    const std::uint8_t b = bytes.Byte();
    row[r.x >> 1] |= static_cast<std::uint8_t>(b >> 4);
    ++r.x;
    if (i + 1 < k) {
      row[r.x >> 1] = static_cast<std::uint8_t>(b << 4);
      ++r.x;
    }
  }
}

template <>
inline void Absolute(rle::WindowBytes& bytes, Row4& r, std::int64_t k) noexcept {
  if (k <= 0) return;
  const std::int64_t m = (k + 1) / 2;  // stream bytes of the run, at most 128
  const std::uint8_t* const s = bytes.p;
  std::uint8_t* const out = r.row + (r.x >> 1);
  // Room after the run's bytes in the row for the wide stores; the window holds at least 256
  // bytes after the code's two, so reading up to 15 bytes past the run stays inside it.
  const bool wide = r.bytes - (r.x >> 1) - m - 1 >= rle::kWideSlack;
  if ((r.x & 1) == 0) {
    if (wide)
      rle::CopyWide(out, s, m);
    else
      std::memcpy(out, s, static_cast<std::size_t>(m));
    if (k & 1) out[m - 1] = static_cast<std::uint8_t>(s[m - 1] & 0xF0);
  } else {
    out[0] |= static_cast<std::uint8_t>(s[0] >> 4);
    std::int64_t j = 1;
    if (wide) {
      // Eight row bytes at a time: as one big-endian word, the stream bytes j − 1 to j + 6
      // moved up one nibble, with the high nibble of byte j + 7 below them.
      for (; j < m; j += 8) {
        std::uint64_t w = 0;
        for (int t = 0; t < 8; ++t) w = (w << 8) | s[j - 1 + t];
        w = (w << 4) | (s[j + 7] >> 4);
        for (int t = 0; t < 8; ++t) out[j + t] = static_cast<std::uint8_t>(w >> (56 - 8 * t));
      }
    } else {
      for (; j < m; ++j) out[j] = static_cast<std::uint8_t>((s[j - 1] << 4) | (s[j] >> 4));
    }
    if ((k & 1) == 0) out[m] = static_cast<std::uint8_t>(s[m - 1] << 4);
  }
  r.x += k;
  bytes.p += m;
}

// Decodes one code of the stream from either byte source.
template <class Bytes>
inline Step Code(Bytes& bytes, Row4& r, RleState& state) noexcept {
  const std::uint8_t m = bytes.Byte();
  if (m != 0) {  // encoded run of m pixels
    const std::uint8_t v = bytes.Byte();
    r.Fill(std::min<std::int64_t>(m, r.limit - r.x), v);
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
    case 2: {  // delta, dx in pixels
      const std::uint8_t dx = bytes.Byte();
      const std::uint8_t dy = bytes.Byte();
      const std::int64_t moved = std::min<std::int64_t>(r.x + dx, r.limit);
      if (dy == 0) {
        r.ClearUpTo(moved);
        r.x = moved;
        return Step::More;
      }
      state.CarryX = moved;
      state.SkipRows = dy - 1;
      r.Finish();
      return Step::Done;
    }
    default:  // absolute run of e pixels; bytes past the row's end are read as codes
      Absolute(bytes, r, std::min<std::int64_t>(e, r.limit - r.x));
      bytes.Align();
      return Step::More;
  }
}

}  // namespace

// Codes are taken straight out of the read buffer while the longest code fits in what is left
// of it, and through the reader's refilling ReadByte near the buffer's end; both give the same
// bytes, so the row does not depend on where the refills fall.
std::int32_t DecodeRle4Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept {
  const std::int64_t bytes = std::max<std::int32_t>(rowLength, 0);
  if (state.EndOfBitmap || state.SkipRows > 0) {
    MemSet(row, 0, static_cast<std::uint64_t>(bytes));
    if (!state.EndOfBitmap) --state.SkipRows;
    return rowLength;
  }
  Row4 r{row, 0, 2 * bytes, bytes};
  r.ClearUpTo(std::clamp<std::int64_t>(state.CarryX, 0, r.limit));
  r.x = std::clamp<std::int64_t>(state.CarryX, 0, r.limit);
  state.CarryX = 0;

  for (;;) {
    if (rle::Unread(in) >= rle::kLongestCode) {
      rle::WindowBytes source(in);
      const std::uint8_t* const last = in.buffer + in.fill - rle::kLongestCode;
      Step step;
      do {
        step = Code(source, r, state);
      } while (step == Step::More && source.p <= last);
      source.Store(in);
      if (step == Step::Done) return rowLength;
    } else {
      rle::BufferedBytes source{file, in};
      if (Code(source, r, state) == Step::Done) return rowLength;
    }
  }
}

}  // namespace bmp
