// RLE8 row decoding from byte strings: every code, clamps, deltas, the end of the stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bmp/RleDecode.h"
#include "Kernel.h"
#include "support/KernelCheck.h"
#include "support/RleDecodeHarness.h"
#include "support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Decoded = testsupport::DecodedRows;

Decoded Decode(const Bytes& stream, std::int32_t rowLength, int rows, std::int32_t bufferSize) {
  return testsupport::DecodeRleRows(&bmp::DecodeRle8Row, rowLength, stream, rowLength, rows, bufferSize);
}

struct Rle8Case {
  std::string name;
  Bytes stream;
  std::int32_t rowLength;
  std::vector<Bytes> rows;
  std::int64_t consumed = -1;  // bytes of the stream read, where it matters
};

Bytes Repeat(const Bytes& unit, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Rle8Case> Cases() {
  return {
      {"EncodedRunThenEndOfLine", {3, 5, 0, 0, 2, 7, 0, 0}, 8,
       {{5, 5, 5, 0, 0, 0, 0, 0}, {7, 7, 0, 0, 0, 0, 0, 0}}},
      {"RowThatBeginsWithEndOfLineIsEmpty", {0, 0, 1, 9, 0, 0}, 4, {{0, 0, 0, 0}, {9, 0, 0, 0}}},
      {"EndOfBitmapStopsReadingThoughBytesRemain", {1, 9, 0, 1, 5, 5, 0, 0}, 4,
       {{9, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 4},
      {"DeltaOnTheSameRow", {0, 2, 4, 0, 2, 7, 0, 0}, 8, {{0, 0, 0, 0, 7, 7, 0, 0}}},
      {"DeltaOneRowDown", {3, 1, 0, 2, 2, 1, 1, 9, 0, 0}, 8,
       {{1, 1, 1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 9, 0, 0}}},
      {"DeltaThreeRowsDown", {1, 1, 0, 2, 1, 3, 1, 2, 0, 0}, 4,
       {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 0}}},
      {"EncodedRunIsCutAtRowEnd", {0, 2, 2, 0, 200, 3, 0, 0, 1, 4, 0, 0}, 4,
       {{0, 0, 3, 3}, {4, 0, 0, 0}}},
      {"RunStartingPastTheEndStoresNothing", {4, 1, 3, 2, 0, 2, 9, 0, 1, 3, 0, 0}, 4, {{1, 1, 1, 1}}},
      {"AbsoluteRunWithPadByte", {0, 3, 1, 2, 3, 0xAA, 1, 4, 0, 0}, 8,
       {{1, 2, 3, 4, 0, 0, 0, 0}}},
      {"AbsoluteRunOfEvenLengthHasNoPad", {0, 4, 1, 2, 3, 4, 1, 5, 0, 0}, 8,
       {{1, 2, 3, 4, 5, 0, 0, 0}}},
      // 6 literal bytes, 4 fit: the last two (1, 7) are read as a code, an encoded run past the end.
      {"ClampedAbsoluteRunLeavesTheRestAsCodes", {0, 6, 1, 2, 3, 4, 1, 7, 0, 0, 1, 3, 0, 0}, 4,
       {{1, 2, 3, 4}, {3, 0, 0, 0}}},
      // 5 literal bytes, 3 fit at x = 1: 9 bytes consumed, so the 4th literal is passed over as
      // the pad byte and the next two bytes end the line.
      {"ClampedAbsoluteRunAlignsOnBytesConsumed", {0, 2, 1, 0, 0, 5, 1, 2, 3, 0xAA, 0, 0, 1, 6, 0, 0}, 4,
       {{0, 1, 2, 3}, {6, 0, 0, 0}}},
      {"StreamCutOffInAnAbsoluteRun", {2, 8, 0, 5, 1, 2}, 8,
       {{8, 8, 1, 2, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}}},
      {"StreamCutOffAfterARunCount", {2, 8, 3}, 4, {{8, 8, 0, 0}, {0, 0, 0, 0}}},
      {"StreamCutOffInADelta", {1, 1, 0, 2, 3}, 4, {{1, 0, 0, 0}, {0, 0, 0, 0}}},
      {"EmptyStream", {}, 4, {{0, 0, 0, 0}, {0, 0, 0, 0}}},
      // A hundred thousand deltas hold x at the row's end; the run after them stores nothing.
      {"ManyDeltasStayInsideTheRow", Cat(Repeat({0, 2, 255, 0}, 100000), {1, 5, 0, 0, 1, 6, 0, 0}), 8,
       {Bytes(8, 0), {6, 0, 0, 0, 0, 0, 0, 0}}},
      {"DeltaDownFromPastTheEndResumesAtTheEnd", {0, 2, 255, 0, 0, 2, 255, 1, 1, 5, 0, 0, 1, 6, 0, 0}, 4,
       {Bytes(4, 0), Bytes(4, 0), {6, 0, 0, 0}}},
      {"DeltaPastTheLastRowLeavesTheRestEmpty", {1, 1, 0, 2, 0, 255}, 4,
       {{1, 0, 0, 0}, Bytes(4, 0), Bytes(4, 0)}},
  };
}

class Rle8Table : public testsupport::KernelCheck,
                  public ::testing::WithParamInterface<std::tuple<Rle8Case, std::int32_t>> {};

TEST_P(Rle8Table, DecodesTheSameWithEveryBufferSize) {
  const auto& [c, bufferSize] = GetParam();
  const Decoded d = Decode(c.stream, c.rowLength, static_cast<int>(c.rows.size()), bufferSize);
  for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(d.rows[r], c.rows[r]) << "row " << r;
  if (c.consumed >= 0) {
    EXPECT_EQ(d.consumed, static_cast<std::uint64_t>(c.consumed));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Rle8Table,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(testsupport::kFromMemory, 1, 3, 4, 5, 7, 4096)),
                         [](const auto& info) {
                           const std::int32_t size = std::get<1>(info.param);
                           return std::get<0>(info.param).name +
                                  (size == testsupport::kFromMemory ? std::string("_Memory")
                                                                    : "_Buffer" + std::to_string(size));
                         });

class Rle8 : public testsupport::KernelCheck {};

TEST_F(Rle8, EndOfBitmapAndSkippedRowsReadNothing) {
  // Delta three rows down, then the end of bitmap on the row it resumes on.
  const Decoded d = Decode({0, 2, 0, 3, 1, 1, 0, 1, 7, 7}, 4, 6, 64);
  EXPECT_EQ(d.rows[3], (Bytes{1, 0, 0, 0}));
  EXPECT_EQ(d.state.EndOfBitmap, 1u);
  EXPECT_EQ(d.consumed, 8u);
}

TEST_F(Rle8, CarryIsHeldAtTheRowEnd) {
  const Decoded d = Decode(Cat(Repeat({0, 2, 255, 0}, 1000), {0, 2, 255, 1}), 8, 1, 64);
  EXPECT_EQ(d.state.CarryX, 8);
  EXPECT_EQ(d.state.SkipRows, 0);
}

}  // namespace
