// The PNG writer's image data, compressed in strips on several threads: whatever the strips, the
// threads and the settings, the file is one valid zlib stream that libpng, Pillow and
// ImageMagick decode to exactly the pixels given.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Png.h"
#include "PngChunks.h"
#include "PngDeflate.h"
#include "support/TempDir.h"
#include "tests/host/PngFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// RGBA pixels with noise, smooth ramps and rows that repeat rows a little above them, so that
// the filters and the matches across strip seams all have work. Alpha 255 unless `alpha`.
Bytes Picture(std::uint32_t width, std::uint32_t height, bool alpha, std::uint32_t seed = 1) {
  Bytes px(std::size_t{4} * width * height);
  std::uint32_t s = seed;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = px.data() + std::size_t{4} * width * y;
    if (y >= 3 && y % 5 == 0) {
      std::memcpy(row, row - std::size_t{12} * width, std::size_t{4} * width);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x) {
      s = s * 1103515245u + 12345u;
      const std::uint8_t noise = static_cast<std::uint8_t>((s >> 16) & 0x0F);
      row[4 * x] = static_cast<std::uint8_t>(x * 3 + noise);
      row[4 * x + 1] = static_cast<std::uint8_t>(y * 2 + (x >> 4));
      row[4 * x + 2] = static_cast<std::uint8_t>((x ^ y) & 0xF0);
      row[4 * x + 3] = alpha ? static_cast<std::uint8_t>(x + y) : 0xFF;
    }
  }
  return px;
}

struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks after the signature, each one's CRC checked.
std::vector<Chunk> Chunks(const Bytes& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = (std::uint32_t{png[at]} << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    if (length > png.size() - at - 12) break;
    Chunk c{std::string(png.begin() + at + 4, png.begin() + at + 8),
            Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)};
    const std::size_t end = at + 8 + length;
    const std::uint32_t crc = (std::uint32_t{png[end]} << 24) | (png[end + 1] << 16) | (png[end + 2] << 8) | png[end + 3];
    EXPECT_EQ(crc, crc32(0, png.data() + at + 4, length + 4)) << c.type;
    chunks.push_back(std::move(c));
    at = end + 4;
  }
  return chunks;
}

// The image data inflated by zlib as one stream (its Adler-32 checked by zlib), or empty when
// it is not exactly one complete stream.
Bytes Inflated(const Bytes& png) {
  Bytes z;
  for (const Chunk& c : Chunks(png))
    if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
  z_stream s;
  std::memset(&s, 0, sizeof s);
  if (inflateInit(&s) != Z_OK) return {};
  Bytes out;
  std::uint8_t buffer[65536];
  s.next_in = z.data();
  s.avail_in = static_cast<uInt>(z.size());
  int r = Z_OK;
  while (r == Z_OK) {
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    r = inflate(&s, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - s.avail_out));
  }
  const bool whole = r == Z_STREAM_END && s.avail_in == 0;
  inflateEnd(&s);
  return whole ? out : Bytes{};
}

// The filter type of every row of the inflated data.
std::vector<int> FilterTypes(const Bytes& inflated, std::size_t rowBytes) {
  std::vector<int> types;
  for (std::size_t at = 0; at < inflated.size(); at += rowBytes + 1) types.push_back(inflated[at]);
  return types;
}

host::PngCompression Given(int level, bool filtered, bool adaptive, std::uint32_t rowsPerStrip,
                           unsigned threads) {
  host::PngCompression c;
  c.trial = false;
  c.settings = {level, filtered, adaptive};
  c.rowsPerStrip = rowsPerStrip;
  c.threads = threads;
  return c;
}

struct StripCase {
  const char* name;
  std::uint32_t width;
  std::uint32_t height;
  bool alpha;
  host::PngCompression compression;
};

class PngStrips : public ::testing::TestWithParam<StripCase> {};

