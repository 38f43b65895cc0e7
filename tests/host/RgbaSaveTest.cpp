// The bitmaps the RGBA saves hand the filter, by output kind (mask, background, kept alpha,
// quantized palette), with nothing of the kernel's left behind; and the cursor hot spot's own
// refusals.
#include "RgbaSave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Codes.h"
#include "FilterCalls.h"
#include "Path.h"
#include "RowSave.h"
#include "ZelcoreDiag.h"
#include "support/KernelCheck.h"
#include "support/TempDir.h"
#include "tests/host/HostFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// 6 x 2 pixels: opaque red, half-transparent green, transparent blue, and three grey levels.
Bytes Pixels() {
  // Both rows hold the same six pixels, so an expected colour or mask bit holds for y 0 and y 1
  // alike. A swapped row order would not show in the pixels, only in the ViewPerspective check.
  return {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255,
          255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255};
}

class RgbaSave : public testsupport::KernelCheck {
 protected:
  // The stride of 24 is 6 pixels of 4 bytes with no padding. The view only points into pixels_,
  // which the fixture keeps alive for the whole test.
  host::RgbaView View() { return host::RgbaView{pixels_.data(), 6, 2, 24}; }
  // Pixel x of row y of a 32-bit bitmap, as blue, green, red, alpha.
  static Bytes Bgra(host::Bitmap& b, int x, int y) {
    const std::uint8_t* p = zcBitmapPixels(b.get()) + y * b.BytesPerLine() + 4 * x;
    return Bytes(p, p + 4);
  }
  // The mask has one bit per pixel, leftmost in the high bit, and a set bit means transparent. For
  // x = 2 the test is row[0] & 0x20. The 4-byte row has room for 32 pixels.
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
  // Half-transparent green over white: blue and red become 255 * (255 - 128) / 255 = 127, green
  // stays 255, and the alpha ends up opaque.
  EXPECT_EQ(Bgra(b, 1, 0), (Bytes{127, 255, 127, 255})) << "composited over white below 32 bits";

  // One above the pixel's alpha of 128, so the pixel that was just kept now falls below the
  // threshold and is masked.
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
  // Over black only the pixel's own share is left: green 255 * 128 / 255 = 128.
  EXPECT_EQ(Bgra(b, 1, 0), (Bytes{0, 128, 0, 255}));
  EXPECT_EQ(Bgra(b, 2, 0), (Bytes{0, 0, 0, 255}));

  options.pngPage = true;
  host::Bitmap p;
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_ICO, 32, options, &p), SUCCESS);
  EXPECT_FALSE(zcHasMask(p.get()));
  // The fully transparent pixel keeps its blue, where the masked icon page above turned it black.
  EXPECT_EQ(Bgra(p, 2, 0), (Bytes{255, 0, 0, 0}));
}

TEST_F(RgbaSave, MoreColoursThanThePaletteAreQuantizedToThatDepth) {
  host::RgbaSaveOptions options;
  host::Bitmap few, many;
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_BMP, 4, options, &few), SUCCESS);
  EXPECT_EQ(few.Bits(), 32) << "six colours fit in 16: the save's exact palette does it";
  // A depth of 1 has room for two colours, fewer than the picture holds, so here the bitmap itself
  // comes back reduced.
  ASSERT_EQ(host::BitmapFromRgba(View(), FMT_BMP, 1, options, &many), SUCCESS);
  EXPECT_EQ(many.Bits(), 1);
  EXPECT_EQ(rec::Get<rec::bitmap::PaletteCount>(many.get()), 2);
}

TEST_F(RgbaSave, ViewsThatDoNotDescribeTheirPixelsAreRefused) {
  host::Bitmap b;
  host::RgbaSaveOptions options;
  // A stride of 20 is shorter than the 24 bytes a row needs.
  EXPECT_EQ(host::BitmapFromRgba(host::RgbaView{pixels_.data(), 6, 2, 20}, FMT_BMP, 24, options, &b), ERR_BAD_PARAM);
  EXPECT_EQ(host::BitmapFromRgba(host::RgbaView{nullptr, 6, 2, 24}, FMT_BMP, 24, options, &b), ERR_BAD_PARAM);
  EXPECT_EQ(host::BitmapFromRgba(host::RgbaView{pixels_.data(), 0, 2, 24}, FMT_BMP, 24, options, &b), ERR_BAD_PARAM);
  // The stride is right for the width, but 32768 * 16384 * 4 is 2^31 bytes, one more than a signed
  // 32-bit size can hold. The buffer has only 48 bytes, so the answer must come from the numbers
  // alone.
  EXPECT_EQ(host::CheckRgbaView(host::RgbaView{pixels_.data(), 1 << 15, 1 << 14, std::size_t{4} << 15}), ERR_NOMEM);
}

Bytes FileBytes(const std::string& path) {
  Bytes bytes;
  EXPECT_TRUE(host::ReadWholeFile(host::Path(path), &bytes)) << path;
  return bytes;
}

