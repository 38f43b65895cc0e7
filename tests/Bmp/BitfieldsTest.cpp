// Re-packing 16-bit bitfield pixels into 5-5-5.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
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
        // Fields narrower than 5 bits are scaled over the whole 5-bit range: a 4-bit 15 is 31.
        PixelCase{"FourFourFourAll", 0xF00, 0xF0, 0xF, 0x0FFF, 0x7FFF},
        PixelCase{"FourFourFourMixed", 0xF00, 0xF0, 0xF, 0x0123, 0x0886},
        PixelCase{"SixFiveFiveAll", 0xFC00, 0x3E0, 0x1F, 0xFFFF, 0x7FFF},
        PixelCase{"SixFiveFiveMixed", 0xFC00, 0x3E0, 0x1F, 0x8421, 0x4021},
        PixelCase{"ZeroMaskGivesAZeroChannel", 0, 0x3E0, 0x1F, 0xFFFF, 0x03FF},
        // Two bits of 3 (a scattered mask reads as a 2-bit field): 2 of 3 is 21 of 31.
        PixelCase{"ScatteredMask", 0x5, 0, 0, 0x0005, 0x5400},
        PixelCase{"TwoBitRedOfOne", 0xC000, 0x3800, 0x7FF, 0x4000, 0x2800},
        PixelCase{"OneBitBlueIsFull", 0xF800, 0x7FE, 0x1, 0x0001, 0x001F},
        PixelCase{"ThreeBitGreenOfFive", 0xC000, 0x3800, 0x7FF, 0x2800, 0x02C0},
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
        PixelCase{"ElevenBitGreenWhite", 0x8000, 0x7FF0, 0xF, 0xFFFF, 0x7FFF},
        PixelCase{"ElevenBitGreenTopBits", 0x8000, 0x7FF0, 0xF, 0x7C00, 0x03E0},
        PixelCase{"ElevenBitGreenLowBitDropped", 0x8000, 0x7FF0, 0xF, 0x0010, 0x0000},
        // 3-5-8: an 8-bit blue.
        PixelCase{"EightBitBlueWhite", 0xE000, 0x1F00, 0xFF, 0xFFFF, 0x7FFF},
        PixelCase{"EightBitBlueTopBit", 0xE000, 0x1F00, 0xFF, 0x0080, 0x0010},
        // 16-bit red alone: its top 5 bits.
        PixelCase{"SixteenBitRed", 0xFFFF, 0, 0, 0xA5A5, 0x5000}),
    [](const auto& info) { return info.param.name; });

TEST(Bitfields, ConvertsEveryWholePixelOfTheRowIncludingTheFill) {
  // A row 3 pixels wide has 8 bytes: four values, the fill included.
  const bmp::BitfieldLayout l = bmp::ComputeBitfieldLayout(0xF00, 0xF0, 0xF);
  std::vector<std::uint8_t> row = {0xFF, 0x0F, 0x23, 0x01, 0xFF, 0x0F, 0xFF, 0x0F, 0x77};
  bmp::ConvertBitfieldRow(l, row.data(), 8);
  EXPECT_EQ(row, (std::vector<std::uint8_t>{0xFF, 0x7F, 0x86, 0x08, 0xFF, 0x7F, 0xFF, 0x7F, 0x77}));
  bmp::ConvertBitfieldRow(l, row.data(), 0);  // nothing to do
  bmp::ConvertBitfieldRow(l, row.data(), -8);
  EXPECT_EQ(row[8], 0x77);
}

}  // namespace

