#include "Bitfields.h"

#include <bit>
#include <cstring>

namespace bmp {
namespace {

// A channel's value is taken out with its mask and shift, then moved so that its top lands
// just under `top` (15, 10 or 5), the top of its 5-bit target: a field narrower than 5 bits
// fills the target's top with 0 below, a wider one keeps its top 5 bits. A field wider than
// `top` itself is moved down by the difference first, so that every channel keeps its top 5
// bits whatever its width. No shift count reaches 32.
ChannelField MakeChannel(std::uint32_t mask, std::uint32_t top, std::uint32_t target) noexcept {
  ChannelField c;
  c.mask = mask;
  for (std::uint32_t bit = 0; bit < 32 && (mask >> bit) != 0; ++bit) {
    if ((mask >> bit) & 1u)
      ++c.width;
    else
      ++c.shift;
  }
  if (c.width > top) {
    c.rightShift = c.shift + (c.width - top);
    c.leftShift = 0;
  } else {
    c.rightShift = c.shift;
    c.leftShift = top - c.width;
  }
  c.target = target;
  return c;
}

inline std::uint32_t Place(const ChannelField& c, std::uint32_t p) noexcept {
  return (((p & c.mask) >> c.rightShift) << c.leftShift) & c.target;
}

}  // namespace

BitfieldLayout ComputeBitfieldLayout(std::uint32_t redMask, std::uint32_t greenMask,
                                     std::uint32_t blueMask) noexcept {
  return BitfieldLayout{MakeChannel(redMask, 15, 0x7C00), MakeChannel(greenMask, 10, 0x03E0),
                        MakeChannel(blueMask, 5, 0x001F)};
}

void ConvertBitfieldRow(const BitfieldLayout& layout, std::uint8_t* row, std::int32_t bpl) noexcept {
  if (bpl <= 0) return;
  const ChannelField r = layout.red, g = layout.green, b = layout.blue;
  const std::size_t pixels = static_cast<std::size_t>(bpl) / 2;
  // Pixels are little-endian 16-bit values; the loop over whole values lets the compiler keep
  // every shift count uniform and vectorise.
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * i, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
    const std::uint32_t p = v;
    std::uint16_t q = static_cast<std::uint16_t>(Place(r, p) | Place(g, p) | Place(b, p));
    if constexpr (std::endian::native == std::endian::big) q = static_cast<std::uint16_t>((q >> 8) | (q << 8));
    std::memcpy(row + 2 * i, &q, sizeof q);
  }
}

}  // namespace bmp
