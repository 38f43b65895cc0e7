// Re-packing of 16-bit BI_BITFIELDS rows whose masks are neither 5-5-5 nor 5-6-5 into 5-5-5.
#pragma once

#include <cstdint>

namespace bmp {

// Where one channel sits in the source pixel, and how it reaches its 5-bit target field.
struct ChannelField {
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;      // clear bits below the mask's highest set bit
  std::uint32_t width = 0;      // set bits of the mask
  std::uint32_t rightShift = 0; // shift, and for a field wider than 5 bits its bits below the top 5
  std::uint32_t leftShift = 0;  // from the value's top to the target's top
  std::uint32_t target = 0;     // the channel's field in 5-5-5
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

}  // namespace bmp
