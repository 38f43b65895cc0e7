// One file's conversion: the formats by name, the depth a save takes when none is asked for,
// PNG sources, and which file a failure is laid at.
#include "host/lib/Convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/lib/files/Path.h"
#include "interface/CodeNames.h"
#include "interface/Codes.h"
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

}  // namespace
