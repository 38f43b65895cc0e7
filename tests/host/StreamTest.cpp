// Conversions in bands: a bitmap file converted through the scratch file gives what the whole
// conversion gives (the same bitmap bytes, the same PNG pixels, palette and colour type), warns
// and refuses as it does when the data ends early, and leaves nothing behind when it fails.
#include "Stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Convert.h"
#include "PngImage.h"
#include "interface/Codes.h"
#include "support/FileBuilders.h"
#include "support/FileBytes.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"
#include "tests/host/HostFixtures.h"
#include "tests/host/PngFixtures.h"

namespace {

using hosttest::TheFilter;
using testsupport::Bytes;

// A conversion that must stream, however small the picture.
host::ConversionSettings Streamed(std::int32_t format = 0) {
  host::ConversionSettings s;
  s.format = format;
  s.streamAbove = 0;
  return s;
}

host::ConversionSettings Whole(std::int32_t format = 0) {
  host::ConversionSettings s;
  s.format = format;
  s.streamAbove = UINT64_MAX;
  return s;
}

// The PNG's header and palette chunks (everything before the image data) and its pixels.
struct PngFacts {
  Bytes head;
  Bytes bgra;
};

PngFacts FactsOf(const std::string& png) {
  const Bytes file = testsupport::ReadFileBytes(png);
  PngFacts facts;
  std::size_t at = 8;
  while (at + 8 <= file.size() && std::memcmp(&file[at + 4], "IDAT", 4) != 0)
    at += 12 + (std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 | std::size_t{file[at + 2]} << 8 | file[at + 3]);
  facts.head.assign(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(std::min(at, file.size())));
  host::PngImage decoded;
  EXPECT_EQ(host::DecodePngFile(host::Path(png), &decoded), SUCCESS) << png;
  facts.bgra = std::move(decoded.bgra);
  return facts;
}

// Rows of palette indices repeated from `indices`, packed at `bits`.
Bytes IndexRows(int bits, std::int32_t width, std::int32_t height, const std::vector<std::uint8_t>& indices) {
  const std::size_t stride = testsupport::StrideOf(bits, width);
  Bytes data(stride * static_cast<std::size_t>(height), 0);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) {
      const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bits);
      const std::uint8_t v = indices[static_cast<std::size_t>(y * 7 + x) % indices.size()];
      data[static_cast<std::size_t>(y) * stride + bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
    }
  return data;
}

// True-colour rows other than the pattern's.
enum class Colours {
  kPattern,
  kNoise,            // a photograph's worth: every byte its own
  kNoiseInLastRow,   // three colours, then a last row (in the file's order, the first) of noise
  kHiddenUnderClear  // 32 bits: three opaque colours, and clear pixels of hundreds of colours
};

struct Case {
  const char* name;
  std::uint16_t bits;
  std::int32_t width, height;  // a negative height: top row first
  std::vector<std::uint8_t> indices;  // palette depths: the indices used (else pattern rows)
  bool x8 = false;                    // 32 bits: every fourth byte 0 (padding, not alpha)
  std::uint32_t headerSize = 40;
  std::int32_t rle = 0;               // run-length data of this depth, made by the filter's save
  Colours colours = Colours::kPattern;
  int colourType = -1;                // the PNG's colour type both ways, when it matters
};

Bytes TrueColourRows(const Case& c, std::int32_t rows) {
  const std::size_t stride = testsupport::StrideOf(c.bits, c.width), pixel = c.bits / 8u;
  Bytes data(stride * static_cast<std::size_t>(rows), 0);
  std::uint32_t seed = 12345;
  const auto next = [&] { return static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 23); };
  const std::uint8_t three[3][4] = {{10, 20, 30, 255}, {200, 100, 50, 255}, {0, 0, 255, 255}};
  for (std::int32_t y = 0; y < rows; ++y)
    for (std::int32_t x = 0; x < c.width; ++x) {
      std::uint8_t* px = data.data() + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * pixel;
      const bool noise = c.colours == Colours::kNoise || (c.colours == Colours::kNoiseInLastRow && y == 0);
      for (std::size_t k = 0; k < pixel; ++k) px[k] = noise ? next() : three[(x + y) % 3][k];
      if (c.colours == Colours::kHiddenUnderClear && x % 2 == 1) {
        px[0] = static_cast<std::uint8_t>(x), px[1] = static_cast<std::uint8_t>(y), px[2] = next(), px[3] = 0;
      }
    }
  return data;
}

