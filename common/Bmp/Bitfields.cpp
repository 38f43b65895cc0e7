#include "Bitfields.h"

#include <bit>
#include <cstring>

namespace bmp {
namespace {

constexpr std::uint32_t kTargetBits = 5;

// (v × multiplier + rounding) >> 16 is (255 v + max / 2) / max for every value v of a field of
// 1 to 7 bits (max = 2^bits − 1), in 32 bits; (v × multiplier + rounding) >> post, all below
// 2^16, is (31 v + max / 2) / max for a field of 1 to 4 bits. A test checks every value.
constexpr std::uint32_t kTo8[8][2] = {{0, 0},          {16711380, 32768}, {5570260, 32768},
                                      {2387082, 32768}, {1113812, 32768},  {539034, 32768},
                                      {265236, 32768},  {131328, 49152}};
struct Scale {
  std::uint16_t multiplier, rounding, post;
};
constexpr Scale kTo5[5] = {{0, 0, 0}, {31, 0, 0}, {21, 0, 1}, {73, 0, 4}, {17, 0, 3}};

// A channel's value is taken out with its mask and shift, then scaled onto its 5-bit target: a
// field of 5 bits or more keeps its top 5 bits, whatever its width, a narrower one is scaled
// over the whole target.
ChannelField MakeChannel(std::uint32_t mask, std::uint16_t low) noexcept {
  ChannelField c;
  c.low = low;
  for (std::uint32_t bit = 0; bit < 32 && (mask >> bit) != 0; ++bit) {
    if ((mask >> bit) & 1u)
      ++c.width;
    else
      ++c.shift;
  }
  // A 16-bit pixel's field value is below 2^16: one whose top 5 bits lie 16 or more places up
  // reads 0, as does a field of a mask wholly above the pixel.
  if (c.width == 0 || c.shift >= 16 || c.width - (c.width < kTargetBits ? 0 : kTargetBits) >= 16) {
    c.shift = c.width == 0 ? 0 : c.shift;
    return c;  // mask 0: the channel is 0
  }
  c.mask = mask & 0xFFFF;
  const Scale s = c.width < kTargetBits ? kTo5[c.width] : Scale{1, 0, static_cast<std::uint16_t>(c.width - kTargetBits)};
  c.multiplier = s.multiplier;
  c.rounding = s.rounding;
  c.post = s.post;
  return c;
}

// In 16-bit lanes throughout: the loop of a row keeps eight pixels in one vector.
inline std::uint16_t Place(const ChannelField& c, std::uint16_t p) noexcept {
  const auto v = static_cast<std::uint16_t>(static_cast<std::uint16_t>(p & static_cast<std::uint16_t>(c.mask)) >>
                                            static_cast<std::uint16_t>(c.shift));
  const auto scaled = static_cast<std::uint16_t>(static_cast<std::uint16_t>(v * c.multiplier + c.rounding) >> c.post);
  return static_cast<std::uint16_t>(scaled << c.low);
}

BgraChannel MakeBgraChannel(std::uint32_t mask) noexcept {
  BgraChannel c;
  if (mask == 0) return c;  // value 0 whatever the pixel
  const auto low = static_cast<std::uint32_t>(std::countr_zero(mask));
  const auto width = static_cast<std::uint32_t>(std::popcount(mask));
  const std::uint32_t kept = width < 8 ? width : 8;
  c.shift = low + (width - kept);
  c.valueMask = (1u << kept) - 1;
  c.multiplier = kept == 8 ? 65536u : kTo8[kept][0];
  c.rounding = kept == 8 ? 0u : kTo8[kept][1];
  return c;
}

inline std::uint32_t Take(const BgraChannel& c, std::uint32_t p) noexcept {
  return (((p >> c.shift) & c.valueMask) * c.multiplier + c.rounding) >> 16;
}

}  // namespace

BitfieldLayout ComputeBitfieldLayout(std::uint32_t redMask, std::uint32_t greenMask,
                                     std::uint32_t blueMask) noexcept {
  return BitfieldLayout{MakeChannel(redMask, 10), MakeChannel(greenMask, 5), MakeChannel(blueMask, 0)};
}

// Where the loader runs the function picked for the processor (ELF systems), the loop also
// comes in a version for processors with 256-bit integer vectors. Not in sanitizer builds: their
// runtime is not ready when the loader picks.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
#define BMP_WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define BMP_WIDE_VECTORS
#endif

BMP_WIDE_VECTORS
void ConvertBitfieldRow(const BitfieldLayout& layout, std::uint8_t* row, std::int32_t bpl) noexcept {
  if (bpl <= 0) return;
  // Copies, so that the stores into the row cannot be taken to change them: the loop keeps
  // every factor in a register and vectorises.
  const ChannelField r = layout.red, g = layout.green, b = layout.blue;
  const std::size_t pixels = static_cast<std::size_t>(bpl) / 2;
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * i, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
    std::uint16_t q = static_cast<std::uint16_t>(Place(r, v) | Place(g, v) | Place(b, v));
    if constexpr (std::endian::native == std::endian::big) q = static_cast<std::uint16_t>((q >> 8) | (q << 8));
    std::memcpy(row + 2 * i, &q, sizeof q);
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


namespace {

// Whether a channel keeps 8 bits of its field as they are (a field of 8 bits or more) or is 0:
// its value is then a shift and a mask, with no scaling.
bool KeepsWholeBytes(const BgraChannel& c) noexcept {
  return c.valueMask == 0 || (c.valueMask == 0xFF && c.multiplier == 65536u && c.rounding == 0);
}

// Channels of 8 bits or more, or 0 (10-10-10, 8-8-8 in any order, 8-8-8-8): each byte of the
// output is its field's top byte, without the multiply of the scaled channels.
// Inlined into each version of the row loop below, so that it too is built for each processor.
[[gnu::always_inline]] inline void ExpandWholeBytes(const BgraLayout& layout, const std::uint8_t* from,
                                                    std::uint8_t* to, std::size_t n) noexcept {
  const std::uint32_t sb = layout.channel[0].shift, sg = layout.channel[1].shift, sr = layout.channel[2].shift,
                      sa = layout.channel[3].shift;
  const std::uint32_t mb = layout.channel[0].valueMask, mg = layout.channel[1].valueMask,
                      mr = layout.channel[2].valueMask, ma = layout.channel[3].valueMask;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t p;
    std::memcpy(&p, from + 4 * i, sizeof p);
    if constexpr (std::endian::native == std::endian::big) p = __builtin_bswap32(p);
    std::uint32_t q = ((p >> sb) & mb) | (((p >> sg) & mg) << 8) | (((p >> sr) & mr) << 16) | (((p >> sa) & ma) << 24);
    if constexpr (std::endian::native == std::endian::big) q = __builtin_bswap32(q);
    std::memcpy(to + 4 * i, &q, sizeof q);
  }
}

}  // namespace

BMP_WIDE_VECTORS
void ExpandBitfieldRow(const BgraLayout& layout, const std::uint8_t* from, std::uint8_t* to,
                       std::int32_t width, std::int32_t sourceBits) noexcept {
  if (width <= 0) return;
  const auto n = static_cast<std::size_t>(width);
  // Copies of the channels, kept in registers across the stores into the row.
  const BgraChannel b = layout.channel[0], g = layout.channel[1], r = layout.channel[2],
                    a = layout.channel[3];
  if (sourceBits != 16 && KeepsWholeBytes(b) && KeepsWholeBytes(g) && KeepsWholeBytes(r) && KeepsWholeBytes(a)) {
    ExpandWholeBytes(layout, from, to, n);
    return;
  }
  const auto bgra = [&](std::uint32_t p) noexcept {
    std::uint32_t q = Take(b, p) | (Take(g, p) << 8) | (Take(r, p) << 16) | (Take(a, p) << 24);
    if constexpr (std::endian::native == std::endian::big) q = __builtin_bswap32(q);
    return q;
  };
  if (sourceBits == 16) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t v;
      std::memcpy(&v, from + 2 * i, sizeof v);
      if constexpr (std::endian::native == std::endian::big) v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
      const std::uint32_t q = bgra(v);
      std::memcpy(to + 4 * i, &q, sizeof q);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t p;
    std::memcpy(&p, from + 4 * i, sizeof p);
    if constexpr (std::endian::native == std::endian::big) p = __builtin_bswap32(p);
    const std::uint32_t q = bgra(p);
    std::memcpy(to + 4 * i, &q, sizeof q);
  }
}

}  // namespace bmp
