// The quick PNG decode (libdeflate and our own unfiltering) against libpng: the same pixels for
// every file it takes, and every file it does not take (other kinds, faults of every sort)
// left to libpng, whose answer then stands.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Png.h"
#include "PngDeflate.h"
#include "PngInflate.h"
#include "PngChunks.h"
#include "tests/host/PngFixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows of `channels` samples with every filter type in turn (row y takes type y % 5), filtered
// here as the format defines, so that the unfiltering of each type is checked.
struct Rows {
  std::uint32_t width, height;
  int channels;
  Bytes raw;       // unfiltered samples
  Bytes filtered;  // with filter bytes
};

int PaethOf(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

Rows MakeRows(std::uint32_t width, std::uint32_t height, int channels, std::uint32_t seed = 3) {
  Rows r{width, height, channels, {}, {}};
  const std::size_t n = std::size_t{width} * channels;
  r.raw.resize(n * height);
  for (std::size_t i = 0; i < r.raw.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    r.raw[i] = static_cast<std::uint8_t>((i % n) + (seed >> 28));
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* cur = r.raw.data() + y * n;
    const std::uint8_t* prev = y ? cur - n : nullptr;
    const int type = static_cast<int>(y % 5);
    r.filtered.push_back(static_cast<std::uint8_t>(type));
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= static_cast<std::size_t>(channels) ? cur[i - channels] : 0;
      const int b = prev ? prev[i] : 0;
      const int c = prev && i >= static_cast<std::size_t>(channels) ? prev[i - channels] : 0;
      const int predicted = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : PaethOf(a, b, c);
      r.filtered.push_back(static_cast<std::uint8_t>(cur[i] - predicted));
    }
  }
  return r;
}

struct Build {
  int idatPieces = 1;                 // the stream cut into this many IDAT chunks
  Bytes afterStream;                  // bytes appended to the zlib stream
  bool chunkBetweenIdats = false;     // an ancillary chunk between two IDATs
  std::vector<std::pair<std::string, Bytes>> beforeIdat;  // extra chunks after IHDR
  bool iend = true;
  std::uint8_t depth = 8, interlace = 0;
  std::optional<Bytes> stream;        // the zlib stream as given, in place of zlib's own
};

// A Build with the changes that f makes.
template <class F>
Build With(F f) {
  Build b;
  f(b);
  return b;
}

Bytes MakePng(const Rows& r, const Build& b) {
  Bytes z(compressBound(static_cast<uLong>(r.filtered.size())));
  uLongf zSize = static_cast<uLongf>(z.size());
  if (compress2(z.data(), &zSize, r.filtered.data(), static_cast<uLong>(r.filtered.size()), 6) != Z_OK) return {};
  z.resize(zSize);
  if (b.stream) z = *b.stream;
  z.insert(z.end(), b.afterStream.begin(), b.afterStream.end());
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::uint8_t ihdr[13] = {};
  host::PutPngUint32(ihdr, r.width);
  host::PutPngUint32(ihdr + 4, r.height);
  ihdr[8] = b.depth;
  ihdr[9] = r.channels == 4 ? 6 : 2;
  ihdr[12] = b.interlace;
  host::AppendPngChunk("IHDR", ihdr, sizeof ihdr, &png);
  for (const auto& [type, data] : b.beforeIdat) host::AppendPngChunk(type.c_str(), data.data(), data.size(), &png);
  const std::size_t piece = (z.size() + b.idatPieces - 1) / b.idatPieces;
  for (std::size_t at = 0; at < z.size(); at += piece) {
    if (at && b.chunkBetweenIdats) host::AppendPngChunk("tEXt", reinterpret_cast<const std::uint8_t*>("a\0b"), 3, &png);
    host::AppendPngChunk("IDAT", z.data() + at, std::min(piece, z.size() - at), &png);
  }
  if (b.iend) host::AppendPngChunk("IEND", nullptr, 0, &png);
  return png;
}

Bytes Expected(const Rows& r) {
  Bytes bgra(std::size_t{4} * r.width * r.height);
  for (std::size_t p = 0; p < std::size_t{r.width} * r.height; ++p) {
    const std::uint8_t* s = r.raw.data() + p * r.channels;
    bgra[4 * p] = s[2];
    bgra[4 * p + 1] = s[1];
    bgra[4 * p + 2] = s[0];
    bgra[4 * p + 3] = r.channels == 4 ? s[3] : 0xFF;
  }
  return bgra;
}

struct TakenCase {
  const char* name;
  std::uint32_t width, height;
  int channels;
  Build build;
};

class QuickPngTaken : public ::testing::TestWithParam<TakenCase> {};