Bytes SourceOf(const Case& c, const testsupport::TempDir& dir) {
  testsupport::BmpBuilder b(c.width, c.height, c.bits);
  b.HeaderSize(c.headerSize).Resolution(3780, 2835);
  const std::int32_t rows = c.height < 0 ? -c.height : c.height;
  if (!c.indices.empty()) b.Pixels(IndexRows(c.bits, c.width, rows, c.indices));
  if (c.colours != Colours::kPattern) b.Pixels(TrueColourRows(c, rows));
  if (c.x8) {
    Bytes data = testsupport::PatternRows(32, c.width, rows, 3);
    for (std::size_t i = 3; i < data.size(); i += 4) data[i] = 0;
    b.Pixels(std::move(data));
  }
  Bytes file = b.Build();
  if (!c.rle) return file;
  const std::string plain = dir / "plain.bmp", packed = dir / "packed.bmp";
  testsupport::WriteFileBytes(plain, file);
  host::ConversionSettings s = Whole(FMT_BMP_RLE);
  s.bits = c.rle;
  EXPECT_EQ(host::ConvertFile(TheFilter(), plain, packed, s).code, SUCCESS) << c.name;
  return testsupport::ReadFileBytes(packed);
}

TEST(StreamedConversion, GivesWhatTheWholeConversionGives) {
  const Case cases[] = {
      {"1-bit", 1, 77, 19, {0, 1, 1}},
      {"4-bit, three used (renumbered)", 4, 31, 9, {2, 9, 15}},
      {"4-bit, every entry", 4, 33, 8, {}},
      {"8-bit, two used", 8, 29, 7, {7, 200}},
      {"8-bit, top row first", 8, 41, -13, {}},
      {"8-bit, core header", 8, 17, 6, {}, false, 12},
      {"RLE8", 8, 45, 21, {1, 1, 1, 1, 9, 9, 40}, false, 40, 8},
      {"RLE4", 4, 45, 21, {3, 3, 3, 12}, false, 40, 4},
      {"16-bit", 16, 23, 11, {}},
      {"24-bit", 24, 37, 15, {}},
      {"24-bit, top row first", 24, 37, -15, {}},
      {"32-bit with alpha", 32, 19, 12, {}},
      {"32-bit, padding byte", 32, 19, 12, {}, true},
      // More rows than a band of the scratch file and of the PNG writer hold.
      {"24-bit, several bands", 24, 1700, 1400, {}},
      // The palette PNG of few colours, and where the count gives up.
      {"24-bit, pattern rows", 24, 37, 15, {}, false, 40, 0, Colours::kPattern, 3},
      {"24-bit photograph", 24, 53, 17, {}, false, 40, 0, Colours::kNoise, 2},
      {"24-bit, many colours in the last row", 24, 300, 9, {}, false, 40, 0, Colours::kNoiseInLastRow, 2},
      {"16-bit photograph", 16, 41, 9, {}, false, 40, 0, Colours::kNoise, 2},
      {"32-bit, hidden colours under clear pixels", 32, 301, 7, {}, false, 40, 0, Colours::kHiddenUnderClear, 3},
      {"32-bit photograph with alpha", 32, 29, 9, {}, false, 40, 0, Colours::kNoise, 6},
      {"32-bit, three colours, several bands", 32, 1500, 1500, {}, false, 40, 0, Colours::kNoiseInLastRow, -1},
  };
  testsupport::TempDir dir("bmpf-stream");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir / "in.bmp";
    testsupport::WriteFileBytes(input, SourceOf(c, dir));
    // To PNG.
    host::ConversionResult streamed;
    ASSERT_TRUE(host::ConvertStreamed(TheFilter(), input, dir / "s.png", Streamed(), &streamed));
    ASSERT_EQ(streamed.code, SUCCESS) << streamed.words;
    ASSERT_EQ(host::ConvertFile(TheFilter(), input, dir / "w.png", Whole()).code, SUCCESS);
    const PngFacts s = FactsOf(dir / "s.png"), w = FactsOf(dir / "w.png");
    // The same header, colour type, depth, palette and transparency either way: a picture of
    // at most 256 colours whose alpha is only 0 or 255 is a palette PNG, whatever its source.
    EXPECT_EQ(s.head, w.head);
    if (c.colourType >= 0) {
      ASSERT_GT(w.head.size(), 25u);
      EXPECT_EQ(w.head[25], c.colourType);
    }
    EXPECT_TRUE(s.bgra == w.bgra);
    // To bitmaps the save keeps the depth of.
    for (const std::int32_t format : {std::int32_t{FMT_BMP}, std::int32_t{FMT_OS2}}) {
      if (format == FMT_OS2 && (c.bits == 16 || c.bits == 32)) continue;
      ASSERT_TRUE(host::ConvertStreamed(TheFilter(), input, dir / "s.bmp", Streamed(format), &streamed));
      ASSERT_EQ(streamed.code, SUCCESS) << format << ": " << streamed.words;
      ASSERT_EQ(host::ConvertFile(TheFilter(), input, dir / "w.bmp", Whole(format)).code, SUCCESS) << format;
      EXPECT_EQ(testsupport::ReadFileBytes(dir / "s.bmp"), testsupport::ReadFileBytes(dir / "w.bmp")) << format;
    }
  }
}