namespace {

TEST(Bitfields, ContiguousMasksAreOneRunOfSetBits) {
  for (std::uint32_t m : {0u, 1u, 0xFFu, 0xFF000000u, 0xFFFFFFFFu, 0x3FF00000u, 0x80000000u})
    EXPECT_TRUE(bmp::IsContiguousMask(m)) << std::hex << m;
  for (std::uint32_t m : {0x5u, 0x80000001u, 0xF0F0u, 0xFFFFFFFEu ^ 0x100u})
    EXPECT_FALSE(bmp::IsContiguousMask(m)) << std::hex << m;
}

struct ExpandCase {
  std::string name;
  std::int32_t bits;
  std::uint32_t red, green, blue, alpha;
  std::uint32_t in;
  std::array<std::uint8_t, 4> bgra;
};

class BitfieldExpandTable : public ::testing::TestWithParam<ExpandCase> {};

// Every channel lands on 0..255: a narrower field by rounding v × 255 / max, a field of 8 bits
// or more by its top 8 bits.
TEST_P(BitfieldExpandTable, GivesEightBitChannels) {
  const ExpandCase c = GetParam();
  const bmp::BgraLayout l = bmp::ComputeBgraLayout(c.red, c.green, c.blue, c.alpha);
  // Two pixels, the second the first's complement: each lands in its own place.
  std::vector<std::uint8_t> row(8, 0xEE);
  const std::uint32_t second = c.bits == 16 ? (~c.in & 0xFFFF) : ~c.in;
  for (int i = 0; i < c.bits / 8; ++i) {
    row[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(c.in >> (8 * i));
    row[static_cast<std::size_t>(c.bits / 8 + i)] = static_cast<std::uint8_t>(second >> (8 * i));
  }
  std::vector<std::uint8_t> alone(8, 0);
  for (int i = 0; i < c.bits / 8; ++i)
    alone[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(second >> (8 * i));
  // 32-bit rows in place, 16-bit ones from a copy.
  const std::vector<std::uint8_t> rowCopy = row, aloneCopy = alone;
  bmp::ExpandBitfieldRow(l, c.bits == 32 ? alone.data() : aloneCopy.data(), alone.data(), 1, c.bits);
  bmp::ExpandBitfieldRow(l, c.bits == 32 ? row.data() : rowCopy.data(), row.data(), 2, c.bits);
  EXPECT_EQ((std::array<std::uint8_t, 4>{row[0], row[1], row[2], row[3]}), c.bgra);
  EXPECT_EQ((std::array<std::uint8_t, 4>{row[4], row[5], row[6], row[7]}),
            (std::array<std::uint8_t, 4>{alone[0], alone[1], alone[2], alone[3]}));
}

INSTANTIATE_TEST_SUITE_P(
    Masks, BitfieldExpandTable,
    ::testing::Values(
        ExpandCase{"EightEightEightInAnotherOrder", 32, 0xFF, 0xFF00, 0xFF0000, 0, 0x00332211, {0x33, 0x22, 0x11, 0}},
        ExpandCase{"TenTenTenTwo", 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u, 0x7FFFFC00u, {0, 0xFF, 0xFF, 0x55}},
        ExpandCase{"ElevenElevenTen", 32, 0xFFE00000u, 0x1FFC00, 0x3FF, 0, 0x80100200u, {0x80, 0x80, 0x80, 0}},
        ExpandCase{"OneBitChannels", 32, 0x4, 0x2, 0x1, 0x8, 0xD, {255, 0, 255, 255}},
        ExpandCase{"FullWidthRed", 32, 0xFFFFFFFFu, 0, 0, 0, 0xAB123456u, {0, 0, 0xAB, 0}},
        ExpandCase{"FourFourFourFour", 16, 0xF00, 0xF0, 0xF, 0xF000, 0x8F17, {0x77, 0x11, 0xFF, 0x88}},
        ExpandCase{"OneFiveFiveFive", 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0x801F, {0xFF, 0, 0, 0xFF}},
        ExpandCase{"TwoThreeOne", 16, 0xC000, 0x3800, 0x7FF, 0, 0x4000, {0, 0, 0x55, 0}},
        ExpandCase{"EightEightNoBlue", 16, 0xFF00, 0xFF, 0, 0, 0x12F0, {0, 0xF0, 0x12, 0}}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// A long row (the loops' vector steps and their tail) gives each pixel what it gives alone, for
// fields of whole bytes and for scaled ones.
TEST(Bitfields, LongRowsGiveWhatEachPixelGivesAlone) {
  const std::array<std::array<std::uint32_t, 4>, 3> layouts = {{{0xFF, 0xFF00, 0xFF0000, 0xFF000000u},
                                                                 {0x3FF00000, 0xFFC00, 0x3FF, 0},
                                                                 {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u}}};
  constexpr std::int32_t kPixels = 37;
  std::vector<std::uint8_t> row(4 * kPixels);
  std::uint32_t seed = 12345;
  for (std::uint8_t& b : row) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
  for (const auto& m : layouts) {
    const bmp::BgraLayout l = bmp::ComputeBgraLayout(m[0], m[1], m[2], m[3]);
    std::vector<std::uint8_t> whole(row.size());
    bmp::ExpandBitfieldRow(l, row.data(), whole.data(), kPixels, 32);
    for (std::int32_t x = 0; x < kPixels; ++x) {
      std::uint8_t alone[4];
      bmp::ExpandBitfieldRow(l, row.data() + 4 * x, alone, 1, 32);
      EXPECT_EQ(std::memcmp(alone, whole.data() + 4 * x, 4), 0) << std::hex << m[0] << " pixel " << std::dec << x;
    }
  }
}

// Every value of every narrow field lands where rounding puts it: (v × top + max / 2) / max,
// for 8-bit channels (1 to 7 bits) and for the 5-bit channels of the re-packing (1 to 4 bits).
TEST(Bitfields, NarrowFieldsRoundOverTheWholeRange) {
  for (std::uint32_t w = 1; w <= 7; ++w) {
    const std::uint32_t max = (1u << w) - 1;
    const bmp::BgraLayout l = bmp::ComputeBgraLayout(max << 3, 0, 0, 0);
    for (std::uint32_t v = 0; v <= max; ++v) {
      std::uint8_t px[4] = {static_cast<std::uint8_t>(v << 3), static_cast<std::uint8_t>(v >> 5), 0, 0};
      bmp::ExpandBitfieldRow(l, px, px, 1, 32);
      EXPECT_EQ(px[2], (v * 255 + max / 2) / max) << w << " bits, value " << v;
    }
  }
  for (std::uint32_t w = 1; w <= 4; ++w) {
    const std::uint32_t max = (1u << w) - 1;
    const bmp::BitfieldLayout l = bmp::ComputeBitfieldLayout(0, max << 7, 0);
    for (std::uint32_t v = 0; v <= max; ++v) {
      std::uint8_t px[2] = {static_cast<std::uint8_t>(v << 7), static_cast<std::uint8_t>(v >> 1)};
      bmp::ConvertBitfieldRow(l, px, 2);
      EXPECT_EQ(((px[0] | (px[1] << 8)) >> 5) & 0x1F, (v * 31 + max / 2) / max) << w << " bits, value " << v;
    }
  }
}

}  // namespace
