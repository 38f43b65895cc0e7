// The layout of the icons and cursors bmpf builds: which depth and form each page takes by
// default and when asked, pictures of few colours kept exactly at their depth whatever hides
// under the mask, and the directory entries (planes 1 and the page's bit count, or a cursor's
// hot spot). Each case drives the real bmpf and reads the file back through the host library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "interface/Codes.h"
#include "FilterCalls.h"
#include "Load.h"
#include "Path.h"
#include "Png.h"
#include "Resample.h"
#include "RgbaSave.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"
#include "tests/host/HostFixtures.h"

namespace {

using hosttest::RunBmpf;
using hosttest::TheFilter;
using testsupport::TempDir;
using Pixels = std::vector<std::uint8_t>;

// A picture of `colours` distinct opaque colours (1 to 256; more: a gradient of many), with a
// transparent pixel every `holeEvery` pixels (0: none) whose hidden colour is none of them, and
// when soft, its second pixel half transparent.
Pixels Picture(std::int32_t width, std::int32_t height, std::int32_t colours, std::int32_t holeEvery,
               bool soft = false) {
  Pixels p;
  for (std::int32_t i = 0; i < width * height; ++i) {
    if (holeEvery && i % holeEvery == holeEvery - 1) {
      p.insert(p.end(), {250, 3, 7, 0});
      continue;
    }
    const std::int32_t c = colours > 256 ? i : i % colours;
    p.insert(p.end(), {static_cast<std::uint8_t>(40 + (c * 37) % 200), static_cast<std::uint8_t>((c * 91) & 0xFF),
                       static_cast<std::uint8_t>((c * 5) & 0xFF), 255});
  }
  if (soft && p.size() >= 8) p[7] = 200;
  return p;
}

std::string WritePng(const std::string& path, std::int32_t width, std::int32_t height, const Pixels& pixels) {
  std::string error;
  EXPECT_TRUE(host::WritePngFile(path, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), pixels,
                                 0, 0, &error))
      << error;
  return path;
}

Pixels PagePixels(const std::string& path, std::int32_t page) {
  host::LoadedPage loaded;
  if (host::LoadImageFile(TheFilter(), host::Path(path), page, &loaded) != SUCCESS) return {};
  host::RgbaImage image;
  if (host::PageToRgba(loaded, &image) != SUCCESS) return {};
  return image.pixels;
}

// What a reader sees: hidden pixels as alpha 0 whatever their colour.
Pixels Seen(Pixels p) {
  for (std::size_t i = 0; i < p.size(); i += 4)
    if (p[i + 3] == 0) p[i] = p[i + 1] = p[i + 2] = 0;
  return p;
}

struct Page {
  int width, planes, bits;
  bool png;
};
// Each entry's width (0: 256), planes and bit count, and whether its data is PNG.
std::vector<Page> Entries(const std::string& path) {
  std::vector<std::uint8_t> b;
  host::ReadWholeFile(path, &b);
  std::vector<Page> pages;
  if (b.size() < 6) return pages;
  const int count = b[4] | (b[5] << 8);
  for (int i = 0; i < count && b.size() >= 6 + 16 * static_cast<std::size_t>(i + 1); ++i) {
    const std::uint8_t* e = b.data() + 6 + 16 * i;
    const std::size_t at = e[12] | (e[13] << 8) | (e[14] << 16) | (static_cast<std::size_t>(e[15]) << 24);
    const bool png = at + 4 <= b.size() && b[at] == 0x89 && b[at + 1] == 'P';
    pages.push_back({e[0], e[4] | (e[5] << 8), e[6] | (e[7] << 8), png});
  }
  return pages;
}

// A source of srcSize pixels resampled to `sizes`, and the depth (0: PNG data) each page takes.
// A soft edge needs 32 bits to keep its alpha; without one the smallest exact depth is kept;
// --bits and --png-from choose exactly; cursors have no PNG pages.
struct LayoutCase {
  const char* name;
  std::int32_t srcSize, colours;
  bool soft;
  const char* sizes;
  std::vector<std::string> options;
  const char* out;
  std::vector<int> depths;  // 0: PNG page
};

class IconLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(IconLayout, PagesTakeTheDepthAndFormOfTheRule) {
  const LayoutCase& c = GetParam();
  TempDir dir;
  const Pixels src = Picture(c.srcSize, c.srcSize, c.colours, 9, c.soft);
  const std::string in = WritePng(dir / "in.png", c.srcSize, c.srcSize, src);
  const std::string out = dir / c.out;
  std::vector<std::string> args = {"convert", in, "--sizes", c.sizes, out};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const hosttest::RunResult r = RunBmpf(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const bool cursor = std::string(c.out).ends_with(".cur");
  const std::vector<Page> pages = Entries(out);
  ASSERT_EQ(pages.size(), c.depths.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::int32_t page = static_cast<std::int32_t>(i + 1);
    EXPECT_EQ(pages[i].png, c.depths[i] == 0) << page;
    host::PageInfo info;
    ASSERT_EQ(host::Describe(TheFilter(), out, page, &info), SUCCESS);
    if (c.depths[i] != 0) {
      EXPECT_EQ(info.bitsPerPixel, c.depths[i]) << page;
      // The entry says the same (a cursor's holds its hot spot there).
      if (!cursor) {
        EXPECT_EQ(pages[i].planes, 1) << page;
        EXPECT_EQ(pages[i].bits, c.depths[i]) << page;
      }
    }
    // The page of the source's own size keeps it as it is.
    if (info.width == c.srcSize) {
      EXPECT_EQ(PagePixels(out, page), Seen(src)) << page;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IconLayout,
    testing::Values(
        LayoutCase{"SoftEdge", 256, 1000, true, "16,48,128,256", {}, "a.ico", {32, 32, 32, 0}},
        LayoutCase{"SoftEdgeAllPng", 256, 1000, true, "16,48,128,256", {"--png-from", "0"}, "a.ico", {0, 0, 0, 0}},
        LayoutCase{"SoftEdgePngFrom48", 256, 1000, true, "16,48,128,256", {"--png-from", "48"}, "a.ico", {32, 0, 0, 0}},
        LayoutCase{"SoftEdgeAskedEight", 256, 1000, true, "16,48,256", {"--bits", "8"}, "a.ico", {8, 8, 0}},
        LayoutCase{"SoftEdgeCursor", 128, 1000, true, "16,48,128", {}, "a.cur", {32, 32, 32}},
        LayoutCase{"HardTwoColours", 48, 2, false, "48", {}, "a.ico", {1}},
        LayoutCase{"HardSixteenColours", 48, 16, false, "48", {}, "a.ico", {4}},
        LayoutCase{"HardTwoHundredColours", 48, 200, false, "48", {}, "a.ico", {8}},
        LayoutCase{"HardManyColours", 64, 1000, false, "64", {}, "a.ico", {24}},
        LayoutCase{"HardManyColoursAskedPng", 64, 1000, false, "64", {"--png-from", "64"}, "a.ico", {0}},
        LayoutCase{"HardCursor", 48, 16, false, "48", {}, "a.cur", {4}},
        LayoutCase{"HardAskedThirtyTwo", 48, 16, false, "48", {"--bits", "32"}, "a.ico", {32}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Pictures of at most 2^bits visible colours, with and without hidden pixels (of a colour none
// of the visible ones has), from 1 x 1 to 255 x 255: stored at exactly that depth, every
// visible pixel as it was, every hidden one hidden.
TEST(IconExactDepth, FewColoursAreKeptExactlyAtTheirDepth) {
  TempDir dir;
  struct Size {
    std::int32_t width, height;
  };
  const Size sizes[] = {{1, 1}, {33, 17}, {7, 40}, {255, 255}};
  int checked = 0;
  for (const std::int32_t bits : {1, 4, 8})
    for (const bool holes : {false, true})
      for (const Size s : sizes) {
        const std::int32_t pixels = s.width * s.height;
        if (holes && pixels < 2) continue;
        const Pixels p = Picture(s.width, s.height, std::min(1 << bits, pixels), holes ? 3 : 0);
        // The visible colours the picture has: the cases of this depth are those it needs.
        std::vector<std::uint32_t> seen;
        for (std::size_t i = 0; i < p.size(); i += 4)
          if (p[i + 3]) seen.push_back(p[i] << 16 | p[i + 1] << 8 | p[i + 2]);
        std::sort(seen.begin(), seen.end());
        const std::size_t distinct = static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
        if ((distinct <= 2 ? 1 : distinct <= 16 ? 4 : 8) != bits) continue;
        const std::string name = std::to_string(bits) + "-" + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + (holes ? "-holes" : "");
        const std::string in = WritePng(dir / (name + ".png"), s.width, s.height, p);
        const std::string out = dir / (name + ".ico");
        const hosttest::RunResult r = RunBmpf({"convert", in, out});
        ASSERT_EQ(r.status, 0) << name << ": " << r.err;
        host::PageInfo info;
        ASSERT_EQ(host::Describe(TheFilter(), out, 1, &info), SUCCESS) << name;
        EXPECT_EQ(info.bitsPerPixel, bits) << name;
        EXPECT_EQ(PagePixels(out, 1), Seen(p)) << name;
        // Asked for the depth, the same.
        ASSERT_EQ(RunBmpf({"convert", in, out, "--bits", std::to_string(bits)}).status, 0) << name;
        EXPECT_EQ(PagePixels(out, 1), Seen(p)) << name;
        ++checked;
      }
  EXPECT_GE(checked, 15);
}

// The case that once lost colours: 16 visible colours of a 33 x 17 picture over transparent
// pixels of a 17th colour.
TEST(IconExactDepth, SixteenColoursOverTransparencyAtFourBits) {
  TempDir dir;
  Pixels p;
  for (std::int32_t y = 0; y < 17; ++y)
    for (std::int32_t x = 0; x < 33; ++x) {
      if ((x * 7 + y * 3) % 5 == 0) {
        p.insert(p.end(), {200, 50, 50, 0});
        continue;
      }
      const int c = (x + 2 * y) % 16;
      p.insert(p.end(), {static_cast<std::uint8_t>(c * 16 + 5), static_cast<std::uint8_t>(255 - c * 13),
                         static_cast<std::uint8_t>(c * 7 + 1), 255});
    }
  const std::string in = WritePng(dir / "c16.png", 33, 17, p);
  for (const char* bits : {static_cast<const char*>("4"), static_cast<const char*>(nullptr)}) {
    std::vector<std::string> args = {"convert", in, dir / "c16.ico"};
    if (bits) args.insert(args.end(), {"--bits", bits});
    ASSERT_EQ(RunBmpf(args).status, 0);
    host::PageInfo info;
    ASSERT_EQ(host::Describe(TheFilter(), dir / "c16.ico", 1, &info), SUCCESS);
    EXPECT_EQ(info.bitsPerPixel, 4);
    EXPECT_EQ(PagePixels(dir / "c16.ico", 1), Seen(p));
  }
}

// A kernel's own save of a 32-bit bitmap with an AND mask at 4 bits (the filter converting
// through the host's callbacks): the hidden pixels' colour takes no palette entry either.
TEST(IconExactDepth, KernelSavesOfMaskedBitmapsIgnoreHiddenPixels) {
  TempDir dir;
  Pixels p = Picture(33, 17, 16, 5);
  const host::RgbaView view{p.data(), 33, 17, 33 * 4};
  host::Bitmap bitmap;
  ASSERT_EQ(host::BitmapFromRgba(view, FMT_ICO, 32, host::RgbaSaveOptions{}, &bitmap), SUCCESS);
  host::SaveOptions save;
  save.format = FMT_ICO;
  save.bitsPerPixel = 4;
  ASSERT_EQ(host::SaveBitmap(TheFilter(), bitmap, dir / "k.ico", save), SUCCESS);
  host::PageInfo info;
  ASSERT_EQ(host::Describe(TheFilter(), dir / "k.ico", 1, &info), SUCCESS);
  EXPECT_EQ(info.bitsPerPixel, 4);
  EXPECT_EQ(PagePixels(dir / "k.ico", 1), Seen(p));
}

// The RGBA saves (what the C API and Python call) follow the same rule: a soft edge gives a
// 32-bit bitmap page, a picture of 256 pixels a PNG page, a few colours their smallest depth.
TEST(IconLayoutRgba, SavesChooseTheDepthAsTheCommandDoes) {
  TempDir dir;
  struct Case {
    std::int32_t size, colours;
    bool soft;
    int bits;
    bool png;
  } cases[] = {{32, 1000, true, 32, false}, {32, 3, false, 4, false}, {256, 1000, true, 32, true},
               {20, 2, false, 1, false}};
  for (const Case& c : cases) {
    const Pixels p = Picture(c.size, c.size, c.colours, 5, c.soft);
    const host::RgbaView view{p.data(), c.size, c.size, static_cast<std::size_t>(c.size) * 4};
    const std::string out = dir / "rgba.ico";
    ASSERT_EQ(host::SaveRgba(TheFilter(), view, out, FMT_ICO, 0, host::RgbaSaveOptions{}), SUCCESS);
    const std::vector<Page> pages = Entries(out);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].png, c.png) << c.size;
    host::PageInfo info;
    ASSERT_EQ(host::Describe(TheFilter(), out, 1, &info), SUCCESS);
    EXPECT_EQ(info.bitsPerPixel, c.bits) << c.size << " " << c.colours;
    EXPECT_EQ(PagePixels(out, 1), Seen(p)) << c.size;
    // A page added the same way takes the same form.
    ASSERT_EQ(host::InsertRgbaPage(TheFilter(), out, -1, view, 0, host::RgbaSaveOptions{}), SUCCESS);
    EXPECT_EQ(Entries(out).back().png, c.png);
    EXPECT_EQ(PagePixels(out, 2), Seen(p)) << c.size;
  }
}

// A picture larger than any page, without --sizes, becomes every standard size (a cursor's up
// to 128); a hot spot given with sizes is in the source's pixels, scaled onto each page, and
// refused outside the source.
TEST(IconStandardSizes, LargePicturesBecomeTheStandardSizes) {
  TempDir dir;
  const std::string in = WritePng(dir / "big.png", 300, 300, Picture(300, 300, 1000, 0, true));
  struct Case {
    const char* out;
    std::vector<int> widths;  // 0: 256
  } cases[] = {{"big.ico", {16, 24, 32, 48, 64, 128, 0}}, {"big.cur", {16, 24, 32, 48, 64, 128}}};
  for (const Case& c : cases) {
    const hosttest::RunResult r = RunBmpf({"convert", in, dir / c.out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Page> pages = Entries(dir / c.out);
    ASSERT_EQ(pages.size(), c.widths.size()) << c.out;
    for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].width, c.widths[i]) << c.out << " " << i;
  }
  ASSERT_EQ(RunBmpf({"convert", in, dir / "h.cur", "--sizes", "16,32", "--hotspot", "150,299"}).status, 0);
  const std::vector<Page> pages = Entries(dir / "h.cur");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].planes, 8);  // a cursor's entry: the hot spot in planes and bit count
  EXPECT_EQ(pages[0].bits, 15);
  EXPECT_EQ(pages[1].planes, 16);
  EXPECT_EQ(pages[1].bits, 31);
  const hosttest::RunResult outside = RunBmpf({"convert", in, dir / "h.cur", "--sizes", "16", "--hotspot", "300,0"});
  EXPECT_EQ(outside.status, 1);
  EXPECT_NE(outside.err.find("outside the page of 300 x 300"), std::string::npos) << outside.err;
}

// Resampling as the peers and a Lanczos reference do it: in the file's own values (a fine
// black and white checkerboard halves to mid grey, 128, not the 188 of linear light), with the
// colour weighted by alpha (a transparent pixel lends its hidden colour nothing).
TEST(IconResample, AveragesStoredValuesWeightedByAlpha) {
  struct Case {
    const char* name;
    std::uint8_t a[4], b[4];  // the two kinds of pixel, alternating in a checkerboard
    std::uint8_t want[4];
    int tolerance;
  } cases[] = {{"black and white", {0, 0, 0, 255}, {255, 255, 255, 255}, {128, 128, 128, 255}, 3},
               {"red beside hidden green", {255, 0, 0, 255}, {0, 255, 0, 0}, {255, 0, 0, 128}, 3}};
  for (const Case& c : cases) {
    host::RgbaImage in;
    in.width = in.height = 64;
    for (std::int32_t y = 0; y < 64; ++y)
      for (std::int32_t x = 0; x < 64; ++x) {
        const std::uint8_t* p = (x + y) % 2 ? c.b : c.a;
        in.pixels.insert(in.pixels.end(), p, p + 4);
      }
    host::RgbaImage out;
    ASSERT_EQ(host::ResizeToSquare(in, 16, &out), SUCCESS);
    // The middle pixel, away from the edges.
    const std::uint8_t* m = out.pixels.data() + (8 * 16 + 8) * 4;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(m[k], c.want[k], c.tolerance) << c.name << " channel " << k;
  }
}

}  // namespace