TEST(StreamedConversion, TakesDepthsItNeedsNoWholePictureFor) {
  testsupport::TempDir dir("bmpf-stream");
  const std::string input = dir / "in.bmp";
  testsupport::WriteFileBytes(input, testsupport::BmpBuilder(53, 17, 8).Build());
  struct Want {
    std::int32_t format, bits;
    bool streams;
  } wants[] = {{FMT_BMP_RLE, 8, true},   // the palette kept, run-length coded row by row
               {FMT_BMP, 24, true},      // deeper: row by row
               {FMT_BMP, 32, true},
               {FMT_OS2_CORE, 24, true},
               {FMT_BMP, 4, false},      // fewer colours: the quantizer takes the whole picture
               {FMT_ICO, 0, false}};
  for (const Want& w : wants) {
    host::ConversionSettings s = Streamed(w.format);
    s.bits = w.bits;
    host::ConversionResult streamed;
    const bool did = host::ConvertStreamed(TheFilter(), input, dir / "s.bmp", s, &streamed);
    EXPECT_EQ(did, w.streams) << w.format << " at " << w.bits;
    if (!did) continue;
    ASSERT_EQ(streamed.code, SUCCESS) << streamed.words;
    s.streamAbove = UINT64_MAX;
    ASSERT_EQ(host::ConvertFile(TheFilter(), input, dir / "w.bmp", s).code, SUCCESS);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "s.bmp"), testsupport::ReadFileBytes(dir / "w.bmp")) << w.format;
  }
  // Below the size it streams from, a conversion is whole.
  host::ConversionSettings small;
  host::ConversionResult unused;
  EXPECT_FALSE(host::ConvertStreamed(TheFilter(), input, dir / "s.png", small, &unused));
}

// PNG files to bitmaps: opaque true colour, grey and palettes of opaque entries stream; a PNG
// with transparency is left to the whole conversion, which composites it or keeps its alpha.
TEST(StreamedConversion, PngToBitmapGivesTheWholeConversionsBytes) {
  const std::uint32_t w = 57, h = 23;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4), grey(std::size_t{w} * h), index(std::size_t{w} * h);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    rgba[4 * i] = static_cast<std::uint8_t>(i * 7);
    rgba[4 * i + 1] = static_cast<std::uint8_t>(i / w * 11);
    rgba[4 * i + 2] = static_cast<std::uint8_t>(i * 3 + 5);
    rgba[4 * i + 3] = 255;
    grey[i] = static_cast<std::uint8_t>(i * 5);
    index[i] = static_cast<std::uint8_t>(i % 5);
  }
  std::vector<std::uint8_t> soft = rgba;
  soft[4 * 100 + 3] = 128;
  const std::vector<std::uint8_t> colormap = {10, 20, 30, 255, 200, 0, 0, 255, 0, 200, 0, 255, 1, 2, 3, 255, 9, 9, 9, 255};
  struct PngCase {
    const char* name;
    std::vector<std::uint8_t> png;
    std::int32_t bits;
    bool streams;
  } cases[] = {
      {"RGB", hosttest::EncodePng(w, h, PNG_FORMAT_RGB, [&] {
         std::vector<std::uint8_t> rgb;
         for (std::size_t i = 0; i < rgba.size(); ++i)
           if (i % 4 != 3) rgb.push_back(rgba[i]);
         return rgb;
       }().data()), 0, true},
      {"RGBA, every pixel opaque", hosttest::EncodePng(w, h, PNG_FORMAT_RGBA, rgba.data()), 0, true},
      {"RGBA at 32 bits", hosttest::EncodePng(w, h, PNG_FORMAT_RGBA, rgba.data()), 32, true},
      {"grey", hosttest::EncodePng(w, h, PNG_FORMAT_GRAY, grey.data()), 0, true},
      {"palette, kept", hosttest::EncodePng(w, h, PNG_FORMAT_RGBA_COLORMAP, index.data(), colormap), 0, true},
      {"palette at 24 bits", hosttest::EncodePng(w, h, PNG_FORMAT_RGBA_COLORMAP, index.data(), colormap), 24, true},
      {"RGBA with transparency", hosttest::EncodePng(w, h, PNG_FORMAT_RGBA, soft.data()), 0, false},
      {"palette to 4 bits (quantized)", hosttest::EncodePng(w, h, PNG_FORMAT_RGBA_COLORMAP, index.data(), colormap), 4, false},
  };
  testsupport::TempDir dir("bmpf-stream");
  for (const PngCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir / "in.png";
    testsupport::WriteFileBytes(input, c.png);
    host::ConversionSettings s = Streamed(FMT_BMP);
    s.bits = c.bits;
    host::ConversionResult streamed;
    ASSERT_EQ(host::ConvertStreamed(TheFilter(), input, dir / "s.bmp", s, &streamed), c.streams);
    if (!c.streams) continue;
    ASSERT_EQ(streamed.code, SUCCESS) << streamed.words;
    s.streamAbove = UINT64_MAX;
    ASSERT_EQ(host::ConvertFile(TheFilter(), input, dir / "w.bmp", s).code, SUCCESS);
    EXPECT_EQ(testsupport::ReadFileBytes(dir / "s.bmp"), testsupport::ReadFileBytes(dir / "w.bmp"));
  }
}

