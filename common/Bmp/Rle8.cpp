// BI_RLE8 rows: one byte per pixel.
#include <algorithm>
#include <cstring>

#include "RleDecode.h"

namespace bmp {
namespace {

// The pixel policy of RLE8. x counts pixels (bytes) from the row's left edge and never passes
// the row's end: runs are cut there and deltas stop there, so a stream of any length stores
// nothing outside the row. Bytes before x hold the row's final pixels; bytes from x on are not
// written yet and are cleared when the row ends (or a delta passes over them), so every pixel
// the stream does not store is 0, as if the row had been cleared first.
struct Rle8Pixels {
  std::uint8_t* row;
  std::int64_t x;
  std::int64_t limit;

  Rle8Pixels(std::uint8_t* r, std::int64_t rowLength, std::int64_t carryX) noexcept
      : row(r), x(std::clamp<std::int64_t>(carryX, 0, rowLength)), limit(rowLength) {
    std::memset(row, 0, static_cast<std::size_t>(x));
  }

  void Run(std::int64_t n, std::uint8_t v) noexcept {
    if (limit - x - n >= rle::kWideSlack)
      rle::FillWide(row + x, v, n);
    else
      std::memset(row + x, v, static_cast<std::size_t>(n));
    x += n;
  }

  void Absolute(rle::BufferedBytes& bytes, std::int64_t n) noexcept {
    bytes.Copy(row + x, static_cast<std::uint32_t>(n));
    x += n;
  }
  void Absolute(rle::WindowBytes& bytes, std::int64_t n) noexcept {
    // The window holds the whole run and 15 bytes more (kLongestCode counts 255 + pad).
    if (limit - x - n >= rle::kWideSlack) {
      rle::CopyWide(row + x, bytes.p, n);
      bytes.p += n;
    } else {
      bytes.Copy(row + x, static_cast<std::uint32_t>(n));
    }
    x += n;
  }

  void MoveTo(std::int64_t to) noexcept {
    std::memset(row + x, 0, static_cast<std::size_t>(to - x));
    x = to;
  }
  void Finish() noexcept {
    if (limit > x) std::memset(row + x, 0, static_cast<std::size_t>(limit - x));
  }
};

}  // namespace

std::int32_t DecodeRle8Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept {
  return rle::DecodeRow<Rle8Pixels>(row, file, rowLength, in, state);
}

}  // namespace bmp