TEST_P(PngStrips, OneStreamThatDecodesToTheExactPixels) {
  const StripCase& c = GetParam();
  const Bytes px = Picture(c.width, c.height, c.alpha);
  Bytes png;
  std::string error;
  ASSERT_TRUE(host::EncodePng(c.width, c.height, px, 96, 96, c.compression, &png, &error)) << error;

  std::uint32_t w = 0, h = 0;
  EXPECT_EQ(hosttest::DecodePng(png, PNG_FORMAT_RGBA, &w, &h), px);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);

  // The host's own decode (the quick path where it is built, else libpng) agrees.
  Bytes bgra(px.size());
  ASSERT_TRUE(host::DecodePngBgra(png.data(), png.size(), bgra.data(), std::size_t{4} * c.width));
  for (std::size_t i = 0; i < px.size(); i += 4) {
    ASSERT_EQ(bgra[i], px[i + 2]) << i;
    ASSERT_EQ(bgra[i + 2], px[i]) << i;
  }

  const std::size_t rowBytes = std::size_t{c.width} * (c.alpha ? 4 : 3);
  const Bytes inflated = Inflated(png);
  ASSERT_EQ(inflated.size(), (rowBytes + 1) * c.height);
  for (int type : FilterTypes(inflated, rowBytes)) EXPECT_LE(type, 4);

  // Strips are joined in order whoever compressed them: the bytes do not depend on the threads.
  host::PngCompression alone = c.compression;
  alone.threads = 1;
  Bytes single;
  ASSERT_TRUE(host::EncodePng(c.width, c.height, px, 96, 96, alone, &single, &error)) << error;
  EXPECT_EQ(single, png);
}

