// RLE4 row decoding from byte strings: nibble order, odd positions and widths, clamps, pads.
#include <gtest/gtest.h>

#include <cstdint>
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
  return testsupport::DecodeRleRows(&bmp::DecodeRle4Row, 2 * std::int64_t{rowLength}, stream, rowLength, rows, bufferSize);
}

struct Rle4Case {
  std::string name;
  Bytes stream;
  std::int32_t rowLength;  // bytes; twice as many pixels
  std::vector<Bytes> rows;
  std::int64_t consumed = -1;
};

std::vector<Rle4Case> Cases() {
  return {
      {"EncodedRunAtEvenPosition", {4, 0xAB, 0, 0}, 4, {{0xAB, 0xAB, 0, 0}}},
      {"EncodedRunOfOddLength", {5, 0xAB, 0, 0}, 4, {{0xAB, 0xAB, 0xA0, 0}}},
      // Pixels 1, 2, 3 get 1, 2, 1: the run's nibbles alternate from the high one whatever x is.
      {"EncodedRunAtOddPosition", {0, 2, 1, 0, 3, 0x12, 0, 0}, 4, {{0x01, 0x21, 0, 0}}},
      {"RunsFollowingEachOtherAtOddPositions", {1, 0x10, 2, 0x23, 3, 0x45, 0, 0}, 4,
       {{0x12, 0x34, 0x54, 0}}},
      {"EncodedRunIsCutAtRowEndFromAnOddPosition", {0, 2, 1, 0, 9, 0xAB, 0, 0, 1, 0x70, 0, 0}, 4,
       {{0x0A, 0xBA, 0xBA, 0xBA}, {0x70, 0, 0, 0}}},
      // 5 pixels in 3 bytes: the low nibble of the third byte is not a pixel; one pad byte.
      {"AbsoluteRunOfFiveWithPad", {0, 5, 0x12, 0x34, 0x5F, 0xAA, 2, 0x77, 0, 0}, 4,
       {{0x12, 0x34, 0x57, 0x70}}},
      {"AbsoluteRunOfThreeHasNoPad", {0, 3, 0x12, 0x30, 1, 0x40, 0, 0}, 4, {{0x12, 0x34, 0, 0}}},
      {"AbsoluteRunAtOddPosition", {0, 2, 1, 0, 0, 4, 0x12, 0x34, 0, 0}, 4, {{0x01, 0x23, 0x40, 0}}},
      {"AbsoluteRunOfFiveAtOddPosition", {0, 2, 3, 0, 0, 5, 0x12, 0x34, 0x5F, 0xAA, 0, 0}, 4,
       {{0x00, 0x01, 0x23, 0x45}}},
      // At x = 6, 2 of 5 pixels fit: one byte read; 7 bytes consumed, so the next is a pad byte.
      {"ClampedAbsoluteRunReadsOnlyTheBytesItStores", {0, 2, 6, 0, 0, 5, 0x12, 0x99, 0, 0, 1, 0x10, 0, 0},
       4, {{0, 0, 0, 0x12}, {0x10, 0, 0, 0}}},
      // At x = 5, 3 of 6 pixels fit: two bytes read, 8 consumed; the next two end the line.
      {"ClampedAbsoluteRunFromAnOddPosition", {0, 2, 5, 0, 0, 6, 0x12, 0x34, 0, 0, 1, 0x20, 0, 0}, 4,
       {{0, 0, 0x01, 0x23}, {0x20, 0, 0, 0}}},
      {"DeltaCountsPixels", {0, 2, 3, 0, 2, 0x56, 0, 0}, 4, {{0x00, 0x05, 0x60, 0}}},
      {"DeltaDownKeepsTheNibblePosition", {1, 0x10, 0, 2, 2, 1, 1, 0x90, 0, 0}, 4,
       {{0x10, 0, 0, 0}, {0, 0x09, 0, 0}}},
      {"EndOfBitmapStopsReading", {2, 0x11, 0, 1, 4, 0x22, 0, 0}, 4, {{0x11, 0, 0, 0}, {0, 0, 0, 0}}, 4},
      {"StreamCutOffInAnAbsoluteRunAtOddPosition", {0, 2, 1, 0, 0, 7, 0x12}, 4,
       {{0x01, 0x20, 0, 0}, {0, 0, 0, 0}}},
      {"RowOfLengthZeroStoresNothing", {4, 0xAB, 0, 0, 0, 5, 1, 2, 3, 0, 0, 0}, 0, {{}, {}}},
  };
}

class Rle4Table : public testsupport::KernelCheck,
                  public ::testing::WithParamInterface<std::tuple<Rle4Case, std::int32_t>> {};

TEST_P(Rle4Table, DecodesTheSameWithEveryBufferSize) {
  const auto& [c, bufferSize] = GetParam();
  const Decoded d = Decode(c.stream, c.rowLength, static_cast<int>(c.rows.size()), bufferSize);
  for (std::size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(d.rows[r], c.rows[r]) << "row " << r;
  if (c.consumed >= 0) {
    EXPECT_EQ(d.consumed, static_cast<std::uint64_t>(c.consumed));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, Rle4Table,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(testsupport::kFromMemory, 1, 3, 4, 5, 7, 4096)),
                         [](const auto& info) {
                           const std::int32_t size = std::get<1>(info.param);
                           return std::get<0>(info.param).name +
                                  (size == testsupport::kFromMemory ? std::string("_Memory")
                                                                    : "_Buffer" + std::to_string(size));
                         });

class Rle4 : public testsupport::KernelCheck {};

TEST_F(Rle4, CarryIsHeldAtTwiceTheRowLength) {
  Bytes stream;
  for (int i = 0; i < 100000; ++i) stream.insert(stream.end(), {0, 2, 255, 0});
  stream.insert(stream.end(), {0, 2, 255, 1, 3, 0x11, 0, 0});
  const Decoded d = Decode(stream, 4, 2, 4096);
  EXPECT_EQ(d.state.CarryX, 0);  // consumed by the second row
  EXPECT_EQ(d.rows[0], Bytes(4, 0));
  EXPECT_EQ(d.rows[1], Bytes(4, 0));
}

}  // namespace
