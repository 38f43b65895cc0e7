// One file's conversion: the formats by name, the depth a save takes when none is asked for,
// PNG sources, and which file a failure is laid at.
#include "Convert.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "Load.h"
#include "Pages.h"
#include "Png.h"
#include "PngImage.h"
#include "RgbaSave.h"
#include "Stream.h"
#include "Path.h"
#include "ZelcoreDiag.h"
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
  EXPECT_EQ(info.bitsPerPixel, 8);  // a palette bitmap, through a palette PNG, is 8 bits again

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
  // As a bitmap output's: the code shown after the system's reason.
  EXPECT_EQ(r.code, ERR_CREATE);
  EXPECT_EQ(r.file, nowhere);
  EXPECT_TRUE(r.resultWords);
  EXPECT_EQ(r.words, "cannot create the file: no such file or directory");
  const host::ConversionResult toFolderless = host::ConvertFile(TheFilter(), Sample("pal8.bmp"), dir / "no folder/x.bmp", toBmp);
  EXPECT_EQ(toFolderless.code, ERR_CREATE);
  EXPECT_TRUE(toFolderless.resultWords);
  EXPECT_EQ(toFolderless.words, r.words);
}

// A PNG output whose file cannot be created is ERR_CREATE with the writer's reason on every
// path that writes one: a palette picture and an RGBA picture converted whole, a bitmap
// converted in bands, and a program's RGBA picture saved. A failed write after that is ERR_WRITE.
TEST(ConvertFile, APngThatCannotBeCreatedIsErrCreateOnEveryPath) {
  testsupport::TempDir dir("bmpf-convert-png-create");
  const std::string nowhere = dir / "no folder/x.png";
  const std::string words = "cannot create the file: no such file or directory";
  host::ConversionSettings streamed;
  streamed.streamAbove = 0;
  const struct {
    const char* sample;
    bool inBands;
  } conversions[] = {{"pal8.bmp", false}, {"rgb24.bmp", false}, {"pal8.bmp", true}, {"rgb24.bmp", true}};
  for (const auto& c : conversions) {
    SCOPED_TRACE(testing::Message() << c.sample << (c.inBands ? " in bands" : " whole"));
    host::ConversionResult r;
    if (c.inBands)
      ASSERT_TRUE(host::ConvertStreamed(TheFilter(), Sample(c.sample), nowhere, streamed, &r));
    else
      r = host::ConvertFile(TheFilter(), Sample(c.sample), nowhere, {});
    EXPECT_EQ(r.code, ERR_CREATE);
    EXPECT_EQ(r.file, nowhere);
    EXPECT_EQ(r.words, words);
  }
  const std::vector<std::uint8_t> pixels(4 * 3 * 2, 200);
  const host::RgbaView view{pixels.data(), 3, 2, 12};
  std::string why;
  EXPECT_EQ(host::SaveRgba(TheFilter(), view, nowhere, 0, 0, {}, &why), ERR_CREATE);
  EXPECT_EQ(why, words);
  for (const char* other : {"cannot write the file: no space left on device", "", "the rows ended early"})
    EXPECT_EQ(host::PngWriteCode(other), ERR_WRITE) << other;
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

namespace palettepng {

void Put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<std::uint8_t>(v >> s));
}

void Chunk(std::vector<std::uint8_t>* out, const char* type, const std::vector<std::uint8_t>& data) {
  Put32(out, static_cast<std::uint32_t>(data.size()));
  std::vector<std::uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out->insert(out->end(), body.begin(), body.end());
  Put32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// A palette PNG of 3 x 2 pixels: indices (one a pixel, packed at `depth` bits), the entries
// red, green, blue, and tRNS alphas when given.
std::vector<std::uint8_t> Build(int depth, const std::vector<std::uint8_t>& indices, const std::vector<std::uint8_t>& alphas) {
  const std::uint32_t width = 3, height = 2;
  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> ihdr;
  Put32(&ihdr, width);
  Put32(&ihdr, height);
  ihdr.insert(ihdr.end(), {static_cast<std::uint8_t>(depth), 3, 0, 0, 0});
  Chunk(&png, "IHDR", ihdr);
  Chunk(&png, "PLTE", {255, 0, 0, 0, 255, 0, 0, 0, 255});
  if (!alphas.empty()) Chunk(&png, "tRNS", alphas);
  std::vector<std::uint8_t> raw;
  const std::size_t rowBytes = (width * static_cast<std::uint32_t>(depth) + 7) / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    std::vector<std::uint8_t> row(rowBytes, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t bit = x * static_cast<std::size_t>(depth);
      row[bit / 8] |= static_cast<std::uint8_t>(indices[y * width + x] << (8 - depth - bit % 8));
    }
    raw.insert(raw.end(), row.begin(), row.end());
  }
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> z(size);
  EXPECT_EQ(compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  z.resize(size);
  Chunk(&png, "IDAT", z);
  Chunk(&png, "IEND", {});
  return png;
}

}  // namespace palettepng

