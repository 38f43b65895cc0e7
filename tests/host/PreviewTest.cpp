// bmpf preview: every page drawn at its real size and magnified on three grounds, labelled, a
// cursor's hot spot crossed; files that are no icon refused. The sheet is read back and
// searched for the runs of the page's colour that each drawing must leave.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Path.h"
#include "Png.h"
#include "PngImage.h"
#include "interface/Codes.h"
#include "Preview.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

namespace {

using hosttest::RunBmpf;
using testsupport::TempDir;

std::string WritePng(const std::string& path, std::int32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> p;
  for (std::int32_t i = 0; i < size * size; ++i) p.insert(p.end(), {r, g, b, static_cast<std::uint8_t>(i == 0 ? 0 : 255)});
  std::string error;
  EXPECT_TRUE(host::WritePngFile(path, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size), p, 0, 0, &error));
  return path;
}

// The sheet as RGBA.
host::RgbaImage ReadSheet(const std::string& path) {
  host::PngImage png;
  EXPECT_EQ(host::DecodePngFile(host::Path(path), &png), SUCCESS) << path;
  host::RgbaImage image;
  image.width = png.width;
  image.height = png.height;
  image.pixels = png.bgra;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) std::swap(image.pixels[i], image.pixels[i + 2]);
  return image;
}

// How many runs of exactly `length` pixels of colour c the rows hold (a page's row drawn that
// wide).
int Runs(const host::RgbaImage& s, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::int32_t length) {
  int runs = 0;
  for (std::int32_t y = 0; y < s.height; ++y) {
    std::int32_t run = 0;
    for (std::int32_t x = 0; x <= s.width; ++x) {
      const std::uint8_t* p = s.pixels.data() + (static_cast<std::size_t>(y) * s.width + (x < s.width ? x : 0)) * 4;
      if (x < s.width && p[0] == r && p[1] == g && p[2] == b) {
        ++run;
        continue;
      }
      runs += run == length;
      run = 0;
    }
  }
  return runs;
}

TEST(Preview, EveryPageAtItsSizeAndMagnifiedOnThreeGrounds) {
  TempDir dir;
  const std::string icon = dir / "app.ico", cursor = dir / "arrow.cur";
  ASSERT_EQ(RunBmpf({"convert", WritePng(dir / "red.png", 64, 220, 10, 10), "--sizes", "16,64", icon}).status, 0);
  ASSERT_EQ(RunBmpf({"convert", WritePng(dir / "blue.png", 32, 10, 10, 220), cursor, "--hotspot", "9,9"}).status, 0);
  ASSERT_EQ(RunBmpf({"preview", icon, dir / "icon.png"}).status, 0);
  ASSERT_EQ(RunBmpf({"preview", cursor, dir / "cursor.png"}).status, 0);
  const host::RgbaImage a = ReadSheet(dir / "icon.png"), c = ReadSheet(dir / "cursor.png");
  // Three grounds: each drawing of a page is in the sheet three times, at 1x and magnified, its
  // opaque rows as runs of the page's width times the scale (the first row has a hole).
  EXPECT_EQ(Runs(a, 220, 10, 10, 16), 3 * 15);
  EXPECT_EQ(Runs(a, 220, 10, 10, 16 * 8), 3 * 15 * 8);
  EXPECT_EQ(Runs(a, 220, 10, 10, 64 * 4), 3 * 63 * 4);
  EXPECT_EQ(host::PreviewScale(16), 8);
  EXPECT_EQ(host::PreviewScale(64), 4);
  EXPECT_EQ(host::PreviewScale(128), 2);
  EXPECT_EQ(host::PreviewScale(256), 1);
  // The cursor's hot spot is crossed; the icon has none.
  EXPECT_GT(Runs(c, 255, 0, 160, 1), 0);
  EXPECT_EQ(Runs(a, 255, 0, 160, 1), 0);
  const hosttest::RunResult r = RunBmpf({"preview", dir / "red.png", dir / "no.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not an icon or cursor"), std::string::npos) << r.err;
  EXPECT_EQ(RunBmpf({"preview", icon}).status, 2);
}

TEST(Preview, LabelsAreDrawnInTheBuiltInFont) {
  host::RgbaImage image;
  image.width = 40;
  image.height = 10;
  image.pixels.assign(40 * 10 * 4, 0);
  // Four glyphs of 4 cells each; an unknown character takes the room of a space.
  EXPECT_EQ(host::DrawText(image, 0, 0, "1x?,", {255, 255, 255, 255}, 2), 32);
  int inked = 0;
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) inked += image.pixels[i] != 0;
  // '1' has 8 cells, 'x' 9 and ',' 2, each 2 x 2 pixels.
  EXPECT_EQ(inked, (8 + 9 + 2) * 4);
}

}  // namespace
