// Icons and cursors as bmpf builds and edits them, read by the peers: Pillow, ImageMagick and
// icoutils' icotool decode every page to the pixels bmpf reads back, and `icotool -l` lists the
// pages without a warning, in bmpf's order, with its hot spots (tests/host/icon_peers.py does
// the reading). Skipped, with the reason, where a peer is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Png.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

namespace {

using hosttest::RunBmpf;
using testsupport::TempDir;

#if !defined(_WIN32)
bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string PeersMissing(std::string* python) {
  for (const char* p : {"python3", "/usr/bin/python3"})
    if (Succeeds(std::string(p) + " -c 'import PIL'")) {
      *python = p;
      break;
    }
  if (python->empty()) return "Pillow (python3-pil) is not installed";
  if (!Succeeds("convert -version") || !Succeeds("identify -version")) return "ImageMagick is not installed";
  if (!Succeeds("icotool --version")) return "icoutils' icotool is not installed";
  return "";
}

// Pictures of the kinds users make icons of: a logo whose circle has a soft edge, a flat logo
// with hard edges, a photo-like picture with a soft shadow, and 16 colours over transparency.
std::vector<std::uint8_t> Draw(std::int32_t size, int kind) {
  std::vector<std::uint8_t> p;
  const double c = size / 2.0, r = size * 0.4;
  for (std::int32_t y = 0; y < size; ++y)
    for (std::int32_t x = 0; x < size; ++x) {
      const double d = std::hypot(x + 0.5 - c, y + 0.5 - c);
      std::uint8_t px[4] = {0, 0, 0, 0};
      if (kind == 0) {  // soft-edged circle, 8 pixels of edge at 512
        const double a = std::clamp((r - d) / (size / 64.0) + 0.5, 0.0, 1.0);
        px[0] = 30, px[1] = 120, px[2] = 220, px[3] = static_cast<std::uint8_t>(std::lround(a * 255));
      } else if (kind == 1) {  // flat: a red square with a white bar, hard edges
        const bool in = x > size / 8 && x < size * 7 / 8 && y > size / 8 && y < size * 7 / 8;
        const bool bar = in && y > size * 3 / 8 && y < size * 5 / 8;
        if (in) px[0] = bar ? 255 : 200, px[1] = bar ? 255 : 30, px[2] = bar ? 255 : 40, px[3] = 255;
      } else if (kind == 2) {  // photo-like: a gradient disc over a soft shadow
        if (d < r) {
          px[0] = static_cast<std::uint8_t>(x * 255 / size), px[1] = static_cast<std::uint8_t>(y * 255 / size);
          px[2] = static_cast<std::uint8_t>((x ^ y) & 0xFF), px[3] = 255;
        } else {
          const double s = std::hypot(x + 0.5 - c - size / 20.0, y + 0.5 - c - size / 20.0);
          px[3] = static_cast<std::uint8_t>(std::lround(std::clamp((r + size / 10.0 - s) / (size / 10.0), 0.0, 1.0) * 140));
        }
      } else {  // 16 colours, every fifth pixel transparent over a 17th colour
        if ((x * 7 + y * 3) % 5 == 0) {
          px[0] = 200, px[1] = 50, px[2] = 50;
        } else {
          const int k = (x + 2 * y) % 16;
          px[0] = static_cast<std::uint8_t>(k * 16 + 5), px[1] = static_cast<std::uint8_t>(255 - k * 13);
          px[2] = static_cast<std::uint8_t>(k * 7 + 1), px[3] = 255;
        }
      }
      p.insert(p.end(), px, px + 4);
    }
  return p;
}
#endif

TEST(IconPeers, DecodeEveryPageBmpfWritesAsBmpfReadsItBack) {
#if defined(_WIN32)
  GTEST_SKIP() << "the peer readers are Linux programs";
#else
  std::string python;
  if (const std::string missing = PeersMissing(&python); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  auto source = [&](const char* name, std::int32_t size, int kind) {
    std::string error;
    EXPECT_TRUE(host::WritePngFile(dir / name, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size),
                                   Draw(size, kind), 0, 0, &error))
        << error;
    return dir / name;
  };
  const std::string logo = source("logo.png", 512, 0), flat = source("flat.png", 512, 1),
                    photo = source("photo.png", 512, 2), few = source("few.png", 33, 3),
                    small = source("small.png", 24, 1);
  const std::string all = "16,24,32,48,64,128,256";
  struct Made {
    const char* name;
    std::vector<std::vector<std::string>> commands;  // FILE stands for the output
  } made[] = {
      {"logo.ico", {{"convert", logo, "FILE"}}},
      {"flat.ico", {{"convert", flat, "--sizes", all, "FILE"}}},
      {"photo.ico", {{"convert", photo, "--sizes", all, "FILE"}}},
      {"few.ico", {{"convert", few, "FILE"}}},
      {"bits1.ico", {{"convert", flat, "--sizes", "16,32", "--bits", "1", "FILE"}}},
      {"bits4.ico", {{"convert", photo, "--sizes", "16,48", "--bits", "4", "FILE"}}},
      {"bits8.ico", {{"convert", logo, "--sizes", "32,64", "--bits", "8", "FILE"}}},
      {"bits24.ico", {{"convert", logo, "--sizes", "16,48", "--bits", "24", "FILE"}}},
      {"png.ico", {{"convert", photo, "--sizes", "16,32,256", "--png-from", "0", "FILE"}}},
      {"arrow.cur", {{"convert", logo, "--sizes", "16,32,48", "--hotspot", "100,300", "FILE"}}},
      {"edited.ico",
       {{"convert", logo, "FILE"},
        {"pages", "replace", "FILE", "2", few},
        {"pages", "delete", "FILE", "3"},
        {"pages", "move", "FILE", "5", "1"},
        {"pages", "add", "FILE", small, "--at", "2"}}},
      {"edited.cur",
       {{"convert", photo, "--sizes", "32,48", "--hotspot", "10,20", "FILE"},
        {"pages", "add", "FILE", small, "--hotspot", "3,4"},
        {"pages", "move", "FILE", "3", "1"}}},
  };
  const std::string script = std::string(BMPF_SOURCE_DIR) + "/tests/host/icon_peers.py";
  std::filesystem::create_directories(dir / "work");
  for (const Made& m : made) {
    const std::string file = dir / m.name;
    for (std::vector<std::string> args : m.commands) {
      for (std::string& a : args)
        if (a == "FILE") a = file;
      const hosttest::RunResult r = RunBmpf(args);
      ASSERT_EQ(r.status, 0) << m.name << ": " << r.err;
    }
    const hosttest::RunResult listed = RunBmpf({"pages", "--json", file});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::ofstream(dir / (std::string(m.name) + ".json")) << listed.out;
    const std::string back = dir / (std::string(m.name) + "-back");
    ASSERT_EQ(RunBmpf({"convert", file, back + ".png", "--all-pages"}).status, 0) << m.name;
    const std::string command = python + " '" + script + "' '" + file + "' '" + dir / (std::string(m.name) + ".json") +
                                "' '" + back + "' '" + (dir / "work") + "' > '" + dir / "peers.txt" + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream report(dir / "peers.txt");
    const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << text;
  }
#endif
}

}  // namespace
