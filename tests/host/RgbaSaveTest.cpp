// The bitmaps the RGBA saves hand the filter, by output kind (mask, background, kept alpha,
// quantized palette), with nothing of the kernel's left behind; and the cursor hot spot's own
// refusals.
#include "RgbaSave.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Codes.h"
#include "ZelcoreDiag.h"
#include "support/KernelCheck.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 6 x 2 pixels: opaque red, half-transparent green, transparent blue, and three grey levels.
Bytes Pixels() {
  return {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255,
          255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255};
}

class RgbaSave : public testsupport::KernelCheck {
 protected:
  host::RgbaView View() { return host::RgbaView{pixels_.data(), 6, 2, 24}; }
  // Pixel x of row y of a 32-bit bitmap, as blue, green, red, alpha.
  static Bytes Bgra(host::Bitmap& b, int x, int y) {
    const std::uint8_t* p = zcBitmapPixels(b.get()) + y * b.BytesPerLine() + 4 * x;
    return Bytes(p, p + 4);
  }
  static bool MaskBit(host::Bitmap& b, int x, int y) {
    std::uint8_t row[4] = {};
    EXPECT_EQ(zcGetMaskRow(b.get(), y, row, 4), 1);
    return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
  }
  Bytes pixels_ = Pixels();
};

TEST_F(RgbaSave, IconPagesGetTheMaskFromTheThresholdAndBlackUnderIt) {
  host::RgbaSaveOptions options;
  host::Bitmap b;
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_ICO, 24, options, &b), SUCCESS);
  ASSERT_TRUE(zcHasMask(b.get()));
  EXPECT_EQ(b.ViewPerspective(), VIEW_TOP_DOWN);
  EXPECT_FALSE(MaskBit(b, 0, 0));
  EXPECT_FALSE(MaskBit(b, 1, 0)) << "alpha 128 is not below the threshold of 128";
  EXPECT_TRUE(MaskBit(b, 2, 1));
  EXPECT_EQ(Bgra(b, 2, 1), (Bytes{0, 0, 0, 255}));
  EXPECT_EQ(Bgra(b, 1, 0), (Bytes{127, 255, 127, 255})) << "composited over white below 32 bits";

  options.alphaThreshold = 129;
  host::Bitmap c;
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_CUR, 32, options, &c), SUCCESS);
  EXPECT_TRUE(MaskBit(c, 1, 0));
  EXPECT_EQ(Bgra(c, 1, 0), (Bytes{0, 255, 0, 128})) << "32 bits keeps the alpha";
}

TEST_F(RgbaSave, MaskLessOutputsCompositeAndPngPagesKeepAlpha) {
  host::RgbaSaveOptions options;
  options.backgroundRgb = 0x000000;
  host::Bitmap b;
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_BMP, 24, options, &b), SUCCESS);
  EXPECT_FALSE(zcHasMask(b.get()));
  EXPECT_EQ(Bgra(b, 1, 0), (Bytes{0, 128, 0, 255}));
  EXPECT_EQ(Bgra(b, 2, 0), (Bytes{0, 0, 0, 255}));

  options.pngPage = true;
  host::Bitmap p;
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_ICO, 32, options, &p), SUCCESS);
  EXPECT_FALSE(zcHasMask(p.get()));
  EXPECT_EQ(Bgra(p, 2, 0), (Bytes{255, 0, 0, 0}));
}

TEST_F(RgbaSave, MoreColoursThanThePaletteAreQuantizedToThatDepth) {
  host::RgbaSaveOptions options;
  host::Bitmap few, many;
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_BMP, 4, options, &few), SUCCESS);
  EXPECT_EQ(few.Bits(), 32) << "six colours fit in 16: the save's exact palette does it";
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_BMP, 1, options, &many), SUCCESS);
  EXPECT_EQ(many.Bits(), 1);
  EXPECT_EQ(rec::Get<rec::bitmap::PaletteCount>(many.get()), 2);
}

TEST_F(RgbaSave, ViewsThatDoNotDescribeTheirPixelsAreRefused) {
  host::Bitmap b;
  host::RgbaSaveOptions options;
  EXPECT_EQ(host::BitmapFromRgba(host::RgbaView{pixels_.data(), 6, 2, 20}, FMT_BMP, 24, options, &b), ERR_BAD_PARAM);
  EXPECT_EQ(host::BitmapFromRgba(host::RgbaView{nullptr, 6, 2, 24}, FMT_BMP, 24, options, &b), ERR_BAD_PARAM);
  EXPECT_EQ(host::BitmapFromRgba(host::RgbaView{pixels_.data(), 0, 2, 24}, FMT_BMP, 24, options, &b), ERR_BAD_PARAM);
  EXPECT_EQ(host::CheckRgbaView(host::RgbaView{pixels_.data(), 1 << 15, 1 << 14, std::size_t{4} << 15}), ERR_NOMEM);
}

TEST(CursorHotspot, RefusesWhatIsNotACursorPage) {
  testsupport::TempDir dir("bmpf-hotspot");
  const std::string cur = dir / "a.cur", ico = dir / "a.ico";
  // A cursor directory of one page, and the same as an icon.
  Bytes head = {0, 0, 2, 0, 1, 0, 16, 16, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 22, 0, 0, 0};
  { std::ofstream(cur, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), head.size()); }
  head[2] = 1;
  { std::ofstream(ico, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), head.size()); }
  EXPECT_EQ(host::WriteCursorHotspot(cur, 1, 513, 7), SUCCESS);
  const std::optional<host::Hotspot> hotspot = host::IconDirectory::Read(cur)->HotspotOf(1);
  ASSERT_TRUE(hotspot);
  EXPECT_EQ(hotspot->x, 513);
  EXPECT_EQ(hotspot->y, 7);
  EXPECT_EQ(host::WriteCursorHotspot(cur, 2, 1, 1), ERR_BAD_PAGE);
  EXPECT_EQ(host::WriteCursorHotspot(cur, 0, 1, 1), ERR_BAD_PAGE);
  EXPECT_EQ(host::WriteCursorHotspot(cur, 1, 65536, 1), ERR_BAD_PARAM);
  EXPECT_EQ(host::WriteCursorHotspot(cur, 1, 1, -1), ERR_BAD_PARAM);
  EXPECT_EQ(host::WriteCursorHotspot(ico, 1, 1, 1), ERR_FORMAT);
  EXPECT_FALSE(host::IconDirectory::Read(ico)->HotspotOf(1));
}

}  // namespace
