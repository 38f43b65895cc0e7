// Conversion of loaded bitmaps to RGBA: palette lookup, 16-bit expansion with bit replication,
// blue-green-red order, and the transparency rules of bitmap files and icon pages.
#include "BitmapPixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "ZelcoreDiag.h"
#include "support/KernelCheck.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// A one-row bitmap of `bits` holding `row`, with a 4-entry palette for palette depths.
void MakeRow(host::Bitmap& bitmap, std::int32_t width, std::int32_t bits, std::int32_t order,
             const Bytes& row) {
  ASSERT_EQ(bitmap.Create(width, 1, bits), SUCCESS);
  rec::Set<rec::bitmap::Order>(bitmap.get(), order);
  rec::Set<rec::bitmap::ViewPerspective>(bitmap.get(), VIEW_TOP_DOWN);
  if (bits <= 8) {
    // BGRX: 0 black, 1 red, 2 green, 3 blue; entry 15 and 255 grey.
    std::uint8_t palette[1024] = {};
    const std::uint8_t entries[][3] = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    for (int i = 0; i < 4; ++i) std::memcpy(palette + 4 * i, entries[i], 3);
    std::memset(palette + 4 * 15, 0x80, 3);
    std::memset(palette + 4 * 255, 0x40, 3);
    ASSERT_EQ(SetBitmapPalette(bitmap.get(), palette, 1 << bits), SUCCESS);
  }
  Bytes padded(static_cast<std::size_t>(bitmap.BytesPerLine()), 0);
  std::memcpy(padded.data(), row.data(), std::min(row.size(), padded.size()));
  ASSERT_EQ(AccessBitmap(bitmap.get(), 0), SUCCESS);
  ASSERT_EQ(PutBitmapRow(bitmap.get(), padded.data(), 0, bitmap.BytesPerLine()), SUCCESS);
  ASSERT_EQ(ReleaseBitmap(bitmap.get(), 1, SUCCESS), SUCCESS);
}

// The conversion into a block of the caller's gives the picture ConvertToRgba gave, writing every
// byte of a block that starts as garbage; a block of any other size is refused.
void ExpectSameInBlock(host::Bitmap& bitmap, const host::ConvertOptions& options, const host::RgbaImage& image) {
  Bytes block(image.pixels.size(), 0xEE);
  ASSERT_EQ(host::ConvertRecordToRgbaAt(bitmap.get(), options, block.data(), block.size()), SUCCESS);
  EXPECT_EQ(block, image.pixels);
  EXPECT_EQ(host::ConvertRecordToRgbaAt(bitmap.get(), options, block.data(), block.size() - 1), ERR_BAD_PARAM);
  block.push_back(0);
  EXPECT_EQ(host::ConvertRecordToRgbaAt(bitmap.get(), options, block.data(), block.size()), ERR_BAD_PARAM);
}

struct PixelCase {
  const char* name;
  std::int32_t bits;
  std::int32_t order;
  Bytes row;
  std::vector<Rgba> expected;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class PixelConversion : public testsupport::KernelCheck,
                        public ::testing::WithParamInterface<PixelCase> {};

TEST_P(PixelConversion, ConvertsEachDepth) {
  const PixelCase& c = GetParam();
  host::Bitmap bitmap;
  MakeRow(bitmap, static_cast<std::int32_t>(c.expected.size()), c.bits, c.order, c.row);
  host::RgbaImage image;
  ASSERT_EQ(host::ConvertToRgba(bitmap, {}, &image), SUCCESS);
  ASSERT_EQ(image.pixels.size(), 4 * c.expected.size());
  for (std::size_t x = 0; x < c.expected.size(); ++x) {
    Rgba got = {image.pixels[4 * x], image.pixels[4 * x + 1], image.pixels[4 * x + 2],
                image.pixels[4 * x + 3]};
    EXPECT_EQ(got, c.expected[x]) << "pixel " << x;
  }
  ExpectSameInBlock(bitmap, {}, image);
}

const Rgba kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255},
    kBlue{0, 0, 255, 255}, kGrey{0x80, 0x80, 0x80, 255}, kDark{0x40, 0x40, 0x40, 255};

