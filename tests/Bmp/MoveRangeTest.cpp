// MoveFileRange: growing and shrinking over tails around the block size, gaps larger than the
// tail, and a failed transfer at every point, which must be reported and leave the file as it was.
#include "Bmp/MoveRange.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Zelcore.h"
#include "ZelcoreDiag.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempFile;

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// What a move must leave: growing, the tail from `source` on at `destination` and the bytes in
// between as they were; shrinking, the tail at `destination` and the file ending behind it.
Bytes Expected(const Bytes& before, std::uint32_t source, std::uint32_t destination) {
  Bytes after = before;
  const Bytes tail = source < before.size() ? Bytes(before.begin() + source, before.end()) : Bytes{};
  if (destination > source) {
    after.resize(before.size() + (destination - source), 0);
    std::copy(tail.begin(), tail.end(), after.begin() + destination);
  } else {
    after.resize(destination + tail.size());
    std::copy(tail.begin(), tail.end(), after.begin() + destination);
  }
  return after;
}

struct MoveCase {
  const char* name;
  std::uint32_t prefix;  // bytes before the source offset
  std::uint32_t tail;    // bytes from the source offset to the end
  std::int32_t shift;    // destination - source
};

class MoveRange : public testsupport::KernelCheck, public ::testing::WithParamInterface<MoveCase> {};

bool Move(const TempFile& file, std::uint32_t source, std::uint32_t destination) {
  const std::int64_t h = FileOpen(file.Name16(), ZC_OPEN_READ_WRITE, ZC_PERM_READ);
  EXPECT_NE(h, -1);
  const bool ok = bmp::MoveFileRange(h, source, destination);
  FileClose(h);
  return ok;
}

TEST_P(MoveRange, MovesTheTailAndSetsTheLength) {
  const MoveCase& c = GetParam();
  const Bytes before = Pattern(c.prefix + c.tail);
  TempFile file(before);
  const std::uint32_t destination = static_cast<std::uint32_t>(static_cast<std::int64_t>(c.prefix) + c.shift);
  ASSERT_TRUE(Move(file, c.prefix, destination));
  EXPECT_EQ(file.Read(), Expected(before, c.prefix, destination));
}

// Every seek, read and write of the move fails in turn: the move says so and the file is as it
// was (a single failure leaves the undo free to work). A shrink whose gap is wider than the copy
// buffer keeps no copy of the gap: it only reports.
TEST_P(MoveRange, AFailureAnywhereIsReportedAndUndone) {
  const MoveCase& c = GetParam();
  const Bytes before = Pattern(c.prefix + c.tail);
  const std::uint32_t destination = static_cast<std::uint32_t>(static_cast<std::int64_t>(c.prefix) + c.shift);
  for (const ZcOperation op : {ZC_OP_FILEWRITE, ZC_OP_FILEREAD, ZC_OP_FILESEEK}) {
    TempFile probe(before);
    const std::int64_t h = FileOpen(probe.Name16(), ZC_OPEN_READ_WRITE, ZC_PERM_READ);
    zcDiagResetCalls();
    bmp::MoveFileRange(h, c.prefix, destination);
    const std::int64_t calls = zcDiagCallCount(op);
    FileClose(h);
    for (std::int64_t n = 1; n <= calls; ++n) {
      TempFile file(before);
      const std::int64_t f = FileOpen(file.Name16(), ZC_OPEN_READ_WRITE, ZC_PERM_READ);
      zcDiagResetCalls();
      zcDiagFailNth(op, n);
      EXPECT_FALSE(bmp::MoveFileRange(f, c.prefix, destination)) << "operation " << op << " call " << n;
      zcDiagFailNth(-1, 0);
      FileClose(f);
      if (c.shift > 0 || -c.shift <= static_cast<std::int32_t>(bmp::kMoveBlockBytes)) {
        EXPECT_EQ(file.Read(), before) << "operation " << op << " call " << n;
      }
    }
  }
}

const MoveCase kMoves[] = {
    {"GrowTail0", 22, 0, 16},          {"GrowTail1", 22, 1, 16},
    {"GrowTail1023", 22, 1023, 16},    {"GrowTail1024", 22, 1024, 16},
    {"GrowTail1025", 22, 1025, 16},    {"GrowTail2500", 22, 2500, 16},
    {"GrowGapAboveTail", 10, 100, 3000}, {"GrowGapOfTwoBlocks", 5, 700, 2048},
    {"ShrinkTail0", 38, 0, -16},       {"ShrinkTail1", 38, 1, -16},
    {"ShrinkTail1023", 38, 1023, -16}, {"ShrinkTail1024", 38, 1024, -16},
    {"ShrinkTail1025", 38, 1025, -16}, {"ShrinkTail2500", 38, 2500, -16},
    {"ShrinkGapAboveTail", 3000, 100, -2990}, {"ShrinkGapOfOneBlock", 1100, 1500, -1024},
};
INSTANTIATE_TEST_SUITE_P(Tails, MoveRange, ::testing::ValuesIn(kMoves),
                         [](const auto& info) { return std::string(info.param.name); });

class MoveRangeEdges : public testsupport::KernelCheck {};

TEST_F(MoveRangeEdges, EqualOffsetsTouchNothing) {
  TempFile file(Pattern(100));
  const std::int64_t h = FileOpen(file.Name16(), ZC_OPEN_READ_WRITE, ZC_PERM_READ);
  zcDiagResetCalls();
  EXPECT_TRUE(bmp::MoveFileRange(h, 40, 40));
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILESEEK) + zcDiagCallCount(ZC_OP_FILEREAD) +
                zcDiagCallCount(ZC_OP_FILEWRITE), 0);
  FileClose(h);
}

TEST_F(MoveRangeEdges, GrowingFromPastTheEndOnlyAppendsFiller) {
  const Bytes before = Pattern(50);
  TempFile file(before);
  ASSERT_TRUE(Move(file, 80, 96));
  Bytes expected = before;
  expected.resize(66, 0);
  EXPECT_EQ(file.Read(), expected);
}

TEST_F(MoveRangeEdges, GrowingCopiesBlocksFromTheEndInThreeTransfers) {
  TempFile file(Pattern(22 + 2500));
  const std::int64_t h = FileOpen(file.Name16(), ZC_OPEN_READ_WRITE, ZC_PERM_READ);
  zcDiagResetCalls();
  EXPECT_TRUE(bmp::MoveFileRange(h, 22, 38));
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEREAD), 3);       // 1024, 1024, 452
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEWRITE), 1 + 3);  // the filler, then the blocks
  FileClose(h);
}

TEST_F(MoveRangeEdges, AShortFileIsNotReadPastItsEnd) {
  // A read that falls short of the bytes the file holds stops the move; a tail that ends inside
  // a block is no failure.
  TempFile file(Pattern(1030));
  EXPECT_TRUE(Move(file, 6, 22));
  EXPECT_EQ(file.Read().size(), 1046u);
}

}  // namespace
