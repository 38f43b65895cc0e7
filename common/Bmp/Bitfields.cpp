#include "Bitfields.h"

#include <bit>

namespace bmp {
namespace {

constexpr std::uint32_t kTargetBits = 5;

// A channel's value is taken out with its mask and shift, then moved so that its top lands
// just under `top` (15, 10 or 5), the top of its 5-bit target: a field of 5 bits or more keeps
// its top 5 bits, a narrower one is scaled over the whole target. A field wider than `top`
// itself is moved down by the difference first, so that every channel keeps its top 5 bits
// whatever its width. No shift count reaches 32.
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
  if (c.width > 0 && c.width < kTargetBits) {
    // (p & mask) >> shift stays below 2^width, scattered masks included: the highest set bit
    // lies width - 1 places above the shift.
    c.scaled = true;
    const std::uint32_t max = (1u << c.width) - 1;
    const std::uint32_t low = top - kTargetBits;  // the target field's lowest bit
    for (std::uint32_t v = 0; v <= max; ++v)
      c.table[v] = static_cast<std::uint16_t>(((v * 31 + max / 2) / max) << low);
  }
  return c;
}

inline std::uint32_t Place(const ChannelField& c, std::uint32_t p) noexcept {
  if (c.scaled) return c.table[(p & c.mask) >> c.shift];
  return (((p & c.mask) >> c.rightShift) << c.leftShift) & c.target;
}

BgraChannel MakeBgraChannel(std::uint32_t mask) noexcept {
  BgraChannel c;
  if (mask == 0) return c;  // value 0, scale[0] = 0
  const auto low = static_cast<std::uint32_t>(std::countr_zero(mask));
  const auto width = static_cast<std::uint32_t>(std::popcount(mask));
  const std::uint32_t kept = width < 8 ? width : 8;
  c.shift = low + (width - kept);
  c.valueMask = (1u << kept) - 1;
  for (std::uint32_t v = 0; v <= c.valueMask; ++v)
    c.scale[v] = static_cast<std::uint8_t>(kept == 8 ? v : (v * 255 + c.valueMask / 2) / c.valueMask);
  return c;
}

inline std::uint8_t Take(const BgraChannel& c, std::uint32_t p) noexcept {
  return c.scale[(p >> c.shift) & c.valueMask];
}

inline void PutBgra(const BgraLayout& l, std::uint32_t p, std::uint8_t* out) noexcept {
  const std::uint8_t b = Take(l.channel[0], p), g = Take(l.channel[1], p),
                     r = Take(l.channel[2], p), a = Take(l.channel[3], p);
  out[0] = b;
  out[1] = g;
  out[2] = r;
  out[3] = a;
}

}  // namespace

BitfieldLayout ComputeBitfieldLayout(std::uint32_t redMask, std::uint32_t greenMask,
                                     std::uint32_t blueMask) noexcept {
  return BitfieldLayout{MakeChannel(redMask, 15, 0x7C00), MakeChannel(greenMask, 10, 0x03E0),
                        MakeChannel(blueMask, 5, 0x001F)};
}

void ConvertBitfieldRow(const BitfieldLayout& layout, std::uint8_t* row, std::int32_t bpl) noexcept {
  if (bpl <= 0) return;
  const ChannelField& r = layout.red;
  const ChannelField& g = layout.green;
  const ChannelField& b = layout.blue;
  const std::size_t pixels = static_cast<std::size_t>(bpl) / 2;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t p = static_cast<std::uint32_t>(row[2 * i]) | (static_cast<std::uint32_t>(row[2 * i + 1]) << 8);
    const std::uint32_t q = Place(r, p) | Place(g, p) | Place(b, p);
    row[2 * i] = static_cast<std::uint8_t>(q);
    row[2 * i + 1] = static_cast<std::uint8_t>(q >> 8);
  }
}

bool IsContiguousMask(std::uint32_t mask) noexcept {
  if (mask == 0) return true;
  const std::uint64_t run = static_cast<std::uint64_t>(mask) >> std::countr_zero(mask);
  return (run & (run + 1)) == 0;
}

BgraLayout ComputeBgraLayout(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
                             std::uint32_t alphaMask) noexcept {
  return BgraLayout{{MakeBgraChannel(blueMask), MakeBgraChannel(greenMask), MakeBgraChannel(redMask),
                     MakeBgraChannel(alphaMask)}};
}

void ExpandBitfieldRow(const BgraLayout& layout, std::uint8_t* row, std::int32_t width,
                       std::int32_t sourceBits) noexcept {
  if (width <= 0) return;
  const auto n = static_cast<std::size_t>(width);
  if (sourceBits == 16) {
    // From the last pixel back: pixel i's 4 output bytes start at 4i, never before its own 2
    // source bytes at 2i, so no source pixel is overwritten before it is read.
    for (std::size_t i = n; i-- > 0;) {
      const std::uint32_t p = static_cast<std::uint32_t>(row[2 * i]) | (static_cast<std::uint32_t>(row[2 * i + 1]) << 8);
      PutBgra(layout, p, row + 4 * i);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* in = row + 4 * i;
    const std::uint32_t p = static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
                            (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
    PutBgra(layout, p, row + 4 * i);
  }
}

}  // namespace bmp
