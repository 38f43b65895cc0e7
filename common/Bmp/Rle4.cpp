// BI_RLE4 rows: one nibble per pixel, the high nibble of each byte first.
#include <algorithm>
#include <cstring>

#include "RleDecode.h"

namespace bmp {
namespace {

constexpr std::uint8_t SwapNibbles(std::uint8_t v) noexcept {
  return static_cast<std::uint8_t>((v << 4) | (v >> 4));
}

// The pixel policy of RLE4. x counts nibbles and never passes twice the row length: runs are cut
// there and deltas stop there. Bytes below (x + 1) / 2 are written; when x is odd the byte x / 2
// holds pixel x − 1 in its high nibble and 0 in its low one (the odd-pixel carry). Bytes from
// (x + 1) / 2 on are not written yet and are cleared when the row ends or a delta passes over
// them, so every pixel the stream does not store is 0, as if the row had been cleared first.
struct Rle4Pixels {
  std::uint8_t* row;
  std::int64_t x;
  std::int64_t limit;  // pixels: twice the row length
  std::int64_t bytes;  // the row length

  Rle4Pixels(std::uint8_t* r, std::int64_t rowLength, std::int64_t carryX) noexcept
      : row(r), x(0), limit(2 * rowLength), bytes(rowLength) {
    MoveTo(std::clamp<std::int64_t>(carryX, 0, limit));
  }

  void ClearUpTo(std::int64_t toPixel) noexcept {
    const std::int64_t from = (x + 1) >> 1;
    const std::int64_t to = (toPixel + 1) >> 1;
    if (to > from) std::memset(row + from, 0, static_cast<std::size_t>(to - from));
  }
  void MoveTo(std::int64_t to) noexcept {
    ClearUpTo(to);
    x = to;
  }
  void Finish() noexcept { ClearUpTo(limit); }

  // k pixels of an encoded run with value byte v: pixel i of the run is the high nibble of v for
  // even i and the low nibble for odd i, whatever the parity of x.
  void Run(std::int64_t k, std::uint8_t v) noexcept {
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

  // k pixels of an absolute run, two to a stream byte, high nibble first: (k + 1) / 2 bytes are
  // read. From an odd x every row byte takes the low nibble of one stream byte and the high
  // nibble of the next.
  void Absolute(rle::BufferedBytes& in, std::int64_t k) noexcept;
  void Absolute(rle::WindowBytes& in, std::int64_t k) noexcept;
};

void Rle4Pixels::Absolute(rle::BufferedBytes& in, std::int64_t k) noexcept {
  if (k <= 0) return;
  if ((x & 1) == 0) {
    const std::int64_t whole = k / 2;
    in.Copy(row + (x >> 1), static_cast<std::uint32_t>(whole));
    x += 2 * whole;
    if (k & 1) {
      row[x >> 1] = static_cast<std::uint8_t>(in.Byte() & 0xF0);
      ++x;
    }
    return;
  }
  for (std::int64_t i = 0; i < k; i += 2) {
    const std::uint8_t b = in.Byte();
    row[x >> 1] |= static_cast<std::uint8_t>(b >> 4);
    ++x;
    if (i + 1 < k) {
      row[x >> 1] = static_cast<std::uint8_t>(b << 4);
      ++x;
    }
  }
}

void Rle4Pixels::Absolute(rle::WindowBytes& in, std::int64_t k) noexcept {
  if (k <= 0) return;
  const std::int64_t m = (k + 1) / 2;  // stream bytes of the run, at most 128
  const std::uint8_t* const s = in.p;
  std::uint8_t* const out = row + (x >> 1);
  // Room after the run's bytes in the row for the wide stores; the window holds at least 256
  // bytes after the code's two, so reading up to 15 bytes past the run stays inside it.
  const bool wide = bytes - (x >> 1) - m - 1 >= rle::kWideSlack;
  if ((x & 1) == 0) {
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
  x += k;
  in.p += m;
}

}  // namespace

std::int32_t DecodeRle4Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept {
  return rle::DecodeRow<Rle4Pixels>(row, file, rowLength, in, state);
}

}  // namespace bmp
