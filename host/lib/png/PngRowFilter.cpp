#include "PngRowFilter.h"

namespace host {
namespace {

// The four predictions of every byte after the first pixel, in a loop the compiler can turn
// into vector code: the outputs alias neither input, and the Paeth choice has no branch.
void FilterRest(const std::uint8_t* __restrict cur, const std::uint8_t* __restrict prev, std::size_t n,
                std::size_t bpp, std::uint8_t* __restrict sub, std::uint8_t* __restrict up,
                std::uint8_t* __restrict avg, std::uint8_t* __restrict paeth) {
  for (std::size_t i = bpp; i < n; ++i) {
    const int a = cur[i - bpp];
    const int b = prev[i];
    const int c = prev[i - bpp];
    const int x = cur[i];
    sub[i] = static_cast<std::uint8_t>(x - a);
    up[i] = static_cast<std::uint8_t>(x - b);
    avg[i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    const int bc = pb <= pc ? b : c;
    const int predicted = (pa <= pb && pa <= pc) ? a : bc;
    paeth[i] = static_cast<std::uint8_t>(x - predicted);
  }
}

}  // namespace

void PngRowFilter::Filter(std::uint32_t y, std::uint8_t* out) {
  const std::uint8_t* cur = Row(y);
  if (!adaptive_) {
    out[0] = 0;
    std::memcpy(out + 1, cur, image_.rowBytes);
    return;
  }
  const std::uint8_t* prev = y == 0 ? zeros_.data() : Row(y - 1);
  const std::size_t n = image_.rowBytes;
  const std::size_t bpp = image_.channels;
  std::uint8_t* sub = candidates_.data();
  std::uint8_t* up = sub + n;
  std::uint8_t* avg = up + n;
  std::uint8_t* paeth = avg + n;
  for (std::size_t i = 0; i < bpp; ++i) {
    sub[i] = cur[i];
    up[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
    avg[i] = static_cast<std::uint8_t>(cur[i] - (prev[i] >> 1));
    paeth[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);  // a and c are 0: b predicts
  }
  FilterRest(cur, prev, n, bpp, sub, up, avg, paeth);
  // libpng's choice: the least sum of the bytes read as signed magnitudes, None first.
  const std::uint8_t* choice[5] = {cur, sub, up, avg, paeth};
  std::uint64_t best = Cost(cur, n);
  int filter = 0;
  for (int f = 1; f < 5; ++f) {
    const std::uint64_t cost = Cost(choice[f], n);
    if (cost < best) {
      best = cost;
      filter = f;
    }
  }
  out[0] = static_cast<std::uint8_t>(filter);
  std::memcpy(out + 1, choice[filter], n);
}

void FilterPngRows(PngRowFilter& filter, std::uint32_t first, std::uint32_t rows, std::uint8_t* out) {
  const std::size_t line = filter.RowBytes() + 1;
  for (std::uint32_t r = 0; r < rows; ++r) filter.Filter(first + r, out + r * line);
}

}  // namespace host