INSTANTIATE_TEST_SUITE_P(
    Depths, PixelConversion,
    ::testing::Values(
        // Most significant bits first.
        PixelCase{"OneBit", 1, ORDER_PALETTE, {0x5A}, {kBlack, kRed, kBlack, kRed, kRed, kBlack, kRed, kBlack}},
        PixelCase{"FourBits", 4, ORDER_PALETTE, {0x12, 0x3F}, {kRed, kGreen, kBlue, kGrey}},
        PixelCase{"EightBits", 8, ORDER_PALETTE, {3, 0, 255, 1}, {kBlue, kBlack, kDark, kRed}},
        // 5-5-5: 0x7FFF white, red 0x7C00, blue 1 -> 8 (1<<3 | 1>>2), green 0x10 -> 0x84.
        PixelCase{"Rgb555", 16, ORDER_BGR, {0xFF, 0x7F, 0x00, 0x7C, 0x01, 0x00, 0x00, 0x02},
                  {{255, 255, 255, 255}, {255, 0, 0, 255}, {0, 0, 8, 255}, {0, 0x84, 0, 255}}},
        // 5-6-5: green 0x07E0 full, green 1 -> 4 (1<<2 | 1>>4), red 0x10 -> 0x84, bit 15 is red.
        PixelCase{"Rgb565", 16, ORDER_565, {0xE0, 0x07, 0x20, 0x00, 0x00, 0x80, 0xFF, 0xFF},
                  {{0, 255, 0, 255}, {0, 4, 0, 255}, {0x84, 0, 0, 255}, {255, 255, 255, 255}}},
        PixelCase{"Bgr24", 24, ORDER_BGR, {1, 2, 3, 250, 251, 252}, {{3, 2, 1, 255}, {252, 251, 250, 255}}},
        // A bitmap file's fourth byte is not alpha.
        PixelCase{"Bgrx32", 32, ORDER_BGR, {1, 2, 3, 0, 4, 5, 6, 77}, {{3, 2, 1, 255}, {6, 5, 4, 255}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Icon pages: 32-bit alpha when any fourth byte is set, else the AND mask.
class IconTransparency : public testsupport::KernelCheck {
 protected:
  // A 2 x 2 32-bit page with the given fourth bytes and an AND mask whose file row 0 (the
  // bottom row of a bottom-up page) has its first pixel set.
  void MakePage(host::Bitmap& page, std::uint8_t a0, std::uint8_t a1, bool attachMask) {
    ASSERT_EQ(page.Create(2, 2, 32), SUCCESS);
    rec::Set<rec::bitmap::Order>(page.get(), ORDER_BGR);
    ASSERT_EQ(AccessBitmap(page.get(), 0), SUCCESS);
    for (int y = 0; y < 2; ++y) {
      std::uint8_t row[8] = {10, 20, 30, a0, 40, 50, 60, a1};
      ASSERT_EQ(PutBitmapRow(page.get(), row, y, 8), SUCCESS);
    }
    ASSERT_EQ(ReleaseBitmap(page.get(), 1, SUCCESS), SUCCESS);
    if (!attachMask) return;
    host::Bitmap mask;
    ASSERT_EQ(mask.Create(2, 2, 1), SUCCESS);
    ASSERT_EQ(AccessBitmap(mask.get(), 0), SUCCESS);
    std::uint8_t bits0[4] = {0x80, 0, 0, 0}, bits1[4] = {0, 0, 0, 0};
    ASSERT_EQ(PutBitmapRow(mask.get(), bits0, 0, 4), SUCCESS);
    ASSERT_EQ(PutBitmapRow(mask.get(), bits1, 1, 4), SUCCESS);
    ASSERT_EQ(ReleaseBitmap(mask.get(), 1, SUCCESS), SUCCESS);
    ASSERT_EQ(zcAttachMask(page.get(), mask.get()), SUCCESS);
  }
  static std::vector<std::uint8_t> Alphas(const host::RgbaImage& image) {
    std::vector<std::uint8_t> a;
    for (std::size_t i = 3; i < image.pixels.size(); i += 4) a.push_back(image.pixels[i]);
    return a;
  }
};

TEST_F(IconTransparency, AlphaBytesWinOverTheMask) {
  host::Bitmap page;
  MakePage(page, 0, 200, true);
  host::RgbaImage image;
  ASSERT_EQ(host::ConvertToRgba(page, {host::Transparency::kIconPage, true}, &image), SUCCESS);
  EXPECT_EQ(Alphas(image), (std::vector<std::uint8_t>{0, 200, 0, 200}));
  ExpectSameInBlock(page, {host::Transparency::kIconPage, true}, image);
  // A transparent pixel has no colour.
  EXPECT_EQ(image.pixels[0] | image.pixels[1] | image.pixels[2], 0);
  EXPECT_EQ(image.pixels[4], 60);
}

TEST_F(IconTransparency, AllZeroAlphaUsesTheMaskInFileRowOrder) {
  host::Bitmap page;
  MakePage(page, 0, 0, true);
  host::RgbaImage image;
  // Bottom-up page: mask row 0 is the bottom picture row.
  ASSERT_EQ(host::ConvertToRgba(page, {host::Transparency::kIconPage, true}, &image), SUCCESS);
  EXPECT_EQ(Alphas(image), (std::vector<std::uint8_t>{255, 255, 0, 255}));
  ASSERT_EQ(host::ConvertToRgba(page, {host::Transparency::kIconPage, false}, &image), SUCCESS);
  EXPECT_EQ(Alphas(image), (std::vector<std::uint8_t>{0, 255, 255, 255}));
  ExpectSameInBlock(page, {host::Transparency::kIconPage, false}, image);
}

TEST_F(IconTransparency, BitmapFilesIgnoreMaskAndAlpha) {
  host::Bitmap page;
  MakePage(page, 0, 200, true);
  host::RgbaImage image;
  ASSERT_EQ(host::ConvertToRgba(page, {host::Transparency::kOpaque, true}, &image), SUCCESS);
  EXPECT_EQ(Alphas(image), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

TEST_F(IconTransparency, PageWithoutMaskIsOpaque) {
  host::Bitmap page;
  MakePage(page, 0, 0, false);
  host::RgbaImage image;
  ASSERT_EQ(host::ConvertToRgba(page, {host::Transparency::kIconPage, true}, &image), SUCCESS);
  EXPECT_EQ(Alphas(image), (std::vector<std::uint8_t>{255, 255, 255, 255}));
}

}  // namespace
