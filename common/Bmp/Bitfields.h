// Bit-field pixels: 16-bit BI_BITFIELDS rows whose masks are neither 5-5-5 nor 5-6-5 re-packed
// into 5-5-5, and, as an addition a kernel asks for, 16- and 32-bit rows of any contiguous masks
// (alpha included) made into 32-bit B, G, R, A rows.
#pragma once

#include <array>
#include <cstdint>

namespace bmp {

// Where one channel sits in the source pixel, and how it reaches its 5-bit target field.
// The field's value v = (p & mask) >> shift becomes ((v × multiplier + rounding) >> post) << low,
// all inside 16 bits: a field of 5 bits or more keeps its top 5 bits (post = width − 5; a field
// whose top 5 bits lie above the pixel reads 0), a narrower one is scaled over the whole 5-bit
// range, (31 v + max / 2) / max, max being its largest value.
struct ChannelField {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;       // clear bits below the mask's highest set bit
  std::uint32_t width = 0;       // set bits of the mask
  std::uint16_t multiplier = 0;
  std::uint16_t rounding = 0;
  std::uint16_t post = 0;
  std::uint16_t low = 0;         // the target field's lowest bit in 5-5-5
};

// The layout of one load, worked out once from its three masks.
struct BitfieldLayout {
  ChannelField red;
  ChannelField green;
  ChannelField blue;
};

BitfieldLayout ComputeBitfieldLayout(std::uint32_t redMask, std::uint32_t greenMask,
                                     std::uint32_t blueMask) noexcept;

// Rewrites the bpl / 2 little-endian 16-bit pixels of row in place as 5-5-5 (bit 15 clear); the
// row's trailing fill is converted like pixels. A trailing odd byte is left as it is.
void ConvertBitfieldRow(const BitfieldLayout& layout, std::uint8_t* row, std::int32_t bpl) noexcept;

// ---------------------------------------------------------------------------------------------
// 32-bit B, G, R, A rows from any contiguous masks.

// A mask of one run of set bits (0 counts as contiguous: the channel is absent and reads 0).
bool IsContiguousMask(std::uint32_t mask) noexcept;

// One channel: the top 8 bits of the field (all of a narrower one) taken out with a shift and a
// mask, v = (p >> shift) & valueMask, then (v × multiplier + rounding) >> 16: a narrower field's
// values scaled to 0..255 by rounding, (255 v + max / 2) / max; a field of 8 bits or more keeps
// its top 8 bits as they are (multiplier 2^16).
struct BgraChannel {
  std::uint32_t shift = 0;
  std::uint32_t valueMask = 0;
  std::uint32_t multiplier = 0;
  std::uint32_t rounding = 0;
};

// Channels in the order of the output bytes: blue, green, red, alpha.
struct BgraLayout {
  std::array<BgraChannel, 4> channel;
};

// The layout of contiguous masks (IsContiguousMask of each); an alpha mask of 0 gives alpha 0.
BgraLayout ComputeBgraLayout(std::uint32_t redMask, std::uint32_t greenMask, std::uint32_t blueMask,
                             std::uint32_t alphaMask) noexcept;

// Writes `width` pixels as 4-byte B, G, R, A pixels to `to` (4 × width bytes) from the
// little-endian values of `sourceBits` (16 or 32) bits at `from`. 32-bit rows may be made in
// place (from == to); 16-bit ones come from bytes that do not overlap `to`.
void ExpandBitfieldRow(const BgraLayout& layout, const std::uint8_t* from, std::uint8_t* to,
                       std::int32_t width, std::int32_t sourceBits) noexcept;

}  // namespace bmp
