// Re-packing 16-bit bitfield pixels into 5-5-5.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Bmp/Bitfields.h"

namespace {

struct LayoutCase {
  std::uint32_t mask;
  std::uint32_t shift;
  std::uint32_t width;
};

class BitfieldLayoutTable : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(BitfieldLayoutTable, ShiftCountsClearBitsBelowTheTopAndWidthCountsSetBits) {
  const LayoutCase c = GetParam();
  const bmp::BitfieldLayout l = bmp::ComputeBitfieldLayout(c.mask, 0, 0);
  EXPECT_EQ(l.red.shift, c.shift);
  EXPECT_EQ(l.red.width, c.width);
}

INSTANTIATE_TEST_SUITE_P(Masks, BitfieldLayoutTable,
                         ::testing::Values(LayoutCase{0xF00, 8, 4}, LayoutCase{0xF0, 4, 4},
                                           LayoutCase{0xF, 0, 4}, LayoutCase{0x5, 1, 2},
                                           LayoutCase{0, 0, 0}, LayoutCase{0xFC00, 10, 6},
                                           LayoutCase{0x80000000u, 31, 1},
                                           LayoutCase{0xFFFFFFFFu, 0, 32},
                                           LayoutCase{0x80000001u, 30, 2}));

struct PixelCase {
  std::string name;
  std::uint32_t red, green, blue;
  std::uint16_t in, out;
};

class BitfieldPixelTable : public ::testing::TestWithParam<PixelCase> {};

TEST_P(BitfieldPixelTable, ConvertsToFiveFiveFive) {
  const PixelCase c = GetParam();
  const bmp::BitfieldLayout l = bmp::ComputeBitfieldLayout(c.red, c.green, c.blue);
  std::uint8_t row[4] = {static_cast<std::uint8_t>(c.in), static_cast<std::uint8_t>(c.in >> 8), 0xFF,
                         0xFF};
  bmp::ConvertBitfieldRow(l, row, 2);
  EXPECT_EQ(row[0] | (row[1] << 8), c.out);
  EXPECT_EQ(row[2], 0xFF);  // only bpl bytes are touched
}

INSTANTIATE_TEST_SUITE_P(
    Masks, BitfieldPixelTable,
    ::testing::Values(
        PixelCase{"FourFourFourAll", 0xF00, 0xF0, 0xF, 0x0FFF, 0x7BDE},
        PixelCase{"FourFourFourMixed", 0xF00, 0xF0, 0xF, 0x0123, 0x0886},
        PixelCase{"SixFiveFiveAll", 0xFC00, 0x3E0, 0x1F, 0xFFFF, 0x7FFF},
        PixelCase{"SixFiveFiveMixed", 0xFC00, 0x3E0, 0x1F, 0x8421, 0x4021},
        PixelCase{"ZeroMaskGivesAZeroChannel", 0, 0x3E0, 0x1F, 0xFFFF, 0x03FF},
        PixelCase{"ScatteredMask", 0x5, 0, 0, 0x0005, 0x4000},
        // The top 5 bits of a 32-bit field lie above every 16-bit pixel.
        PixelCase{"FullWidthMaskKeepsItsTopBitsAboveThePixel", 0xFFFFFFFFu, 0, 0, 0xFFFF, 0},
        PixelCase{"MaskAboveSixteenBitsSeesNothing", 0x80000000u, 0x3E0, 0x1F, 0xFFFF, 0x03FF},
        // Fields wider than their 5-bit target keep their top 5 bits in every channel; the
        // bits below them are dropped.
        // 5-5-6: a 6-bit blue.
        PixelCase{"SixBitBlueWhite", 0xF800, 0x7C0, 0x3F, 0xFFFF, 0x7FFF},
        PixelCase{"SixBitBlueTopBits", 0xF800, 0x7C0, 0x3F, 0x003E, 0x001F},
        PixelCase{"SixBitBlueLowBitDropped", 0xF800, 0x7C0, 0x3F, 0x0001, 0x0000},
        // 6-5-5: a 6-bit red, kept as before.
        PixelCase{"SixBitRedTopBits", 0xFC00, 0x3E0, 0x1F, 0xF800, 0x7C00},
        // 1-11-4: an 11-bit green.
        PixelCase{"ElevenBitGreenWhite", 0x8000, 0x7FF0, 0xF, 0xFFFF, 0x43FE},
        PixelCase{"ElevenBitGreenTopBits", 0x8000, 0x7FF0, 0xF, 0x7C00, 0x03E0},
        PixelCase{"ElevenBitGreenLowBitDropped", 0x8000, 0x7FF0, 0xF, 0x0010, 0x0000},
        // 3-5-8: an 8-bit blue.
        PixelCase{"EightBitBlueWhite", 0xE000, 0x1F00, 0xFF, 0xFFFF, 0x73FF},
        PixelCase{"EightBitBlueTopBit", 0xE000, 0x1F00, 0xFF, 0x0080, 0x0010},
        // 16-bit red alone: its top 5 bits.
        PixelCase{"SixteenBitRed", 0xFFFF, 0, 0, 0xA5A5, 0x5000}),
    [](const auto& info) { return info.param.name; });

TEST(Bitfields, ConvertsEveryWholePixelOfTheRowIncludingTheFill) {
  // A row 3 pixels wide has 8 bytes: four values, the fill included.
  const bmp::BitfieldLayout l = bmp::ComputeBitfieldLayout(0xF00, 0xF0, 0xF);
  std::vector<std::uint8_t> row = {0xFF, 0x0F, 0x23, 0x01, 0xFF, 0x0F, 0xFF, 0x0F, 0x77};
  bmp::ConvertBitfieldRow(l, row.data(), 8);
  EXPECT_EQ(row, (std::vector<std::uint8_t>{0xDE, 0x7B, 0x86, 0x08, 0xDE, 0x7B, 0xDE, 0x7B, 0x77}));
  bmp::ConvertBitfieldRow(l, row.data(), 0);  // nothing to do
  bmp::ConvertBitfieldRow(l, row.data(), -8);
  EXPECT_EQ(row[8], 0x77);
}

}  // namespace
