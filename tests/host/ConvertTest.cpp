// One file's conversion: the formats by name, the depth a save takes when none is asked for,
// PNG sources, and which file a failure is laid at.
#include "Convert.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "Pages.h"
#include "Path.h"
#include "interface/CodeNames.h"
#include "interface/Codes.h"
#include "support/FileBuilders.h"
#include "support/FileBytes.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/host/HostFixtures.h"

namespace {

using hosttest::Sample;
using hosttest::TheFilter;

TEST(SaveTargets, EveryNameHasItsFormatAndExtension) {
  struct Want {
    const char* name;
    std::int32_t format;
    const char* extension;
  } wants[] = {{"png", 0, ".png"},          {"bmp", FMT_BMP, ".bmp"},         {"bmp-rle", FMT_BMP_RLE, ".bmp"},
               {"os2", FMT_OS2, ".bmp"},    {"os2-core", FMT_OS2_CORE, ".bmp"}, {"ico", FMT_ICO, ".ico"},
               {"ico-png", FMT_ICO_PNG, ".ico"}, {"cur", FMT_CUR, ".cur"}};
  for (const Want& w : wants) {
    const host::SaveTarget* t = host::FindSaveTarget(w.name);
    ASSERT_NE(t, nullptr) << w.name;
    EXPECT_EQ(t->format, w.format) << w.name;
    EXPECT_STREQ(t->extension, w.extension) << w.name;
  }
  for (const char* unknown : {"", "BMP", "tiff", "ico-"}) EXPECT_EQ(host::FindSaveTarget(unknown), nullptr) << unknown;
}

// Every list of the format names that users read (the help texts, the README, the Python
// module) names each format of the one table.
TEST(SaveTargets, EveryListingNamesEveryFormat) {
  struct Listing {
    const char* file;
    const char* marker;  // the listing starts on the first line holding this, and takes two lines
    bool png;            // whether it names png too
  } listings[] = {{"host/cli/Convert.cpp", "--format NAME what", false},
                  {"host/cli/Batch.cpp", "--to NAME      ", true},
                  {"README.md", "--format bmp|", false},
                  {"python/bmpf/__init__.py", "FORMATS = (", true}};
  for (const Listing& l : listings) {
    const std::vector<std::uint8_t> bytes = testsupport::ReadFileBytes(std::string(BMPF_SOURCE_DIR) + "/" + l.file);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find(l.marker);
    ASSERT_NE(at, std::string::npos) << l.file;
    const std::size_t end = text.find('\n', text.find('\n', at) + 1);
    const std::string listing = text.substr(at, end - at);
    for (const std::string_view name : host::SaveTargetNames()) {
      if (name == "png" && !l.png) continue;
      // Each name stands alone: not as the start of a longer one (bmp in bmp-rle).
      bool found = false;
      for (std::size_t p = listing.find(name); p != std::string::npos && !found; p = listing.find(name, p + 1)) {
        const char before = p == 0 ? ' ' : listing[p - 1], after = p + name.size() < listing.size() ? listing[p + name.size()] : ' ';
        found = !std::isalnum(static_cast<unsigned char>(before)) && before != '-' &&
                !std::isalnum(static_cast<unsigned char>(after)) && after != '-';
      }
      EXPECT_TRUE(found) << l.file << " does not name " << name << " in: " << listing;
    }
  }
}

// Plain bitmaps take every depth; the other forms 1, 4, 8 and 24 (PNG icon pages 32 too).
TEST(SaveTargets, DefaultDepthIsTheSourcesWhenTheFormatTakesIt) {
  for (std::int32_t bits : {1, 4, 8, 16, 24, 32}) EXPECT_EQ(host::DefaultSaveDepth(FMT_BMP, bits), bits);
  for (std::int32_t format : {FMT_BMP_RLE, FMT_OS2, FMT_OS2_CORE, FMT_ICO, FMT_CUR, FMT_ICO_PNG}) {
    for (std::int32_t bits : {1, 4, 8, 24}) EXPECT_EQ(host::DefaultSaveDepth(format, bits), bits) << format;
    EXPECT_EQ(host::DefaultSaveDepth(format, 16), 24) << format;
    EXPECT_EQ(host::DefaultSaveDepth(format, 32), format == FMT_ICO_PNG ? 32 : 24) << format;
  }
}

// A bitmap to PNG and back through a PNG source to a bitmap, and failures laid at the file
// that caused them: a load at the input, a save or a PNG write at the output.
TEST(ConvertFile, ConvertsAndNamesTheFileThatFailed) {
  testsupport::TempDir dir("bmpf-convert");
  const std::string png = dir / "a.png", bmp = dir / "b.bmp";
  host::ConversionResult r = host::ConvertFile(TheFilter(), Sample("pal8.bmp"), png, {});
  ASSERT_EQ(r.code, SUCCESS) << r.words;
  host::ConversionSettings toBmp;
  toBmp.format = FMT_BMP;
  r = host::ConvertFile(TheFilter(), png, bmp, toBmp);
  ASSERT_EQ(r.code, SUCCESS) << r.words;
  host::PageInfo info;
  ASSERT_EQ(host::Describe(TheFilter(), bmp, 1, &info), SUCCESS);
  EXPECT_EQ(info.bitsPerPixel, 32);  // a PNG source is 32-bit, and plain bitmaps take that

  const std::string text = dir / "text.bmp";
  std::FILE* f = host::Path(text).Open("wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a bitmap at all", f);
  std::fclose(f);
  r = host::ConvertFile(TheFilter(), text, png, {});
  EXPECT_EQ(r.code, ERR_FORMAT);
  EXPECT_EQ(r.file, text);
  EXPECT_EQ(r.words, codes::ResultText(ERR_FORMAT));
  EXPECT_TRUE(r.resultWords);

  host::ConversionSettings badDepth = toBmp;
  badDepth.format = FMT_ICO;
  badDepth.bits = 16;
  r = host::ConvertFile(TheFilter(), Sample("pal8.bmp"), dir / "c.ico", badDepth);
  EXPECT_NE(r.code, SUCCESS);
  EXPECT_EQ(r.file, dir / "c.ico");

  const std::string nowhere = dir / "no folder/x.png";
  r = host::ConvertFile(TheFilter(), Sample("pal8.bmp"), nowhere, {});
  EXPECT_EQ(r.code, ERR_WRITE);
  EXPECT_EQ(r.file, nowhere);
  EXPECT_FALSE(r.resultWords);
  EXPECT_EQ(r.words, "cannot create the file: no such file or directory");
}

// An opaque picture of far more colours than a palette holds reaches the quantizer with the
// dithering asked for, on each path a palette save takes: a bitmap file, and a new icon page.
TEST(ConvertFile, DitherReachesTheQuantizerOfOpaquePictures) {
  testsupport::TempDir dir("bmpf-dither");
  constexpr std::int32_t kSide = 64;
  testsupport::Bytes rows;
  for (std::int32_t y = 0; y < kSide; ++y) {
    for (std::int32_t x = 0; x < kSide; ++x) {
      rows.push_back(static_cast<std::uint8_t>(x * 4));
      rows.push_back(static_cast<std::uint8_t>(y * 4));
      rows.push_back(static_cast<std::uint8_t>((x + y) * 2));
    }
  }
  const std::string source = dir / "grad.bmp";
  testsupport::WriteFileBytes(source, testsupport::BmpBuilder(kSide, kSide, 24).Pixels(rows).Build());

  for (const std::int32_t bits : {4, 8}) {
    std::vector<std::uint8_t> bitmaps[2], icons[2];
    for (const std::int32_t dither : {0, 100}) {
      const int i = dither ? 1 : 0;
      const std::string name = std::to_string(bits) + "-" + std::to_string(dither);
      host::ConversionSettings settings;
      settings.format = FMT_BMP;
      settings.bits = bits;
      settings.rgba.ditherPercent = dither;
      const host::ConversionResult r = host::ConvertFile(TheFilter(), source, dir / (name + ".bmp"), settings);
      ASSERT_EQ(r.code, SUCCESS) << r.words;
      bitmaps[i] = testsupport::ReadFileBytes(dir / (name + ".bmp"));

      host::PageEdit edit;
      edit.bits = bits;
      edit.ditherPercent = dither;
      const host::PageEditResult added = host::EditPageFromImage(TheFilter(), dir / (name + ".ico"), source, edit);
      ASSERT_EQ(added.code, SUCCESS) << added.words;
      icons[i] = testsupport::ReadFileBytes(dir / (name + ".ico"));
    }
    EXPECT_NE(bitmaps[0], bitmaps[1]) << bits << " bits";
    EXPECT_NE(icons[0], icons[1]) << bits << " bits";
  }
}

}  // namespace
