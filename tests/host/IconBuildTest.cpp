// Icons and cursors written whole by bmpf convert (one page per input, --sizes, every page of an
// icon carried, hot spots, the alpha threshold and the background), its output conventions ('-'
// with --to, --no-clobber), and the hot spots of pages add and replace. Each case drives the real
// bmpf and checks the pixels it wrote (loaded back through the host library) and the directory.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "interface/Codes.h"
#include "FilterCalls.h"
#include "IconBuild.h"
#include "Path.h"
#include "Png.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"
#include "tests/host/HostFixtures.h"

namespace {

using hosttest::RunBmpf;
using hosttest::RunResult;
using hosttest::Sample;
using hosttest::TheFilter;
using testsupport::TempDir;
using Pixels = std::vector<std::uint8_t>;

// A width x height picture of one colour.
Pixels Solid(std::int32_t width, std::int32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
             std::uint8_t a = 255) {
  Pixels p;
  for (std::int32_t i = 0; i < width * height; ++i) p.insert(p.end(), {r, g, b, a});
  return p;
}

// A picture of many colours: a gradient, opaque.
Pixels Gradient(std::int32_t width, std::int32_t height) {
  Pixels p;
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x)
      p.insert(p.end(), {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height),
                         static_cast<std::uint8_t>((x + y) & 0xFF), 255});
  return p;
}

std::string WritePng(const TempDir& dir, const char* name, std::int32_t width, std::int32_t height,
                     const Pixels& pixels) {
  const std::string path = dir / name;
  std::string error;
  EXPECT_TRUE(host::WritePngFile(path, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                 pixels, 0, 0, &error))
      << error;
  return path;
}

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  host::ReadWholeFile(path, &bytes);
  return bytes;
}

// Page `page` of a file as the host library loads it, RGBA.
Pixels PagePixels(const std::string& path, std::int32_t page = 1) {
  host::LoadedPage loaded;
  if (host::LoadImageFile(TheFilter(), host::Path(path), page, &loaded) != SUCCESS) return {};
  host::RgbaImage image;
  if (host::PageToRgba(loaded, &image) != SUCCESS) return {};
  return image.pixels;
}

// The directory of an icon or cursor: type, and per page width (0: 256), planes/bits (a
// cursor's hot spot) and whether the page's data is PNG.
struct Entry {
  int width, x, y;
  bool png;
};
struct Directory {
  int type = 0;
  std::vector<Entry> entries;
};
Directory ReadDirectory(const std::string& path) {
  const std::vector<std::uint8_t> b = Bytes(path);
  Directory d;
  if (b.size() < 6) return d;
  d.type = b[2];
  const int count = b[4] | (b[5] << 8);
  for (int i = 0; i < count && b.size() >= 6 + 16 * static_cast<std::size_t>(i + 1); ++i) {
    const std::uint8_t* e = b.data() + 6 + 16 * i;
    const std::size_t at = e[12] | (e[13] << 8) | (e[14] << 16) | (static_cast<std::size_t>(e[15]) << 24);
    const bool png = at + 4 <= b.size() && b[at] == 0x89 && b[at + 1] == 'P' && b[at + 2] == 'N' && b[at + 3] == 'G';
    d.entries.push_back({e[0], e[4] | (e[5] << 8), e[6] | (e[7] << 8), png});
  }
  return d;
}