// The image data written band by band: with settings given, the very rows the whole encoder
// filters, in one stream, whatever the bands (a row each, a few, one band for all) and however
// wide a row is against the window the bands carry over; with the trial, the same pixels.
TEST_P(PngStrips, BandByBandGivesTheSameRows) {
  const StripCase& c = GetParam();
  const Bytes px = Picture(c.width, c.height, c.alpha);
  Bytes whole;
  std::string error;
  ASSERT_TRUE(host::EncodePng(c.width, c.height, px, 0, 0, c.compression, &whole, &error)) << error;
  const int channels = c.alpha ? 4 : 3;
  for (const std::size_t bandRows : {std::size_t{1}, std::size_t{3}, std::size_t{100000}}) {
    SCOPED_TRACE(bandRows);
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::uint8_t ihdr[13] = {};
    host::PutPngUint32(ihdr, c.width);
    host::PutPngUint32(ihdr + 4, c.height);
    ihdr[8] = 8;
    ihdr[9] = c.alpha ? 6 : 2;
    host::AppendPngChunk("IHDR", ihdr, sizeof ihdr, &png);
    host::PngImageDataStream stream(c.width, c.height, channels, 8, c.compression,
                                    [&](const std::uint8_t* data, std::size_t size) {
                                      png.insert(png.end(), data, data + size);
                                      return true;
                                    },
                                    bandRows * 4 * c.width);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      std::uint8_t* row = stream.NextRow();
      ASSERT_NE(row, nullptr) << y;
      std::memcpy(row, px.data() + std::size_t{4} * c.width * y, std::size_t{4} * c.width);
    }
    EXPECT_EQ(stream.NextRow(), nullptr);
    ASSERT_TRUE(stream.Finish());
    host::AppendPngChunk("IEND", nullptr, 0, &png);
    const Bytes inflated = Inflated(png);
    if (!c.compression.trial) {
      EXPECT_TRUE(inflated == Inflated(whole));
    }
    EXPECT_EQ(hosttest::DecodePng(png, PNG_FORMAT_RGBA), px);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PngStrips,
    ::testing::Values(
        StripCase{"SmallerThanOneStrip", 37, 3, false, Given(6, true, true, 8, 4)},
        StripCase{"ExactlyFourStrips", 37, 16, false, Given(6, true, true, 4, 3)},
        StripCase{"OnePixelHigh", 300, 1, false, Given(6, true, true, 1, 4)},
        StripCase{"OnePixel", 1, 1, true, Given(6, true, true, 1, 4)},
        StripCase{"OneRowPerStrip", 19, 41, true, Given(6, true, true, 1, 8)},
        StripCase{"UnevenLastStrip", 64, 23, true, Given(6, true, true, 5, 3)},
        // A row longer than the 32 KiB window: a strip is primed with part of one row.
        StripCase{"RowsWiderThanTheWindow", 12000, 7, false, Given(6, true, true, 2, 4)},
        StripCase{"ManyStripsFewThreads", 50, 300, false, Given(6, true, true, 7, 2)},
        StripCase{"UnfilteredQuick", 61, 40, false, Given(3, false, false, 6, 4)},
        StripCase{"UnfilteredLazy", 61, 40, true, Given(6, false, false, 6, 4)},
        StripCase{"FilteredDefaultStrategy", 61, 40, false, Given(9, false, true, 6, 4)},
        StripCase{"StoredOnly", 61, 40, false, Given(0, false, true, 6, 4)},
        StripCase{"FastestLevel", 61, 40, true, Given(1, true, true, 6, 4)},
        StripCase{"ChosenByTrial", 333, 180, false, [] {
                    host::PngCompression t;
                    t.rowsPerStrip = 16;
                    t.threads = 5;
                    return t;
                  }()},
        StripCase{"DefaultStrips", 700, 900, false, host::DefaultPngCompression()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PngFilters, EachRowTakesTheFilterOfTheLeastMagnitude) {
  // Row 0: a ramp across (Sub leaves 1s); row 1 the same ramp (Up leaves 0s); row 2 the ramp
  // raised by a constant (Up leaves constants, Sub 1s, Paeth nothing cheaper than Up).
  const std::uint32_t w = 64;
  Bytes px(4 * w * 3, 0xFF);
  for (std::uint32_t x = 0; x < w; ++x)
    for (int c = 0; c < 3; ++c) {
      px[4 * x + c] = static_cast<std::uint8_t>(x);
      px[4 * (w + x) + c] = static_cast<std::uint8_t>(x);
      px[4 * (2 * w + x) + c] = static_cast<std::uint8_t>(x + 100);
    }
  Bytes png;
  std::string error;
  ASSERT_TRUE(host::EncodePng(w, 3, px, 0, 0, Given(6, true, true, 0, 1), &png, &error)) << error;
  const Bytes inflated = Inflated(png);
  ASSERT_EQ(inflated.size(), 3 * (3 * w + 1));
  EXPECT_EQ(FilterTypes(inflated, 3 * w), (std::vector<int>{1, 2, 1}));
}

TEST(PngFilters, TheTrialLeavesFewColourImagesUnfilteredAndFiltersNoisyTrueColour) {
  const std::uint32_t w = 256, h = 256;
  Bytes twoColours(4 * w * h, 0xFF);
  std::uint32_t seed = 5;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    seed = seed * 1103515245u + 12345u;
    if ((seed >> 16) & 1) std::memset(&twoColours[4 * i], 0x20, 3);  // a random dither
  }
  const Bytes noisy = Picture(w, h, false, 7);
  Bytes png;
  std::string error;
  ASSERT_TRUE(host::EncodePng(w, h, twoColours, 0, 0, &png, &error)) << error;
  for (int type : FilterTypes(Inflated(png), 3 * w)) ASSERT_EQ(type, 0);
  ASSERT_TRUE(host::EncodePng(w, h, noisy, 0, 0, &png, &error)) << error;
  int filteredRows = 0;
  for (int type : FilterTypes(Inflated(png), 3 * w)) filteredRows += type != 0;
  EXPECT_GT(filteredRows, static_cast<int>(h) / 2);
}

// Icon-sized true-colour pictures are compressed without the full trial when a band shows
// which way they go; the output must stay within a percent of the best candidate's.
TEST(PngImageData, SmallTrueColourPicturesComeOutWithinAPercentOfTheBestCandidate) {
  const std::uint32_t n = 256;
  Bytes smooth(4 * n * n), random(4 * n * n), fewLevels(4 * n * n);
  std::uint32_t seed = 3;
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      std::uint8_t* p = &smooth[4 * (y * n + x)];
      p[0] = static_cast<std::uint8_t>(x * 7), p[1] = static_cast<std::uint8_t>(y * 3);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 5), p[3] = 0xFF;
      for (int c = 0; c < 4; ++c) {
        seed = seed * 1103515245u + 12345u;
        random[4 * (y * n + x) + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(seed >> 16);
      }
      // Blocks of a few levels with a soft alpha: rows that shrink as well unfiltered.
      std::uint8_t* q = &fewLevels[4 * (y * n + x)];
      q[0] = q[1] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 3) * 100);
      q[2] = 0x40, q[3] = static_cast<std::uint8_t>((x / 16) * 16);
    }
  const struct {
    const char* name;
    Bytes pixels;
    int channels;
  } cases[] = {{"smooth", smooth, 3}, {"drawn with noise", Picture(n, n, true, 9), 4},
               {"random", random, 4}, {"few levels", fewLevels, 4}};
  const host::PngSettings candidates[] = {{3, false, false}, {4, true, true}, {6, false, false}, {6, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes chosen;
    ASSERT_TRUE(host::AppendPngImageData(c.pixels.data(), n, n, c.channels, host::DefaultPngCompression(), &chosen));
    std::size_t best = SIZE_MAX;
    for (const host::PngSettings& settings : candidates) {
      host::PngCompression fixed;
      fixed.trial = false;
      fixed.settings = settings;
      Bytes out;
      ASSERT_TRUE(host::AppendPngImageData(c.pixels.data(), n, n, c.channels, fixed, &out));
      best = std::min(best, out.size());
    }
    EXPECT_LE(static_cast<double>(chosen.size()), static_cast<double>(best) * 1.01);
  }
}