// A page of an icon stored as PNG data: to PNG with its alpha, to a bitmap when it is opaque;
// a page with transparency to a bitmap is composited by the whole conversion.
TEST(StreamedConversion, IconPngPageGivesTheWholeConversionsPicture) {
  const std::uint32_t w = 45, h = 31;
  std::vector<std::uint8_t> opaque(std::size_t{w} * h * 4), soft;
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    opaque[4 * i] = static_cast<std::uint8_t>(i * 5);
    opaque[4 * i + 1] = static_cast<std::uint8_t>(i / w * 9);
    opaque[4 * i + 2] = static_cast<std::uint8_t>(i * 3 + 1);
    opaque[4 * i + 3] = 255;
  }
  soft = opaque;
  for (std::size_t i = 0; i < soft.size(); i += 4 * 7) soft[i + 3] = static_cast<std::uint8_t>(i % 3 ? 0 : 90);
  testsupport::TempDir dir("bmpf-stream");
  const std::string input = dir / "in.ico";
  // A bitmap page first, so that the PNG page is the second.
  testsupport::WriteFileBytes(input, testsupport::IconBuilder()
                                         .Add(testsupport::IconPage::Bitmap(16, 16, 8))
                                         .Add(testsupport::IconPage::Png(hosttest::EncodePng(w, h, PNG_FORMAT_RGBA, opaque.data())))
                                         .Add(testsupport::IconPage::Png(hosttest::EncodePng(w, h, PNG_FORMAT_RGBA, soft.data())))
                                         .Build());
  struct PageCase {
    std::int32_t page, format;
    bool streams;
  } cases[] = {{2, 0, true}, {3, 0, true}, {2, FMT_BMP, true}, {2, FMT_OS2, true}, {3, FMT_BMP, false}, {1, 0, false}};
  for (const PageCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "page " << c.page << ", format " << c.format);
    host::ConversionSettings s = Streamed(c.format);
    s.page = c.page;
    const std::string streamedName = dir / (c.format ? "s.bmp" : "s.png"), wholeName = dir / (c.format ? "w.bmp" : "w.png");
    host::ConversionResult streamed;
    ASSERT_EQ(host::ConvertStreamed(TheFilter(), input, streamedName, s, &streamed), c.streams);
    if (!c.streams) continue;
    ASSERT_EQ(streamed.code, SUCCESS) << streamed.words;
    s.streamAbove = UINT64_MAX;
    ASSERT_EQ(host::ConvertFile(TheFilter(), input, wholeName, s).code, SUCCESS);
    if (c.format) {
      EXPECT_EQ(testsupport::ReadFileBytes(streamedName), testsupport::ReadFileBytes(wholeName));
    } else {
      const PngFacts a = FactsOf(streamedName), b = FactsOf(wholeName);
      EXPECT_EQ(a.head, b.head);
      EXPECT_TRUE(a.bgra == b.bgra);
    }
  }
}

