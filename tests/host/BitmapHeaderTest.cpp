// Bitmaps whose depth and compression the filter does not decode are refused by name before any
// pixels are asked for, and still described; 32-bit bitmaps keep an alpha channel they have; the
// BMP Suite's good and questionable files give the suite's picture or a refusal naming the reason.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Png.h"
#include "bmpf.h"
#include "support/FileBuilders.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

namespace {

namespace fs = std::filesystem;
using testsupport::BmpBuilder;

// A PNG file bmpf wrote, as RGBA.
bool ReadPng(const std::string& path, std::int32_t* width, std::int32_t* height, std::vector<std::uint8_t>* rgba) {
  const std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(path);
  host::PngHeader h;
  if (!host::ReadPngHeader(bytes.data(), bytes.size(), &h)) return false;
  *width = static_cast<std::int32_t>(h.width);
  *height = static_cast<std::int32_t>(h.height);
  rgba->assign(std::size_t{h.width} * h.height * 4, 0);
  if (!host::DecodePngBgra(bytes.data(), bytes.size(), rgba->data(), std::size_t{h.width} * 4)) return false;
  for (std::size_t i = 0; i < rgba->size(); i += 4) std::swap((*rgba)[i], (*rgba)[i + 2]);
  return true;
}

// Layouts the filter describes (or not) but does not decode: the command and the C API refuse
// the load with the same words, and `bmpf info` describes what it can, naming the compression.
TEST(BitmapLayouts, UndecodedPairsAreRefusedByNameEverywhere) {
  struct Case {
    const char* name;
    BmpBuilder file;
    const char* words;        // of the refusal
    const char* compression;  // bmpf info's, "" when the filter does not describe the file
  };
  const std::vector<Case> cases = {
      {"RLE8 at 4 bits", BmpBuilder(8, 2, 4).Compression(1).Pixels(testsupport::Bytes(8, 0)),
       "compression 1 (RLE8) at 4 bits is not supported", "rle8"},
      {"RLE4 at 8 bits", BmpBuilder(8, 2, 8).Compression(2).Pixels(testsupport::Bytes(8, 0)),
       "compression 2 (RLE4) at 8 bits is not supported", "rle4"},
      {"bit fields at 24 bits", BmpBuilder(4, 2, 24).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF),
       "compression 3 (bitfields or OS/2 Huffman 1D) at 24 bits is not supported", "bitfields"},
      {"OS/2 Huffman 1D", BmpBuilder(8, 2, 1).HeaderSize(64).Compression(3),
       "compression 3 (bitfields or OS/2 Huffman 1D) at 1 bit is not supported", "huffman1d"},
      {"OS/2 RLE24", BmpBuilder(4, 2, 24).HeaderSize(64).Compression(4).Pixels(testsupport::Bytes(8, 0)),
       "compression 4 (JPEG or OS/2 RLE24) at 24 bits is not supported", "rle24"},
      {"JPEG data", BmpBuilder(4, 2, 24).Compression(4), "compression 4 (JPEG or OS/2 RLE24) at 24 bits is not supported",
       "jpeg"},
      {"code 9", BmpBuilder(4, 2, 8).Compression(9), "compression 9 (unknown) at 8 bits is not supported", "unknown"},
      {"32-bit scattered masks", BmpBuilder(2, 1, 32).Compression(3).Masks(0xF0F00000, 0xFF00, 0xFF),
       "32-bit bitfields with masks 0xF0F00000/0xFF00/0xFF are not supported", "bitfields"},
      {"16-bit scattered alpha mask",
       BmpBuilder(2, 1, 16).HeaderSize(124).Compression(3).Masks(0x7C00, 0x3E0, 0x1F, 0x8001),
       "16-bit bitfields with masks 0x7C00/0x3E0/0x1F/0x8001 are not supported", "bitfields"},
      {"2 bits", BmpBuilder(8, 2, 2).Palette({0, 0xFFFFFF, 0xFF, 0xFF00}), "2 bits per pixel are not supported", ""},
  };
  testsupport::TempDir dir("bmpf-layouts");
  bmpf_context* ctx = bmpf_context_new(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir / "in.bmp", out = dir / "out.png";
    testsupport::WriteFileBytes(in, c.file.Build());
    const hosttest::RunResult r = hosttest::RunBmpf({"convert", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bmpf: " + in + ": " + c.words + "\n");
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(bmpf_load_rgba(ctx, in.c_str(), 1, nullptr, 0, 0), BMPF_ERR_UNSUPPORTED);
    EXPECT_EQ(std::string(bmpf_last_error(ctx)), in + ": " + c.words + " (BMPF_ERR_UNSUPPORTED -1002)");
    if (*c.compression) {
      const hosttest::RunResult info = hosttest::RunBmpf({"info", "--json", in});
      ASSERT_EQ(info.status, 0) << info.err;
      EXPECT_EQ(nlohmann::json::parse(info.out).at(0)["compression"], c.compression);
    }
  }
  bmpf_context_free(ctx);
}

// The fourth bytes of a 32-bit bitmap are alpha when they are not all 0, or when the header's
// alpha mask says so; all 0 without an alpha mask is the common padding: opaque.
TEST(BitmapLayouts, ThirtyTwoBitBitmapsKeepTheirAlpha) {
  const auto rows = [](std::uint8_t alpha0, std::uint8_t alpha1) {
    return testsupport::Bytes{10, 20, 30, alpha0, 40, 50, 60, alpha1};  // one row of two pixels
  };
  struct Case {
    const char* name;
    BmpBuilder file;
    std::uint8_t alpha0, alpha1;  // of the picture
  };
  const std::vector<Case> cases = {
      {"padding bytes all 0", BmpBuilder(2, 1, 32).Pixels(rows(0, 0)), 255, 255},
      {"alpha bytes", BmpBuilder(2, 1, 32).Pixels(rows(0, 128)), 0, 128},
      {"bit fields with alpha bytes", BmpBuilder(2, 1, 32).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF).Pixels(rows(7, 255)),
       7, 255},
      {"an alpha mask over bytes all 0",
       BmpBuilder(2, 1, 32).HeaderSize(124).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000).Pixels(rows(0, 0)), 0,
       0},
      // Rows without bit fields whose header still names an alpha mask: a field narrower than the
      // fourth byte is that byte's alpha, scaled (one bit: 0 or 255); the whole byte is as above.
      {"a 1-bit alpha mask beside plain rows",
       BmpBuilder(2, 1, 32).HeaderSize(124).Masks(0xFF0000, 0xFF00, 0xFF, 0x80000000).Pixels(rows(0x80, 0x7F)), 255, 0},
      {"a 4-bit alpha mask beside plain rows",
       BmpBuilder(2, 1, 32).HeaderSize(124).Masks(0xFF0000, 0xFF00, 0xFF, 0x0F000000).Pixels(rows(0xF5, 0x03)), 85, 51},
      {"a whole-byte alpha mask beside plain rows",
       BmpBuilder(2, 1, 32).HeaderSize(124).Masks(0xFF0000, 0xFF00, 0xFF, 0xFF000000).Pixels(rows(0, 128)), 0, 128},
  };
  testsupport::TempDir dir("bmpf-alpha");
  bmpf_context* ctx = bmpf_context_new(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir / "in.bmp", out = dir / "out.png";
    testsupport::WriteFileBytes(in, c.file.Build());
    const hosttest::RunResult r = hosttest::RunBmpf({"convert", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::int32_t w = 0, h = 0;
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(ReadPng(out, &w, &h, &png));
    ASSERT_EQ(png.size(), 8u);
    EXPECT_EQ(png[3], c.alpha0);
    EXPECT_EQ(png[7], c.alpha1);
    if (c.alpha1 != 0) {
      EXPECT_EQ(png[4], 60);  // red from the third byte, whatever the alpha
    }
    std::uint8_t rgba[8] = {};
    ASSERT_EQ(bmpf_load_rgba(ctx, in.c_str(), 1, rgba, 8, sizeof rgba), BMPF_OK) << bmpf_last_error(ctx);
    EXPECT_EQ(rgba[3], c.alpha0);
    EXPECT_EQ(rgba[7], c.alpha1);
  }
  bmpf_context_free(ctx);
}

// The suite's own renderings of each file (alternatives separated by commas).
std::map<std::string, std::vector<std::string>> SuiteReferences() {
  std::map<std::string, std::vector<std::string>> out;
  std::ifstream in(hosttest::CorpusPath("bmpsuite/ref/REFMAP.tsv"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream fields(line);
    std::string file, refs, item;
    std::getline(fields, file, '\t');
    std::getline(fields, refs, '\t');
    std::stringstream list(refs);
    while (std::getline(list, item, ',')) out[file].push_back(item);
  }
  return out;
}

// Equal but for rounding: channels of fewer than 8 bits widen by rounding here and by bit
// replication in the suite's renderings, at most 1 apart; fully transparent pixels are equal.
bool SamePicture(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); i += 4) {
    if (a[i + 3] == 0 && b[i + 3] == 0) continue;
    for (std::size_t k = 0; k < 4; ++k)
      if (std::abs(int{a[i + k]} - int{b[i + k]}) > 1) return false;
  }
  return true;
}

TEST(BitmapLayouts, SuiteFilesGiveTheirPictureOrARefusalThatSaysWhy) {
  if (const std::string missing = hosttest::CorpusMissing(); !missing.empty()) GTEST_SKIP() << missing;
  // Pictures that are right and still not the rendering.
  const std::map<std::string, std::string> kOtherPicture = {
      {"q/rgb24prof2.bmp", "the linked colour profile is not applied (nor by Pillow or ImageMagick)"},
  };
  // Files refused, and the reason each refusal names.
  const std::map<std::string, std::string> kRefused = {
      {"q/pal1huffmsb.bmp", "compression 3 (bitfields or OS/2 Huffman 1D) at 1 bit is not supported"},
      {"q/rgb24rle24.bmp", "compression 4 (JPEG or OS/2 RLE24) at 24 bits is not supported"},
      {"q/rgb24jpeg.bmp", "compression 4 (JPEG or OS/2 RLE24) is not supported"},
      {"q/rgb24png.bmp", "compression 5 (PNG) is not supported"},
      {"q/pal2.bmp", "2 bits per pixel are not supported"},
      {"q/pal2color.bmp", "2 bits per pixel are not supported"},
      {"q/rgba64.bmp", "64 bits per pixel are not supported"},
  };
  const std::map<std::string, std::vector<std::string>> refs = SuiteReferences();
  testsupport::TempDir dir("bmpf-suite");
  int pictures = 0, refusals = 0;
  for (const char* folder : {"g", "q"}) {
    for (const auto& e : fs::directory_iterator(hosttest::CorpusPath(std::string("bmpsuite/") + folder))) {
      const std::string key = std::string(folder) + "/" + e.path().filename().string();
      SCOPED_TRACE(key);
      const std::string out = dir / "out.png";
      fs::remove(out);
      const hosttest::RunResult r = hosttest::RunBmpf({"convert", e.path().string(), out});
      if (const auto refused = kRefused.find(key); refused != kRefused.end()) {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "bmpf: " + e.path().string() + ": " + refused->second + "\n");
        ++refusals;
        continue;
      }
      ASSERT_EQ(r.status, 0) << r.err;
      std::int32_t w = 0, h = 0;
      std::vector<std::uint8_t> got;
      ASSERT_TRUE(ReadPng(out, &w, &h, &got));
      const auto ref = refs.find(key);
      ASSERT_NE(ref, refs.end()) << "no rendering listed";
      bool same = false;
      for (const std::string& name : ref->second) {
        std::int32_t rw = 0, rh = 0;
        std::vector<std::uint8_t> want;
        if (name.size() > 4 && name.substr(name.size() - 4) == ".png" &&
            ReadPng(hosttest::CorpusPath("bmpsuite/ref/" + name), &rw, &rh, &want))
          same = same || (rw == w && rh == h && SamePicture(got, want));
      }
      if (kOtherPicture.count(key))
        EXPECT_FALSE(same) << "now the rendering: drop it from the list";
      else
        EXPECT_TRUE(same) << "exit 0 with another picture than the suite's";
      ++pictures;
    }
  }
  EXPECT_EQ(refusals, static_cast<int>(kRefused.size()));
  std::cout << "[ suite    ] " << pictures << " pictures, " << refusals << " refusals\n";
}

}  // namespace