TEST(BmpfIcon, OnePagePerInputInOrder) {
  TempDir dir;
  const std::string a = WritePng(dir, "a.png", 16, 16, Solid(16, 16, 200, 10, 10));
  const std::string b = WritePng(dir, "b.png", 32, 32, Gradient(32, 32));
  const std::string c = WritePng(dir, "c.png", 24, 24, Solid(24, 24, 10, 10, 200, 0));
  const std::string out = dir / "out.ico";
  RunResult r = RunBmpf({"convert", a, b, c, "--format", "ico", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Directory d = ReadDirectory(out);
  EXPECT_EQ(d.type, 1);
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[0].width, 16);
  EXPECT_EQ(d.entries[1].width, 32);
  EXPECT_EQ(d.entries[2].width, 24);
  // The gradient has more than 256 colours: 24 bits keeps it exactly; one colour takes 1 bit.
  host::PageInfo info;
  ASSERT_EQ(host::Describe(TheFilter(), out, 2, &info), SUCCESS);
  EXPECT_EQ(info.bitsPerPixel, 24);
  ASSERT_EQ(host::Describe(TheFilter(), out, 1, &info), SUCCESS);
  EXPECT_EQ(info.bitsPerPixel, 1);
  EXPECT_EQ(PagePixels(out, 1), Solid(16, 16, 200, 10, 10));
  EXPECT_EQ(PagePixels(out, 2), Gradient(32, 32));
  // A fully transparent picture gives a fully transparent page.
  const Pixels last = PagePixels(out, 3);
  ASSERT_EQ(last.size(), 24u * 24 * 4);
  for (std::size_t i = 3; i < last.size(); i += 4) ASSERT_EQ(last[i], 0) << i;
  // Several inputs need an icon or cursor to write.
  EXPECT_EQ(RunBmpf({"convert", a, b, dir / "out.bmp"}).status, 2);
}

TEST(BmpfIcon, SizesResampleOneSourceWithPngForTheLargest) {
  TempDir dir;
  const std::string src = WritePng(dir, "src.png", 64, 64, Solid(64, 64, 30, 140, 220));
  const std::string out = dir / "app.ico";
  RunResult r = RunBmpf({"convert", src, "--sizes", "16,32,256", "--bits", "4", out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Directory d = ReadDirectory(out);
  ASSERT_EQ(d.entries.size(), 3u);
  EXPECT_EQ(d.entries[0].width, 16);
  EXPECT_EQ(d.entries[1].width, 32);
  EXPECT_EQ(d.entries[2].width, 0);  // 256
  EXPECT_FALSE(d.entries[0].png);
  EXPECT_TRUE(d.entries[2].png);
  host::PageInfo info;
  ASSERT_EQ(host::Describe(TheFilter(), out, 1, &info), SUCCESS);
  EXPECT_EQ(info.bitsPerPixel, 4);
  // A picture of one colour resamples to that colour at every size.
  EXPECT_EQ(PagePixels(out, 1), Solid(16, 16, 30, 140, 220));
  EXPECT_EQ(PagePixels(out, 3), Solid(256, 256, 30, 140, 220));
  // A wide picture is fitted, centred on transparency.
  const std::string wide = WritePng(dir, "wide.png", 40, 20, Solid(40, 20, 0, 255, 0));
  ASSERT_EQ(RunBmpf({"convert", wide, "--sizes", "16", dir / "wide.ico"}).status, 0);
  const Pixels w = PagePixels(dir / "wide.ico");
  ASSERT_EQ(w.size(), 16u * 16 * 4);
  EXPECT_EQ(w[3], 0);                          // top row: outside the picture
  EXPECT_EQ(w[(8 * 16 + 8) * 4 + 3], 255);     // centre
  EXPECT_EQ(RunBmpf({"convert", src, "--sizes", "16,0", out}).status, 2);
  EXPECT_EQ(RunBmpf({"convert", src, src, "--sizes", "16", out}).status, 2);
}

TEST(BmpfIcon, EveryPageOfAnIconIsCarriedInItsOwnForm) {
  TempDir dir;
  const std::string in = Sample("multi.ico");
  const std::string out = dir / "copy.ico";
  RunResult r = RunBmpf({"convert", in, out});
  ASSERT_EQ(r.status, 0) << r.err;
  const Directory from = ReadDirectory(in), to = ReadDirectory(out);
  ASSERT_EQ(to.entries.size(), from.entries.size());
  for (std::size_t p = 1; p <= to.entries.size(); ++p) {
    host::PageInfo a, b;
    ASSERT_EQ(host::Describe(TheFilter(), in, static_cast<std::int32_t>(p), &a), SUCCESS);
    ASSERT_EQ(host::Describe(TheFilter(), out, static_cast<std::int32_t>(p), &b), SUCCESS);
    EXPECT_EQ(b.width, a.width) << p;
    EXPECT_EQ(b.bitsPerPixel, a.bitsPerPixel) << p;
    EXPECT_EQ(PagePixels(out, static_cast<std::int32_t>(p)), PagePixels(in, static_cast<std::int32_t>(p))) << p;
  }
  EXPECT_FALSE(to.entries[0].png);
  EXPECT_TRUE(to.entries.back().png);
  // --page selects one; converting a file onto itself keeps every page.
  ASSERT_EQ(RunBmpf({"convert", in, "--page", "2", dir / "one.ico"}).status, 0);
  EXPECT_EQ(ReadDirectory(dir / "one.ico").entries.size(), 1u);
  ASSERT_EQ(RunBmpf({"convert", out, out}).status, 0);
  EXPECT_EQ(ReadDirectory(out).entries.size(), from.entries.size());
  EXPECT_EQ(PagePixels(out, 1), PagePixels(in, 1));
}

TEST(BmpfCursor, HotspotsInTheDirectoryEntries) {
  TempDir dir;
  const std::string src = WritePng(dir, "arrow.png", 32, 32, Gradient(32, 32));
  const std::string cur = dir / "arrow.cur";
  ASSERT_EQ(RunBmpf({"convert", src, cur, "--hotspot", "3,5"}).status, 0);
  Directory d = ReadDirectory(cur);
  EXPECT_EQ(d.type, 2);
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries[0].x, 3);
  EXPECT_EQ(d.entries[0].y, 5);
  EXPECT_EQ(PagePixels(cur), Gradient(32, 32));
  // Carried from cursor to cursor; scaled with --sizes.
  ASSERT_EQ(RunBmpf({"convert", cur, dir / "copy.cur"}).status, 0);
  EXPECT_EQ(ReadDirectory(dir / "copy.cur").entries[0].x, 3);
  ASSERT_EQ(RunBmpf({"convert", src, "--sizes", "16,32", dir / "sized.cur", "--hotspot", "30,20"}).status, 0);
  d = ReadDirectory(dir / "sized.cur");
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].x, 15);
  EXPECT_EQ(d.entries[0].y, 10);
  EXPECT_EQ(d.entries[1].x, 30);
  // A cursor has no PNG pages; --hotspot is for cursors.
  EXPECT_EQ(RunBmpf({"convert", src, "--sizes", "256", dir / "big.cur"}).status, 1);
  EXPECT_EQ(RunBmpf({"convert", src, dir / "x.ico", "--hotspot", "1,1"}).status, 2);
}