// Rows a band's own load would read otherwise than the whole load does: indices past a palette
// shorter than they reach (a fault the whole load warns of and reads anyway), and a 32-bit file
// whose header names a narrow alpha field without bit fields (which the whole conversion scales).
// Converted with streaming on, each gives the whole conversion's result and warning.
TEST(StreamedConversion, RowsTheWholeLoadReworksGiveItsResult) {
  testsupport::TempDir dir("bmpf-stream");
  std::vector<std::uint8_t> every(256);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<std::uint8_t>(i);
  Bytes narrowAlpha = testsupport::PatternRows(32, 40, 10, 5);
  for (std::size_t i = 3; i < narrowAlpha.size(); i += 4) narrowAlpha[i] = static_cast<std::uint8_t>(0xF0 | (i / 4 % 16));
  struct Source {
    const char* name;
    Bytes file;
    bool warns;
  } sources[] = {
      {"16 colours stored, 256 indexed",
       testsupport::BmpBuilder(300, 20, 8).ClrUsed(16).Pixels(IndexRows(8, 300, 20, every)).Build(), true},
      {"32-bit, a 4-bit alpha field",
       testsupport::BmpBuilder(40, 10, 32).HeaderSize(124).Masks(0xFF0000, 0xFF00, 0xFF, 0x0F000000u)
           .Compression(0).Pixels(narrowAlpha).Build(), false},
  };
  for (const Source& source : sources) {
    const std::string input = dir / "in.bmp";
    testsupport::WriteFileBytes(input, source.file);
    for (const std::int32_t format : {std::int32_t{0}, std::int32_t{FMT_BMP}}) {
      SCOPED_TRACE(std::string(source.name) + (format ? " to BMP" : " to PNG"));
      const std::string streamedOut = dir / (format ? "s.bmp" : "s.png");
      const std::string wholeOut = dir / (format ? "w.bmp" : "w.png");
      const host::ConversionResult streamed = host::ConvertFile(TheFilter(), input, streamedOut, Streamed(format));
      const host::ConversionResult whole = host::ConvertFile(TheFilter(), input, wholeOut, Whole(format));
      ASSERT_EQ(whole.code, SUCCESS) << whole.words;
      ASSERT_EQ(streamed.code, SUCCESS) << streamed.words;
      ASSERT_EQ(streamed.dataEnds.size(), source.warns ? 1u : 0u);
      ASSERT_EQ(whole.dataEnds.size(), streamed.dataEnds.size());
      if (source.warns) {
        EXPECT_NE(streamed.dataEnds[0].end.faults, 0u);
        EXPECT_EQ(streamed.dataEnds[0].end.faults, whole.dataEnds[0].end.faults);
      }
      if (format) {
        EXPECT_EQ(testsupport::ReadFileBytes(streamedOut), testsupport::ReadFileBytes(wholeOut));
      } else {
        EXPECT_TRUE(FactsOf(streamedOut).bgra == FactsOf(wholeOut).bgra);
      }
    }
  }
}