// A palette PNG of opaque entries becomes an 8-bit bitmap of its own palette and indices,
// whatever its index depth; a transparent entry makes it 32 bits with alpha, and a depth asked
// for is kept.
TEST(ConvertFile, PalettePngKeepsItsPaletteInABitmap) {
  testsupport::TempDir dir("bmpf-convert");
  const std::vector<std::uint8_t> indices = {0, 1, 2, 2, 1, 0};
  struct Case {
    const char* name;
    int depth;
    std::vector<std::uint8_t> alphas;
    std::int32_t bits;  // asked for; 0 none
    std::int32_t want;
  } cases[] = {{"8-bit", 8, {}, 0, 8},           {"2-bit", 2, {}, 0, 8},          {"4-bit", 4, {}, 8, 8},
               {"opaque tRNS", 8, {255, 255}, 0, 8}, {"transparent entry", 8, {255, 0}, 0, 32},
               {"24 asked", 8, {}, 24, 24}};
  for (const Case& c : cases) {
    const std::string png = dir / "p.png", bmp = dir / "p.bmp";
    testsupport::WriteFileBytes(png, palettepng::Build(c.depth, indices, c.alphas));
    host::ConversionSettings settings;
    settings.format = FMT_BMP;
    settings.bits = c.bits;
    const host::ConversionResult r = host::ConvertFile(TheFilter(), png, bmp, settings);
    ASSERT_EQ(r.code, SUCCESS) << c.name << ": " << r.words;
    host::PageInfo info;
    ASSERT_EQ(host::Describe(TheFilter(), bmp, 1, &info), SUCCESS);
    EXPECT_EQ(info.bitsPerPixel, c.want) << c.name;
    if (c.want != 8) continue;
    const std::vector<std::uint8_t> file = testsupport::ReadFileBytes(bmp);
    ASSERT_GE(file.size(), 54u + 12 + 8) << c.name;
    // The PNG's entries first, in its order.
    const std::vector<std::uint8_t> palette(file.begin() + 54, file.begin() + 66);
    EXPECT_EQ(palette, (std::vector<std::uint8_t>{0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0})) << c.name;
    // Bottom-up rows of 4 bytes: the PNG's second row first.
    const std::size_t at = file[10] | std::size_t{file[11]} << 8;
    ASSERT_LE(at + 8, file.size()) << c.name;
    const std::vector<std::uint8_t> rows(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 8));
    EXPECT_EQ(rows, (std::vector<std::uint8_t>{2, 1, 0, 0, 0, 1, 2, 0})) << c.name;
  }
}

