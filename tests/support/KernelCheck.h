// A test fixture that proves a test leaves nothing outstanding in the kernel: memory blocks,
// files, bitmaps, row accesses, global blocks and library references are counted before the
// test and compared after it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ZelcoreDiag.h"

namespace testsupport {

inline ZcDiagCounts Counts() {
  ZcDiagCounts c{};
  zcDiagGetCounts(&c);
  return c;
}

inline std::string Describe(const ZcDiagCounts& c) {
  return "memory " + std::to_string(c.memoryBlocks) + ", files " + std::to_string(c.openFiles) +
         ", bitmaps " + std::to_string(c.bitmaps) + ", storage " + std::to_string(c.bitmapStorage) +
         ", accesses " + std::to_string(c.openAccesses) + ", globals " +
         std::to_string(c.globalBlocks) + ", tracked globals " + std::to_string(c.trackedGlobals) +
         ", libraries " + std::to_string(c.libraryRefs) + ", bad frees " + std::to_string(c.badFrees);
}

inline bool SameOutstanding(const ZcDiagCounts& a, const ZcDiagCounts& b) {
  return a.memoryBlocks == b.memoryBlocks && a.openFiles == b.openFiles && a.bitmaps == b.bitmaps &&
         a.bitmapStorage == b.bitmapStorage && a.openAccesses == b.openAccesses &&
         a.globalBlocks == b.globalBlocks && a.trackedGlobals == b.trackedGlobals &&
         a.libraryRefs == b.libraryRefs && a.badFrees == b.badFrees;
}

// Snapshot now, compare later: EXPECT_NOTHING_OUTSTANDING(since).
#define EXPECT_NOTHING_OUTSTANDING(since)                                          \
  do {                                                                             \
    ZcDiagCounts now_ = ::testsupport::Counts();                                   \
    EXPECT_TRUE(::testsupport::SameOutstanding(since, now_))                       \
        << "before: " << ::testsupport::Describe(since)                            \
        << "\nafter:  " << ::testsupport::Describe(now_);                          \
  } while (0)

class KernelCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    zcDiagFailNth(-1, 0);  // every failure switch off
    zcDiagResetCalls();
    before_ = Counts();
  }
  void TearDown() override {
    zcDiagFailNth(-1, 0);
    EXPECT_NOTHING_OUTSTANDING(before_);
  }
  ZcDiagCounts before_{};
};

}  // namespace testsupport