TEST(PngImageData, EncodesAtTheSameTimeOnSeveralThreadsShareTheCores) {
  // As a batch does: every worker encodes, each taking what cores are spare (maybe none).
  const Bytes px = Picture(300, 200, false, 9);
  host::PngCompression strips = host::DefaultPngCompression();
  strips.rowsPerStrip = 8;
  Bytes alone;
  std::string error;
  ASSERT_TRUE(host::EncodePng(300, 200, px, 0, 0, strips, &alone, &error)) << error;
  std::vector<Bytes> outputs(6);
  std::vector<std::thread> workers;
  for (Bytes& out : outputs)
    workers.emplace_back([&] {
      std::string e;
      for (int i = 0; i < 3; ++i)
        if (!host::EncodePng(300, 200, px, 0, 0, strips, &out, &e)) out.clear();
    });
  for (std::thread& t : workers) t.join();
  for (const Bytes& out : outputs) EXPECT_EQ(out, alone);
}

TEST(PngImageData, ASinkThatRefusesStopsTheEncodingAndIsNotCalledAgain) {
  const Bytes px = Picture(40, 60, false);
  int calls = 0;
  const bool ok = host::WritePngImageData(px.data(), 40, 60, 3, Given(6, true, true, 4, 4),
                                          [&](const std::uint8_t*, std::size_t) { return ++calls < 3; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(calls, 3);
}

TEST(PngImageData, RefusesWhatItCannotEncode) {
  const Bytes px = Picture(4, 4, false);
  Bytes out{1, 2, 3};
  EXPECT_FALSE(host::AppendPngImageData(px.data(), 4, 4, 2, host::DefaultPngCompression(), &out));
  EXPECT_FALSE(host::AppendPngImageData(px.data(), 0, 4, 3, host::DefaultPngCompression(), &out));
  EXPECT_FALSE(host::AppendPngImageData(nullptr, 4, 4, 3, host::DefaultPngCompression(), &out));
  EXPECT_FALSE(host::AppendPngImageData(px.data(), 4, 4, 3, Given(10, true, true, 0, 1), &out));
  EXPECT_EQ(out, (Bytes{1, 2, 3}));
}

// A picture of `colours` distinct colours (every one met in the first pixels), opaque; with
// `transparent`, every fifth pixel fully transparent over its own colour; with `partly`, one
// pixel half transparent.
Bytes FewColourPicture(std::uint32_t width, std::uint32_t height, std::uint32_t colours, bool transparent,
                       bool partly) {
  Bytes px(std::size_t{4} * width * height);
  for (std::size_t p = 0; p < std::size_t{width} * height; ++p) {
    const std::uint32_t i = p < colours ? static_cast<std::uint32_t>(p) : static_cast<std::uint32_t>((p * 7 + p / 3) % colours);
    px[4 * p] = static_cast<std::uint8_t>(i);
    px[4 * p + 1] = static_cast<std::uint8_t>((i >> 8) * 100 + 7);
    px[4 * p + 2] = static_cast<std::uint8_t>(i * 53);
    px[4 * p + 3] = transparent && p % 5 == 0 ? 0 : 0xFF;
  }
  if (partly) px[4 * (px.size() / 8) + 3] = 128;
  return px;
}

struct FewColourCase {
  const char* name;
  std::uint32_t colours;
  bool transparent, partly;
  int colourType, depth;
};

class PngFewColours : public ::testing::TestWithParam<FewColourCase> {};

// A written file holds a palette exactly when the picture has at most 256 colours and alpha only
// 0 or 255, at the smallest depth for its entries, transparent entries first in a tRNS no longer
// than they are; libpng reads the very pixels back, colours under transparent ones included.
TEST_P(PngFewColours, WrittenWithAPaletteOfTheSmallestDepthWhenItHoldsThePicture) {
  const FewColourCase& c = GetParam();
  const std::uint32_t width = 23, height = 19;
  const Bytes rgba = FewColourPicture(width, height, c.colours, c.transparent, c.partly);
  testsupport::TempDir dir("bmpf-png-few");
  const std::string path = dir / "few.png";
  std::string error;
  ASSERT_TRUE(host::WritePngFile(path, width, height, rgba, 0, 0, &error)) << error;
  std::ifstream in(path, std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<Chunk> chunks = Chunks(png);
  ASSERT_FALSE(chunks.empty());
  ASSERT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[0].data[9], c.colourType);
  EXPECT_EQ(chunks[0].data[8], c.depth);
  if (c.colourType == 3) {
    std::vector<std::uint32_t> keys;
    std::size_t transparentKeys = 0;
    for (std::size_t p = 0; p < rgba.size(); p += 4) {
      std::uint32_t key;
      std::memcpy(&key, &rgba[p], 4);
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
        keys.push_back(key);
        transparentKeys += rgba[p + 3] == 0;
      }
    }
    std::size_t plte = 0, trns = 0;
    for (const Chunk& k : chunks) {
      if (k.type == "PLTE") plte = k.data.size() / 3;
      if (k.type == "tRNS") {
        trns = k.data.size();
        for (std::uint8_t a : k.data) EXPECT_EQ(a, 0);
      }
    }
    EXPECT_EQ(plte, keys.size());
    EXPECT_EQ(trns, transparentKeys);
  }
  EXPECT_EQ(hosttest::DecodePng(png, PNG_FORMAT_RGBA), rgba);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PngFewColours,
    ::testing::Values(FewColourCase{"one", 1, false, false, 3, 1}, FewColourCase{"two", 2, false, false, 3, 1},
                      FewColourCase{"three", 3, false, false, 3, 2}, FewColourCase{"sixteen", 16, false, false, 3, 4},
                      FewColourCase{"seventeen", 17, false, false, 3, 8},
                      FewColourCase{"all256", 256, false, false, 3, 8},
                      FewColourCase{"over256", 257, false, false, 2, 8},
                      FewColourCase{"cutout", 40, true, false, 3, 8},
                      FewColourCase{"cutout_two", 1, true, false, 3, 1},
                      FewColourCase{"half_transparent", 40, true, true, 6, 8},
                      FewColourCase{"cutout_over256", 250, true, false, 6, 8}),
    [](const ::testing::TestParamInfo<FewColourCase>& info) { return std::string(info.param.name); });

#if !defined(_WIN32)
bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Pillow and ImageMagick read a PNG of several strips, compressed on several threads, to the
// pixels written. Skipped when either is missing.
TEST(PngPeers, PillowAndImageMagickReadTheStripsAndThePalettePicturesBack) {
  std::string python;
  for (const char* p : {"python3", "/usr/bin/python3"})
    if (python.empty() && Succeeds(std::string(p) + " -c 'import PIL'")) python = p;
  if (python.empty()) GTEST_SKIP() << "Pillow (python3-pil) is not installed";
  if (!Succeeds("convert -version") || !Succeeds("identify -version"))
    GTEST_SKIP() << "ImageMagick's convert is not installed";
  testsupport::TempDir dir("bmpf-png-peers");
  struct Written {
    std::uint32_t width, height;
    Bytes rgba;
    bool file = false;  // written as a file, where few colours take a palette
  };
  const std::vector<Written> pictures = {{129, 67, Picture(129, 67, false)},
                                         {90, 1, Picture(90, 1, true)},
                                         {31, 48, Picture(31, 48, true)},
                                         {37, 5, FewColourPicture(37, 5, 3, false, false), true},
                                         {29, 31, FewColourPicture(29, 31, 12, true, false), true},
                                         {61, 17, FewColourPicture(61, 17, 200, false, false), true}};
  {
    std::ofstream list(dir / "list.tsv");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      const std::string file = dir / (std::to_string(i) + ".png");
      std::string error;
      if (pictures[i].file) {
        ASSERT_TRUE(host::WritePngFile(file, pictures[i].width, pictures[i].height, pictures[i].rgba, 0, 0, &error))
            << error;
      } else {
        Bytes png;
        ASSERT_TRUE(host::EncodePng(pictures[i].width, pictures[i].height, pictures[i].rgba, 0, 0,
                                    Given(6, true, true, 6, 4), &png, &error))
            << error;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
      }
      list << file << "\t1\n";
    }
  }
  const std::string script = std::string(BMPF_SOURCE_DIR) + "/tests/host/peers_decode.py";
  ASSERT_TRUE(Succeeds(python + " '" + script + "' '" + dir / "list.tsv" + "' '" + dir.Path().string() + "'"));
  for (std::size_t i = 0; i < pictures.size(); ++i)
    for (const char* peer : {"pillow", "magick"}) {
      std::ifstream in(dir / (std::to_string(i) + "." + peer), std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::string expected = std::to_string(pictures[i].width) + " " +
                                   std::to_string(pictures[i].height) + "\n" +
                                   std::string(pictures[i].rgba.begin(), pictures[i].rgba.end());
      EXPECT_TRUE(text == expected) << peer << " on picture " << i << ": " << text.substr(0, 80);
    }
}
#endif

}  // namespace