TEST(BmpfPagesCursor, AddMakesACursorAndReplaceKeepsTheHotspot) {
  TempDir dir;
  const std::string a = WritePng(dir, "a.png", 16, 16, Solid(16, 16, 1, 2, 3));
  const std::string b = WritePng(dir, "b.png", 24, 24, Solid(24, 24, 4, 5, 6));
  const std::string cur = dir / "new.cur";
  ASSERT_EQ(RunBmpf({"pages", "add", cur, a, "--hotspot", "7,8"}).status, 0);
  Directory d = ReadDirectory(cur);
  EXPECT_EQ(d.type, 2);
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries[0].x, 7);
  EXPECT_EQ(d.entries[0].y, 8);
  ASSERT_EQ(RunBmpf({"pages", "add", cur, b, "--at", "1", "--hotspot", "2,3"}).status, 0);
  d = ReadDirectory(cur);
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].x, 2);
  EXPECT_EQ(d.entries[1].x, 7);
  // The replaced page keeps its hot spot; a given one replaces it.
  ASSERT_EQ(RunBmpf({"pages", "replace", cur, "2", b}).status, 0);
  d = ReadDirectory(cur);
  EXPECT_EQ(d.entries[1].width, 24);
  EXPECT_EQ(d.entries[1].x, 7);
  EXPECT_EQ(d.entries[1].y, 8);
  ASSERT_EQ(RunBmpf({"pages", "replace", cur, "2", a, "--hotspot", "9,1"}).status, 0);
  d = ReadDirectory(cur);
  EXPECT_EQ(d.entries[1].x, 9);
  EXPECT_EQ(d.entries[1].y, 1);
  EXPECT_EQ(d.entries[0].x, 2);
  EXPECT_EQ(PagePixels(cur, 2), Solid(16, 16, 1, 2, 3));
  // A new file of another name is an icon.
  ASSERT_EQ(RunBmpf({"pages", "add", dir / "new.ico", a}).status, 0);
  EXPECT_EQ(ReadDirectory(dir / "new.ico").type, 1);
  EXPECT_EQ(RunBmpf({"pages", "delete", cur, "1", "--hotspot", "1,1"}).status, 2);
}