TEST(StreamedConversion, DataThatEndsEarlyWarnsOrIsRefused) {
  testsupport::TempDir dir("bmpf-stream");
  // Run-length data that ends early is read with the rest blank, with a warning; plain rows cut
  // short are refused, streamed or not.
  struct Cut {
    Case source;
    bool readable;
  } cuts[] = {{{"RLE8", 8, 60, 40, {1, 1, 5, 5, 5, 9}, false, 40, 8}, true},
              {{"plain 24-bit", 24, 61, 40, {}}, false}};
  for (const Cut& cut : cuts) {
    Bytes file = SourceOf(cut.source, dir);
    file.resize(file.size() * 2 / 3 + 1);  // the top rows missing, the last one cut inside
    const std::string input = dir / "cut.bmp";
    testsupport::WriteFileBytes(input, file);
    for (const std::int32_t format : {std::int32_t{0}, std::int32_t{FMT_BMP}}) {
      SCOPED_TRACE(std::string(cut.source.name) + (format ? " to BMP" : " to PNG"));
      const std::string output = dir / (format ? "out.bmp" : "out.png");
      const std::string whole = dir / (format ? "whole.bmp" : "whole.png");
      host::ConversionResult streamed;
      ASSERT_TRUE(host::ConvertStreamed(TheFilter(), input, output, Streamed(format), &streamed));
      const host::ConversionResult reference = host::ConvertFile(TheFilter(), input, whole, Whole(format));
      if (!cut.readable) {
        EXPECT_EQ(streamed.code, ERR_READ);
        EXPECT_EQ(streamed.code, reference.code);
        EXPECT_EQ(streamed.words, reference.words);
        EXPECT_FALSE(std::filesystem::exists(output));
        continue;
      }
      ASSERT_EQ(streamed.code, SUCCESS) << streamed.words;
      ASSERT_EQ(streamed.dataEnds.size(), 1u);
      ASSERT_EQ(reference.dataEnds.size(), 1u);
      EXPECT_TRUE(streamed.dataEnds[0].end.rle);
      EXPECT_EQ(streamed.dataEnds[0].end.row, reference.dataEnds[0].end.row);
      EXPECT_EQ(streamed.dataEnds[0].end.height, 40);
      // The rows after the end read as the whole load reads them.
      if (format) {
        EXPECT_EQ(testsupport::ReadFileBytes(output), testsupport::ReadFileBytes(whole));
      } else {
        EXPECT_TRUE(FactsOf(output).bgra == FactsOf(whole).bgra);
      }
      std::filesystem::remove(output);
      host::ConversionSettings strict = Streamed(format);
      strict.strict = true;
      ASSERT_TRUE(host::ConvertStreamed(TheFilter(), input, output, strict, &streamed));
      EXPECT_EQ(streamed.code, ERR_READ);
      EXPECT_EQ(streamed.refusal.what, host::Refused::kRleDataEnds);
      EXPECT_FALSE(std::filesystem::exists(output));
    }
  }
}

#if !defined(_WIN32)
// A file system that fills up part way, while the scratch file is written or while the output
// is: the conversion fails, says where, and leaves neither an output nor a scratch file, nor the
// room they took.
TEST(StreamedConversion, AFailurePartWayLeavesNothing) {
  testsupport::TempDir dir("bmpf-stream");
  // Noise: a PNG takes about as much room as the rows. Run-length data goes through the scratch
  // file (490 KB of 8-bit rows); plain rows (1.47 MB at 24 bits) are read in bands.
  std::uint32_t state = 12345;
  const auto next = [&] { return static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 24); };
  Bytes noise(testsupport::StrideOf(24, 700) * 700);
  for (std::uint8_t& b : noise) b = next();
  Bytes indices(testsupport::StrideOf(8, 700) * 700);
  for (std::uint8_t& i : indices) i = next();
  const std::string plain = dir / "noise24.bmp", eight = dir / "noise8.bmp", packed = dir / "noise-rle8.bmp";
  testsupport::WriteFileBytes(plain, testsupport::BmpBuilder(700, 700, 24).Pixels(noise).Build());
  testsupport::WriteFileBytes(eight, testsupport::BmpBuilder(700, 700, 8).Pixels(indices).Build());
  ASSERT_EQ(host::ConvertFile(TheFilter(), eight, packed, Whole(FMT_BMP_RLE)).code, SUCCESS);
  struct Room {
    const char* when;
    std::size_t bytes;
    std::int32_t format;
    bool scratch;
  } rooms[] = {{"the scratch file", 256 << 10, FMT_BMP, true},
               {"the bitmap after the scratch file", 700 << 10, FMT_BMP, true},
               {"the PNG after the scratch file", 700 << 10, 0, true},
               {"the PNG from bands", 1 << 20, 0, false},
               {"the bitmap from bands", 1 << 20, FMT_BMP, false}};
  for (const Room& room : rooms) {
    SCOPED_TRACE(room.when);
    testsupport::SmallTmpfs tmpfs(room.bytes);
    if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
    const std::uintmax_t free = std::filesystem::space(tmpfs.Path()).available;
    const std::string output = (tmpfs.Path() / "out").string();
    host::ConversionResult r;
    ASSERT_TRUE(host::ConvertStreamed(TheFilter(), room.scratch ? packed : plain, output, Streamed(room.format), &r));
    EXPECT_TRUE(r.code == ERR_WRITE || r.code == ERR_CREATE) << r.code << ": " << r.words;
    EXPECT_EQ(r.file, output);
    EXPECT_NE(r.words.find("no space"), std::string::npos) << r.words;
    EXPECT_TRUE(std::filesystem::is_empty(tmpfs.Path()));
    EXPECT_EQ(std::filesystem::space(tmpfs.Path()).available, free);
  }
}
#endif

}  // namespace