// A palette bitmap becomes a palette PNG that shows the same pixels: the entries the pixels
// use, at the least depth that holds them (the bitmap's own when it needs them all), an index
// past the bitmap's palette black as the bitmap shows it.
TEST(ConvertFile, PaletteBitmapBecomesAPalettePng) {
  testsupport::TempDir dir("bmpf-convert");
  const auto rows = [](int bits, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& indices) {
    testsupport::Bytes data(testsupport::StrideOf(bits, width) * static_cast<std::size_t>(height), 0);
    for (std::int32_t y = 0; y < height; ++y)
      for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
        const std::uint8_t v = indices[static_cast<std::size_t>(y * width + x) % indices.size()];
        data[static_cast<std::size_t>(y) * testsupport::StrideOf(bits, width) + bit / 8] |=
            static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
      }
    return data;
  };
  struct Case {
    const char* name;
    std::uint16_t bits;
    std::uint32_t clrUsed;
    std::vector<std::uint8_t> indices;  // repeated over the pixels
    int wantDepth;
  } cases[] = {{"1-bit", 1, 0, {0, 1, 1}, 1},
               {"4-bit, all used", 4, 0, {0, 3, 5, 7, 9, 11, 13, 15, 1, 2, 4, 6, 8, 10, 12, 14}, 4},
               {"4-bit, three used", 4, 0, {2, 9, 15}, 2},
               {"8-bit, two used", 8, 0, {7, 200}, 1},
               {"8-bit, twenty used", 8, 0, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140,
                                             150, 160, 170, 180, 190}, 8},
               {"index past the palette", 4, 2, {0, 1, 5}, 2}};
  for (const Case& c : cases) {
    const std::int32_t width = 13, height = 5;
    const std::string bmp = dir / "p.bmp", png = dir / "p.png";
    testsupport::WriteFileBytes(
        bmp, testsupport::BmpBuilder(width, height, c.bits).ClrUsed(c.clrUsed).Pixels(rows(c.bits, width, height, c.indices)).Build());
    const host::ConversionResult r = host::ConvertFile(TheFilter(), bmp, png, {});
    ASSERT_EQ(r.code, SUCCESS) << c.name << ": " << r.words;
    const std::vector<std::uint8_t> file = testsupport::ReadFileBytes(png);
    ASSERT_GT(file.size(), 26u) << c.name;
    EXPECT_EQ(file[25], 3) << c.name;  // colour type: palette
    EXPECT_EQ(file[24], c.wantDepth) << c.name;
    host::PngImage decoded;
    ASSERT_EQ(host::DecodePngFile(host::Path(png), &decoded), SUCCESS) << c.name;
    host::LoadedPage loaded;
    ASSERT_EQ(host::LoadImageFile(TheFilter(), host::Path(bmp), 1, &loaded), SUCCESS) << c.name;
    host::RgbaImage shown;
    ASSERT_EQ(host::PageToRgba(loaded, &shown), SUCCESS) << c.name;
    ASSERT_EQ(decoded.bgra.size(), shown.pixels.size()) << c.name;
    for (std::size_t i = 0; i < shown.pixels.size(); i += 4) {
      const std::uint8_t bgra[4] = {shown.pixels[i + 2], shown.pixels[i + 1], shown.pixels[i], shown.pixels[i + 3]};
      ASSERT_TRUE(std::equal(bgra, bgra + 4, decoded.bgra.begin() + static_cast<std::ptrdiff_t>(i))) << c.name << " pixel " << i / 4;
    }
  }
}

namespace {

// A load looks at its file (the description, an icon's directory entry, a bitmap's header) through
// one open of it, beside the filter's own open for the pixels: two opens through the kernel for
// any page, however much is looked at first, and the same picture as ever.
TEST(LoadImageFile, OpensTheFileTwiceForAnyPage) {
  testsupport::TempDir dir("bmpf-load-opens");
  const std::string bmp = dir / "a.bmp", ico = dir / "a.ico";
  testsupport::WriteFileBytes(bmp, testsupport::BmpBuilder(7, 3, 24).Build());
  testsupport::WriteFileBytes(ico, testsupport::IconBuilder()
                                       .Add(testsupport::IconPage::Bitmap(16, 16, 8))
                                       .Add(testsupport::IconPage::Png(testsupport::MinimalPng(20, 20)))
                                       .Build());
  struct Case {
    std::string path;
    std::int32_t page, width;
  };
  for (const Case& c : {Case{bmp, 1, 7}, Case{ico, 1, 16}, Case{ico, 2, 20}}) {
    zcDiagResetCalls();
    host::LoadedPage loaded;
    ASSERT_EQ(host::LoadImageFile(TheFilter(), host::Path(c.path), c.page, &loaded), SUCCESS) << c.path;
    EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEOPEN), 2) << c.path << " page " << c.page;
    host::RgbaImage shown;
    ASSERT_EQ(host::PageToRgba(loaded, &shown), SUCCESS);
    EXPECT_EQ(shown.width, c.width);
  }
}

}  // namespace