// The AND mask of a bitmap page below 32 bits from the alpha threshold: a pixel is transparent
// when its alpha is below it.
struct ThresholdCase {
  const char* name;
  std::uint8_t alpha;
  const char* threshold;  // nullptr: the default
  bool transparent;
};

class BmpfAlphaThreshold : public testing::TestWithParam<ThresholdCase> {};

TEST_P(BmpfAlphaThreshold, DecidesTheMask) {
  const ThresholdCase& c = GetParam();
  TempDir dir;
  Pixels picture = Solid(2, 1, 90, 60, 30);
  picture[3] = c.alpha;  // the first pixel; the second stays opaque
  const std::string src = WritePng(dir, "soft.png", 2, 1, picture);
  std::vector<std::string> args = {"convert", src, dir / "soft.ico", "--bits", "24"};
  if (c.threshold) args.insert(args.end(), {"--alpha-threshold", c.threshold});
  ASSERT_EQ(RunBmpf(args).status, 0);
  const Pixels got = PagePixels(dir / "soft.ico");
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[3], c.transparent ? 0 : 255);
  EXPECT_EQ(got[7], 255);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BmpfAlphaThreshold,
    testing::Values(ThresholdCase{"Zero", 0, nullptr, true}, ThresholdCase{"JustBelow", 127, nullptr, true},
                    ThresholdCase{"AtTheDefault", 128, nullptr, false},
                    ThresholdCase{"SoftEdgeBelowAGivenOne", 200, "201", true},
                    ThresholdCase{"ZeroThresholdKeepsAll", 0, "0", false}),
    [](const testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

// Mask-less outputs below 32 bits lay transparent pixels over the background; a palette output
// spends no entry on the colours hidden under them. A bitmap at its default depth, 32 bits,
// keeps the alpha as it is.
TEST(BmpfBackground, CompositesTransparencyForBitmaps) {
  TempDir dir;
  Pixels picture = Solid(2, 1, 250, 0, 0);
  picture[3] = 0;  // transparent red: only the background shows
  const std::string src = WritePng(dir, "t.png", 2, 1, picture);
  struct Case {
    std::vector<std::string> options;
    Pixels want;
  } cases[] = {{{"--bits", "24"}, {255, 255, 255, 255, 250, 0, 0, 255}},
               {{"--background", "black", "--bits", "24"}, {0, 0, 0, 255, 250, 0, 0, 255}},
               {{"--background", "#102030", "--bits", "8"}, {0x10, 0x20, 0x30, 255, 250, 0, 0, 255}}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"convert", src, dir / "t.bmp"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ASSERT_EQ(RunBmpf(args).status, 0);
    EXPECT_EQ(PagePixels(dir / "t.bmp"), c.want) << (c.options.empty() ? "default" : c.options.back());
  }
  ASSERT_EQ(RunBmpf({"convert", src, dir / "t.bmp"}).status, 0);
  EXPECT_NE(RunBmpf({"info", dir / "t.bmp"}).out.find("bits: 32"), std::string::npos);
  EXPECT_EQ(RunBmpf({"convert", src, dir / "t.bmp", "--background", "red"}).status, 2);
  EXPECT_EQ(RunBmpf({"convert", src, dir / "t.bmp", "--dither", "1.5"}).status, 2);
}

TEST(BmpfConvertRefusals, SayWhatToDoInstead) {
  TempDir dir;
  const std::string src = WritePng(dir, "s.png", 16, 16, Gradient(16, 16));
  const std::string big = WritePng(dir, "big.png", 256, 256, Gradient(256, 256));
  RunResult r = RunBmpf({"convert", src, dir / "x.ico", "--bits", "3"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--bits"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("x.ico"), std::string::npos) << r.err;
  // A palette depth is for bitmap pages, never a PNG page that would lose the transparency:
  // refused alike by convert and pages add, before or after parsing.
  ASSERT_EQ(RunBmpf({"convert", src, dir / "a.ico"}).status, 0);
  const struct {
    std::vector<std::string> args;
    int status;
  } palettePng[] = {{{"convert", src, dir / "x.ico", "--format", "ico-png", "--bits", "4"}, 2},
                    {{"convert", src, dir / "x.ico", "--png-from", "0", "--bits", "8"}, 1},
                    {{"convert", big, dir / "x.ico", "--bits", "1"}, 1},
                    {{"pages", "add", dir / "a.ico", src, "--png", "--bits", "4"}, 2}};
  for (const auto& c : palettePng) {
    r = RunBmpf(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[1] << " " << c.args.back();
    EXPECT_NE(r.err.find("a PNG page is 24 or 32 bits"), std::string::npos) << r.err;
  }
  // A bitmap page of 256 pixels: pages add says to add it as PNG data.
  r = RunBmpf({"pages", "add", dir / "a.ico", big, "--bits", "24"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--png"), std::string::npos) << r.err;
  // A cursor has no page of 256 pixels.
  r = RunBmpf({"convert", big, dir / "x.cur"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ico-png"), std::string::npos) << r.err;
  // --sizes takes each size once.
  r = RunBmpf({"convert", src, dir / "x.ico", "--sizes", "16,32,16"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("16 twice"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "x.ico"));
  // 32 bits is a bitmap page with alpha; a picture of 256 pixels becomes a PNG page.
  ASSERT_EQ(RunBmpf({"convert", src, dir / "x.ico", "--bits", "32"}).status, 0);
  EXPECT_FALSE(ReadDirectory(dir / "x.ico").entries[0].png);
  ASSERT_EQ(RunBmpf({"convert", big, dir / "x.ico"}).status, 0);
  EXPECT_TRUE(ReadDirectory(dir / "x.ico").entries[0].png);
}

TEST(BmpfConvertOutput, StandardOutputAndNoClobber) {
  TempDir dir;
  const std::string src = WritePng(dir, "s.png", 4, 3, Gradient(4, 3));
  RunResult r = RunBmpf({"convert", src, "-", "--to", "bmp"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_GT(r.out.size(), 2u);
  EXPECT_EQ(r.out.substr(0, 2), "BM");
  const std::string saved = dir / "out.bmp";
  {
    std::FILE* f = std::fopen(saved.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(r.out.data(), 1, r.out.size(), f);
    std::fclose(f);
  }
  EXPECT_EQ(PagePixels(saved), Gradient(4, 3));
  r = RunBmpf({"convert", Sample("multi.ico"), "-", "--to", "ico"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, 6), std::string("\0\0\1\0\3\0", 6));
  EXPECT_EQ(RunBmpf({"convert", src, "-"}).status, 2);  // no extension: --to must say
  // --no-clobber keeps an existing file as it was; without it the file is replaced.
  const std::vector<std::uint8_t> before = Bytes(saved);
  r = RunBmpf({"convert", Sample("pal8.bmp"), saved, "--no-clobber"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--no-clobber"), std::string::npos) << r.err;
  EXPECT_EQ(Bytes(saved), before);
  ASSERT_EQ(RunBmpf({"convert", Sample("pal8.bmp"), saved}).status, 0);
  EXPECT_NE(Bytes(saved), before);
}

#if !defined(_WIN32)
// Binary output to a terminal is refused before anything is converted.
TEST(BmpfConvertOutput, RefusesATerminal) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const char* name = ptsname(master);
  ASSERT_NE(name, nullptr);
  std::string program = std::string(BMPF_BIN_DIR) + "/bmpf";
  std::vector<std::string> words = {program, "convert", Sample("pal8.bmp"), "-", "--to", "png"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, name, O_WRONLY | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(rc, 0);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
}
#endif

TEST(IconBuild, ResizeFitsAndKeepsOneColour) {
  host::RgbaImage image;
  image.width = 10;
  image.height = 5;
  image.pixels = Solid(10, 5, 80, 160, 240);
  host::RgbaImage out;
  ASSERT_EQ(host::ResizeToSquare(image, 4, &out), SUCCESS);
  ASSERT_EQ(out.pixels.size(), 4u * 4 * 4);
  // Rows 1 and 2 hold the picture (4 x 2), rows 0 and 3 are transparent.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* p = out.pixels.data() + (y * 4 + x) * 4;
      if (y == 1 || y == 2)
        EXPECT_EQ(Pixels(p, p + 4), (Pixels{80, 160, 240, 255})) << x << "," << y;
      else
        EXPECT_EQ(p[3], 0) << x << "," << y;
    }
  EXPECT_EQ(host::ResizeToSquare(image, 0, &out), ERR_BAD_PARAM);
}

}  // namespace