TEST_P(QuickPngTaken, DecodesTheSamePixelsAsLibpng) {
  if (!host::HasQuickPngDecode()) GTEST_SKIP() << "built without libdeflate";
  const TakenCase& c = GetParam();
  const Rows rows = MakeRows(c.width, c.height, c.channels);
  const Bytes png = MakePng(rows, c.build);
  const Bytes expected = Expected(rows);
  ASSERT_EQ(hosttest::DecodePng(png, PNG_FORMAT_BGRA), expected);
  // A wider stride than the row: the padding is left alone.
  const std::size_t stride = std::size_t{4} * c.width + 8;
  Bytes out(stride * c.height, 0xAB);
  ASSERT_EQ(host::DecodeQuickPngBgra(png.data(), png.size(), out.data(), stride), host::QuickPng::kDecoded);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    ASSERT_EQ(Bytes(out.begin() + y * stride, out.begin() + y * stride + 4 * c.width),
              Bytes(expected.begin() + y * 4 * c.width, expected.begin() + (y + 1) * 4 * c.width))
        << "row " << y;
    ASSERT_EQ(out[y * stride + 4 * c.width], 0xAB);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickPngTaken,
    ::testing::Values(TakenCase{"Rgb", 37, 11, 3, {}}, TakenCase{"Rgba", 37, 11, 4, {}},
                      TakenCase{"OnePixel", 1, 1, 3, {}}, TakenCase{"OneRowEveryFilterOnce", 5, 5, 4, {}},
                      TakenCase{"ManyIdats", 64, 40, 3, With([](Build& b) { b.idatPieces = 9; })},
                      TakenCase{"AncillaryChunksAndPalette", 20, 6, 3,
                                With([](Build& b) { b.beforeIdat = {{"gAMA", {0, 0, 0xB1, 0x8F}}, {"PLTE", {1, 2, 3}}}; })}),
    [](const auto& info) { return std::string(info.param.name); });

struct LeftCase {
  const char* name;
  int channels;
  Build build;
  bool libpngDecodes;  // what libpng then makes of it
};

class QuickPngLeft : public ::testing::TestWithParam<LeftCase> {};