// The saves written from the caller's rows (SaveRows) give the bytes the bitmap path gives, at
// every depth and kind they take: a width whose rows need padding, a caller's stride wider than
// its rows, partly and fully transparent pixels over a background and an opaque row, 5-5-5 at 16
// bits; the same into a scratch file, written in place.
class RowSaves : public RgbaSave {
 protected:
  // Loaded before the kernel's counts are taken: the filter stays loaded for the whole run.
  const host::Filter& filter_ = hosttest::TheFilter();
};

TEST_F(RowSaves, WriteWhatTheBitmapPathWrites) {
  const std::int32_t width = 9, height = 3;  // two runs of four pixels and one more
  const std::size_t stride = 4 * width + 12;
  Bytes pixels(stride * height, 0xEE);  // what lies past each row is never read
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* p = pixels.data() + y * stride + 4 * x;
      // The last row opaque throughout (the rows' fast path), the others mixed.
      const std::uint8_t alpha = y == height - 1 || (x + y) % 3 == 0 ? 255 : (x + y) % 3 == 1 ? 90 : 0;
      p[0] = static_cast<std::uint8_t>(40 * x + 3);
      p[1] = static_cast<std::uint8_t>(70 * y + 9);
      p[2] = static_cast<std::uint8_t>(250 - 30 * x);
      p[3] = alpha;
    }
  const host::RgbaView view{pixels.data(), width, height, stride};
  struct Case {
    std::int32_t format, bits;
    std::uint32_t background;
  };
  const Case cases[] = {{FMT_BMP, 24, 0xFFFFFF}, {FMT_BMP, 24, 0x204060}, {FMT_BMP, 32, 0xFFFFFF},
                        {FMT_BMP, 16, 0x102030}, {FMT_BMP_RLE, 24, 0xFFFFFF}, {FMT_OS2_CORE, 24, 0x000000},
                        {FMT_OS2, 24, 0xFFFFFF}};
  testsupport::TempDir dir("bmpf-rowsave");
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.format) + " at " + std::to_string(c.bits) + " bits");
    ASSERT_TRUE(host::SavesRows(c.format, c.bits));
    host::RgbaSaveOptions options;
    options.backgroundRgb = c.background;
    host::Bitmap bitmap;
    ASSERT_EQ(host::BitmapFromRgba(view, c.format, c.bits, options, &bitmap), SUCCESS);
    host::SaveOptions save;
    save.format = c.format;
    save.bitsPerPixel = c.bits;
    const std::string expected = dir / "bitmap.bmp", rows = dir / "rows.bmp", scratch = dir / "scratch.bmp";
    ASSERT_EQ(host::SaveBitmap(filter_, bitmap, expected, save), SUCCESS);
    ASSERT_EQ(host::SaveRgba(filter_, view, rows, c.format, c.bits, options), SUCCESS);
    { std::ofstream(scratch, std::ios::binary); }
    ASSERT_EQ(host::SaveRgba(filter_, view, scratch, c.format, c.bits, options, nullptr,
                             host::RgbaTarget::kScratch),
              SUCCESS);
    const Bytes want = FileBytes(expected);
    ASSERT_GT(want.size(), 54u);
    EXPECT_EQ(FileBytes(rows), want);
    EXPECT_EQ(FileBytes(scratch), want);
  }
  EXPECT_FALSE(host::SavesRows(FMT_ICO, 24)) << "icons take their mask from a bitmap";
  EXPECT_FALSE(host::SavesRows(FMT_BMP, 8)) << "palettes need the whole picture";
}

// A row the caller cannot make stops the save: the file it would have replaced is as it was, and
// no temporary file is left beside it.
TEST_F(RowSaves, ARowThatCannotBeMadeLeavesTheFileAsItWas) {
  testsupport::TempDir dir("bmpf-rowsave-fail");
  const std::string path = dir / "kept.bmp";
  { std::ofstream(path, std::ios::binary) << "kept"; }
  host::SaveOptions save;
  save.format = FMT_BMP;
  save.bitsPerPixel = 24;
  std::int32_t asked = 0;
  const host::RowMaker rows = [&](std::int32_t y, const host::RowLayout& layout, std::uint8_t* out) {
    ++asked;
    EXPECT_EQ(layout.depth, 24);
    std::fill(out, out + 3 * 4, std::uint8_t{7});
    return y != 1;
  };
  EXPECT_EQ(host::SaveRows(filter_, 4, 3, rows, path, save), ERR_NOMEM);
  EXPECT_EQ(asked, 2) << "the bottom row goes first, then the middle one fails";
  EXPECT_EQ(FileBytes(path), (Bytes{'k', 'e', 'p', 't'}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);
  save.format = FMT_ICO;
  EXPECT_EQ(host::SaveRows(filter_, 4, 3, rows, path, save), ERR_BAD_PARAM);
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
