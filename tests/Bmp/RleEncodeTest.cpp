// EncodeRle8Row and EncodeRle4Row: the stream of one row for run thresholds, literal splits, run
// chunks, pad bytes and empty rows; and a short write at every piece of a row.
#include "Bmp/RleEncode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Codes.h"
#include "Zelcore.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Repeat(std::uint8_t v, std::size_t n) { return Bytes(n, v); }
// n bytes no two neighbours of which are equal: never a run, at either depth.
Bytes Distinct(std::size_t n, std::size_t from = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

Bytes Encode(bool rle8, const Bytes& row, std::int32_t count, std::int32_t* result) {
  auto file = testsupport::TempFile::Unused(".rle");
  const std::int64_t h = FileOpen(file.Name16(), 0x102, 0x80);
  EXPECT_NE(h, -1);
  *result = rle8 ? bmp::EncodeRle8Row(h, row.data(), count) : bmp::EncodeRle4Row(h, row.data(), count);
  FileClose(h);
  return file.Read();
}

struct EncodeCase {
  std::string name;
  bool rle8;
  Bytes row;
  Bytes stream;
};

class EncodeTable : public testsupport::KernelCheck, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeTable, WritesTheStream) {
  const EncodeCase& c = GetParam();
  std::int32_t result = 0;
  Bytes padded = c.row;
  padded.resize(c.row.size() + 4, 0xAB);  // the row's tail in the buffer is never encoded
  EXPECT_EQ(Encode(c.rle8, padded, static_cast<std::int32_t>(c.row.size()), &result), c.stream);
  EXPECT_EQ(result, SUCCESS);
}

const Bytes kEol{0, 0};

const EncodeCase kCases[] = {
    {"Rle8RunThenLiteral", true, {7, 7, 7, 7, 7, 1, 2, 3, 9, 9},
     {5, 7, 0, 5, 1, 2, 3, 9, 9, 0, 0, 0}},
    {"Rle8ThreeLiteralsPadded", true, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
    {"Rle8TwoLeftovers", true, {5, 6}, {1, 5, 1, 6, 0, 0}},
    {"Rle8ThreeEqualStayLiteral", true, {4, 4, 4}, {0, 3, 4, 4, 4, 0, 0, 0}},
    {"Rle8LastThreeNeverStartARun", true, {1, 2, 5, 5, 5}, {0, 5, 1, 2, 5, 5, 5, 0, 0, 0}},
    {"Rle8FourEqualAreARun", true, {1, 2, 5, 5, 5, 5}, {1, 1, 1, 2, 4, 5, 0, 0}},
    {"Rle8EvenLiteralNoPad", true, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
    {"Rle8Run300In255Chunks", true, Repeat(0x2A, 300), {0xFF, 0x2A, 0x2D, 0x2A, 0, 0}},
    {"Rle8Run256", true, Repeat(9, 256), {0xFF, 9, 1, 9, 0, 0}},
    {"Rle8Run255", true, Repeat(9, 255), {0xFF, 9, 0, 0}},
    {"Rle8Literal254", true, Distinct(254), Cat({{0, 254}, Distinct(254), kEol})},
    {"Rle8Literal255", true, Distinct(255), Cat({{0, 254}, Distinct(254), {1, 254}, kEol})},
    {"Rle8Literal256", true, Distinct(256), Cat({{0, 254}, Distinct(254), {1, 254, 1, 255}, kEol})},
    {"Rle8Literal257", true, Distinct(257),
     Cat({{0, 254}, Distinct(254), {0, 3}, Distinct(3, 254), {0}, kEol})},
    {"Rle8RunsBackToBack", true, Cat({Repeat(1, 4), Repeat(2, 5)}), {4, 1, 5, 2, 0, 0}},
    {"Rle8Empty", true, {}, {0, 0}},
    {"Rle4PairRunThenLeftover", false, {0x11, 0x11, 0x23}, {4, 0x11, 2, 0x23, 0, 0}},
    {"Rle4OddLiteralPadded", false, {0x12, 0x34, 0x56}, {0, 6, 0x12, 0x34, 0x56, 0, 0, 0}},
    {"Rle4EvenLiteral", false, {0x12, 0x34}, {0, 4, 0x12, 0x34, 0, 0}},
    {"Rle4SingleByte", false, {0x12}, {2, 0x12, 0, 0}},
    {"Rle4Run128In127Chunks", false, Repeat(0x5A, 128), {0xFE, 0x5A, 2, 0x5A, 0, 0}},
    {"Rle4Run127", false, Repeat(0x5A, 127), {0xFE, 0x5A, 0, 0}},
    {"Rle4Literal127", false, Distinct(127), Cat({{0, 254}, Distinct(127), {0}, kEol})},
    {"Rle4Literal128", false, Distinct(128), Cat({{0, 254}, Distinct(127), {0, 2, 127}, kEol})},
    {"Rle4Literal129", false, Distinct(129), Cat({{0, 254}, Distinct(127), {0, 0, 4, 127, 128}, kEol})},
    {"Rle4Empty", false, {}, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Rows, EncodeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

class EncodeShortWrite : public testsupport::KernelCheck {};

TEST_F(EncodeShortWrite, NegativeCountWritesOnlyTheEndOfLine) {
  std::int32_t result = 0;
  EXPECT_EQ(Encode(true, {1, 2, 3}, -5, &result), kEol);
  EXPECT_EQ(Encode(false, {1, 2, 3}, -5, &result), kEol);
}

// A row with every kind of piece: code pairs, absolute-run headers, literal bytes, pad bytes,
// leftovers, run chunks and the end of line.
TEST_F(EncodeShortWrite, EveryPieceFallingShortStopsAtOnce) {
  const Bytes row8 = Cat({Distinct(5), Repeat(3, 300), Distinct(2, 9), Repeat(4, 4), Distinct(258, 20)});
  const Bytes row4 = Cat({Distinct(3), Repeat(3, 130), Distinct(1, 9), Repeat(4, 2), Distinct(130, 20)});
  for (const bool rle8 : {true, false}) {
    const Bytes& row = rle8 ? row8 : row4;
    std::int32_t result = 0;
    zcDiagResetCalls();
    const Bytes full = Encode(rle8, row, static_cast<std::int32_t>(row.size()), &result);
    ASSERT_EQ(result, SUCCESS);
    const std::int64_t pieces = zcDiagCallCount(ZC_OP_FILEWRITE);
    ASSERT_GE(pieces, 10);
    for (std::int64_t n = 1; n <= pieces; ++n) {
      zcDiagResetCalls();
      zcDiagFailNth(ZC_OP_FILEWRITE, n);
      const Bytes part = Encode(rle8, row, static_cast<std::int32_t>(row.size()), &result);
      EXPECT_EQ(result, ERR_WRITE) << (rle8 ? "RLE8" : "RLE4") << " piece " << n;
      EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEWRITE), n);
      // What went out before the failure is a prefix of the full stream.
      ASSERT_LE(part.size(), full.size());
      EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin()));
    }
  }
}

}  // namespace