TEST_P(QuickPngLeft, LeavesTheFileToLibpngWhoseAnswerStands) {
  const LeftCase& c = GetParam();
  const Rows rows = MakeRows(23, 9, c.channels);
  const Bytes png = MakePng(rows, c.build);
  Bytes out(std::size_t{4} * 23 * 9);
  EXPECT_EQ(host::DecodeQuickPngBgra(png.data(), png.size(), out.data(), 4 * 23), host::QuickPng::kLeftOver);
  const bool decoded = host::DecodePngBgra(png.data(), png.size(), out.data(), 4 * 23);
  EXPECT_EQ(decoded, c.libpngDecodes);
  if (decoded) {
    EXPECT_EQ(out, Expected(rows));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickPngLeft,
    ::testing::Values(
        LeftCase{"Transparency", 3, With([](Build& b) { b.beforeIdat = {{"tRNS", {0, 1, 0, 2, 0, 3}}}; }), true},
        LeftCase{"UnknownCriticalChunk", 3, With([](Build& b) { b.beforeIdat = {{"ZZZZ", {1}}}; }), false},
        LeftCase{"NoImageEnd", 4, With([](Build& b) { b.iend = false; }), true},
        LeftCase{"IdatsApart", 3, With([](Build& b) { b.idatPieces = 3; b.chunkBetweenIdats = true; }), false},
        LeftCase{"BytesAfterTheStream", 3, With([](Build& b) { b.afterStream = {1, 2, 3, 4}; }), true},
        LeftCase{"Interlaced", 3, With([](Build& b) { b.interlace = 1; }), false},
        LeftCase{"SixteenBit", 3, With([](Build& b) { b.depth = 16; }), false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuickPng, LeavesOtherColourTypesAndDamagedFilesToLibpng) {
  // Grey and palette files from libpng's writer.
  const std::uint8_t grey[4] = {1, 2, 3, 4};
  const Bytes greyPng = hosttest::EncodePng(2, 2, PNG_FORMAT_GRAY, grey);
  Bytes out(16);
  EXPECT_EQ(host::DecodeQuickPngBgra(greyPng.data(), greyPng.size(), out.data(), 8), host::QuickPng::kLeftOver);
  EXPECT_TRUE(host::DecodePngBgra(greyPng.data(), greyPng.size(), out.data(), 8));
  EXPECT_EQ(out[4], 2);

  const Rows rows = MakeRows(23, 9, 3);
  const Bytes good = MakePng(rows, {});
  out.assign(std::size_t{4} * 23 * 9, 0);
  // A byte of the image data changed: the chunk's CRC no longer holds.
  Bytes crc = good;
  crc[8 + 25 + 8 + 5] ^= 0x40;
  EXPECT_EQ(host::DecodeQuickPngBgra(crc.data(), crc.size(), out.data(), 4 * 23), host::QuickPng::kLeftOver);
  // A filter type above 4, with the chunk's CRC made right again.
  Rows badFilter = rows;
  badFilter.filtered[0] = 7;
  const Bytes bad = MakePng(badFilter, {});
  EXPECT_EQ(host::DecodeQuickPngBgra(bad.data(), bad.size(), out.data(), 4 * 23), host::QuickPng::kLeftOver);
  EXPECT_FALSE(host::DecodePngBgra(bad.data(), bad.size(), out.data(), 4 * 23));
  // Too narrow an output.
  EXPECT_EQ(host::DecodeQuickPngBgra(good.data(), good.size(), out.data(), 4 * 22), host::QuickPng::kLeftOver);
  // Every prefix of the file: nothing read past the end, nothing decoded short.
  for (std::size_t n = 0; n < good.size(); ++n) {
    Bytes prefix(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    ASSERT_EQ(host::DecodeQuickPngBgra(prefix.data(), prefix.size(), out.data(), 4 * 23), host::QuickPng::kLeftOver) << n;
  }
}

// Bits in the order deflate packs them: values from their low bit, Huffman codes from their high.
class BitWriter {
 public:
  void Bits(std::uint32_t value, int count) {
    for (int i = 0; i < count; ++i) Bit((value >> i) & 1);
  }
  void Code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Bit((code >> i) & 1);
  }
  Bytes Done() { return bytes_; }

 private:
  void Bit(std::uint32_t bit) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

// A zlib stream of `data` as literals in one dynamic block whose header declares `distances`
// distance codes (all unused, of length 0): a stream the format allows only up to 30.
Bytes LiteralsDeclaring(const Bytes& data, std::uint32_t distances) {
  BitWriter w;
  w.Bits(1, 1);               // the last block
  w.Bits(2, 2);               // dynamic codes
  w.Bits(0, 5);               // 257 literal/length codes
  w.Bits(distances - 1, 5);
  w.Bits(7 - 4, 4);           // code length codes for 16, 17, 18, 0, 8, 7, 9
  for (int length : {0, 0, 0, 2, 1, 0, 2}) w.Bits(static_cast<std::uint32_t>(length), 3);
  // The code length code: 8 is "0", 0 is "10", 9 is "11".
  for (int s = 0; s < 255; ++s) w.Code(0, 1);    // literals 0..254: 8 bits
  for (int s = 0; s < 2; ++s) w.Code(3, 2);      // literal 255 and the end of block: 9 bits
  for (std::uint32_t d = 0; d < distances; ++d) w.Code(2, 2);
  for (std::uint8_t byte : data) byte < 255 ? w.Code(byte, 8) : w.Code(510, 9);
  w.Code(511, 9);  // end of block
  Bytes z = {0x78, 0x01};
  const Bytes body = w.Done();
  z.insert(z.end(), body.begin(), body.end());
  const auto adler = static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  for (int i = 3; i >= 0; --i) z.push_back(static_cast<std::uint8_t>(adler >> (8 * i)));
  return z;
}

// A stream that zlib, libpng and the peers refuse ("too many length or distance symbols") is
// refused by the quick path too, whatever libdeflate makes of it; the same stream declaring 30
// codes is taken. Small streams are checked in line, large ones beside the decode.
TEST(QuickPng, StreamThatZlibRefusesIsRefused) {
  if (!host::HasQuickPngDecode()) GTEST_SKIP() << "built without libdeflate";
  for (std::uint32_t side : {8u, 320u}) {
    const Rows rows = MakeRows(side, side, 3);
    Bytes out(std::size_t{4} * side * side);
    const Bytes allowed = MakePng(rows, With([&](Build& b) { b.stream = LiteralsDeclaring(rows.filtered, 30); }));
    ASSERT_EQ(host::DecodeQuickPngBgra(allowed.data(), allowed.size(), out.data(), 4 * side), host::QuickPng::kDecoded);
    EXPECT_EQ(out, Expected(rows));
    for (std::uint32_t distances : {31u, 32u}) {
      const Bytes png = MakePng(rows, With([&](Build& b) { b.stream = LiteralsDeclaring(rows.filtered, distances); }));
      EXPECT_EQ(host::DecodeQuickPngBgra(png.data(), png.size(), out.data(), 4 * side), host::QuickPng::kLeftOver)
          << side << " with " << distances;
      EXPECT_FALSE(host::DecodePngBgra(png.data(), png.size(), out.data(), 4 * side));
    }
  }
}

}  // namespace
