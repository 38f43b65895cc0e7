// Reading an icon page's AND mask through the load's reader and handing it to ApplyMask.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Bmp/IconMask.h"
#include "Codes.h"
#include "Display.h"
#include "Kernel.h"
#include "Records.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"
#include "ZelcoreDiag.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Mask rows of `stride` bytes, row i starting with i + 1 and ending with 0xF0 | i.
Bytes MaskRows(int rows, std::size_t stride) {
  // MaskRows(2, 4) gives 01 00 00 F0 02 00 00 F1, so a row that is moved, flipped or cut shows at
  // both of its ends. stride must be at least 1, since front and back need a byte to write to.
  Bytes out;
  for (int i = 0; i < rows; ++i) {
    Bytes row(stride, 0);
    row.front() = static_cast<std::uint8_t>(i + 1);
    row.back() = static_cast<std::uint8_t>(0xF0 | i);
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

class IconMaskTest : public testsupport::KernelCheck {
 protected:
  void TearDown() override {
    // A record whose fields a test sets by hand was not made by CreateBitmap, so it is not handed
    // to FreeBitmap.
    if (created_) FreeBitmap(bitmap_.data());
    KernelCheck::TearDown();
  }
  void Create(std::int32_t width, std::int32_t height) {
    // A failing ASSERT_EQ leaves Create but not the test that called it; created_ then stays false
    // and TearDown frees nothing.
    ASSERT_EQ(CreateBitmap(bitmap_.data(), rec::bitmap::kSize, 1, width, height, 8, 0, nullptr,
                           VIEW_BOTTOM_UP, 0, 0),
              SUCCESS);
    created_ = true;
  }
  // ReadIconMask over a file of `bytes` through a reader of bufferSize bytes; consumed is what
  // the reader took.
  std::int32_t Read(const Bytes& bytes, std::int32_t bufferSize = 7) {
    testsupport::TempFile file(bytes);
    bmp::OpenFile handle(FileOpen(file.Name16(), ZC_OPEN_READ, ZC_PERM_READ));
    EXPECT_TRUE(handle);
    // The default 7 bytes cannot hold a row of 8 whole, and rows of 4 do not line up with the
    // buffer's edges.
    Bytes buffer(static_cast<std::size_t>(bufferSize));
    bmp::BufferedReader in = bmp::BufferedReader::Start(buffer.data(), bufferSize);
    const std::int32_t rc = bmp::ReadIconMask(handle.get(), bitmap_.data(), in);
    consumed_ = in.Consumed();
    return rc;
  }
  Bytes MaskRow(std::int32_t row, std::int32_t count) {
    Bytes out(static_cast<std::size_t>(count));
    // If the call writes nothing, the row comes back as zeros, which equals no row that MaskRows
    // makes.
    EXPECT_EQ(zcGetMaskRow(bitmap_.data(), row, out.data(), count), 1);
    return out;
  }

  Bytes bitmap_ = Bytes(rec::bitmap::kSize, 0);
  bool created_ = false;
  std::uint64_t consumed_ = 0;
};

TEST_F(IconMaskTest, MaskRowsGoOverUnchangedInFileOrder) {
  // 48 pixels at one bit take 6 bytes, padded to 8. The last byte of each test row is therefore
  // padding, and the comparison below covers it too.
  Create(48, 3);  // rows of 8 bytes
  bmp::DisplayBinding display;
  const Bytes mask = MaskRows(3, 8);
  ASSERT_EQ(Read(mask), SUCCESS);
  EXPECT_EQ(consumed_, 24u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(MaskRow(i, 8), Bytes(mask.begin() + 8 * i, mask.begin() + 8 * (i + 1))) << "row " << i;
}

TEST_F(IconMaskTest, MaskTakesItsSizeFromTheKernelsBitmap) {
  Create(32, 2);  // the page has 4 rows; the kernel preset 2
  bmp::DisplayBinding display;
  // Two rows of 4 bytes are taken from the 16 given; the other 8 stay with the reader.
  ASSERT_EQ(Read(MaskRows(4, 4)), SUCCESS);
  EXPECT_EQ(consumed_, 8u);
}

TEST_F(IconMaskTest, FileEndingInsideTheMaskIsAReadError) {
  Create(32, 3);
  bmp::DisplayBinding display;
  Bytes mask = MaskRows(3, 4);
  // 11 of the 12 mask bytes remain, so the last row is the one that falls short.
  mask.pop_back();
  EXPECT_EQ(Read(mask), ERR_READ);
  EXPECT_EQ(zcHasMask(bitmap_.data()), 0);
}

TEST_F(IconMaskTest, ApplyMaskAnswerIsTheResult) {
  // A record the kernel never set up: the display library refuses it.
  rec::Set<rec::bitmap::Width>(bitmap_.data(), 32);
  rec::Set<rec::bitmap::Height>(bitmap_.data(), 2);
  bmp::DisplayBinding display;
  ASSERT_NE(bmp::DisplayApplyMask(), nullptr);
  EXPECT_EQ(Read(MaskRows(2, 4)), ERR_BAD_PARAM);
  // All 8 bytes have left the reader, so the refusal comes after the read and not from an earlier
  // check of the size.
  EXPECT_EQ(consumed_, 8u);
}

TEST_F(IconMaskTest, BitmapTheKernelCannotDescribeAsAMaskIsRefused) {
  rec::Set<rec::bitmap::Width>(bitmap_.data(), -5);
  rec::Set<rec::bitmap::Height>(bitmap_.data(), 2);
  bmp::DisplayBinding display;
  EXPECT_NE(Read(MaskRows(2, 4)), SUCCESS);
  // Nothing was taken from the reader: a negative width is refused before the first mask byte is
  // read.
  EXPECT_EQ(consumed_, 0u);
}

TEST_F(IconMaskTest, MaskTheDataCannotHoldIsRefusedBeforeItsBitmapIsMade) {
  // A page claiming 32768 × 32768 pixels: 128 MiB of mask, 12 bytes of data.
  rec::Set<rec::bitmap::Width>(bitmap_.data(), 32768);
  rec::Set<rec::bitmap::Height>(bitmap_.data(), 32768);
  bmp::DisplayBinding display;
  const Bytes data = MaskRows(3, 4);
  bmp::BufferedReader in = bmp::BufferedReader::FromMemory(data.data(), 12);
  zcDiagResetCalls();
  // The reader runs over memory, so -1 stands in place of a file handle. A row takes 32768 / 8 =
  // 4096 bytes, and the 12 bytes given do not fill even one.
  EXPECT_EQ(bmp::ReadIconMask(-1, bitmap_.data(), in), ERR_READ);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_INITBITMAP), 0);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_MEMALLOC), 0);
  // The same mask in full is read from memory and applied.
  rec::Set<rec::bitmap::Width>(bitmap_.data(), 0);
  Create(32, 3);
  in = bmp::BufferedReader::FromMemory(data.data(), 12);
  EXPECT_EQ(bmp::ReadIconMask(-1, bitmap_.data(), in), SUCCESS);
  EXPECT_EQ(MaskRow(2, 4), Bytes(data.begin() + 8, data.end()));
}

struct Failure {
  int op;
  std::int64_t nth;
};

class IconMaskFailure : public IconMaskTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(IconMaskFailure, ReleasesEverythingAndAttachesNothing) {
  // Create comes before the counters are reset and the failure is armed, so nth counts the calls
  // made from Read on.
  Create(32, 2);
  bmp::DisplayBinding display;
  zcDiagResetCalls();
  zcDiagFailNth(GetParam().op, GetParam().nth);
  EXPECT_NE(Read(MaskRows(2, 4)), SUCCESS);
  // The failure is disarmed before zcHasMask and TearDown call the kernel again; one still pending
  // could otherwise strike there.
  zcDiagFailNth(-1, 0);
  EXPECT_EQ(zcHasMask(bitmap_.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(KernelCalls, IconMaskFailure,
                         ::testing::Values(Failure{ZC_OP_MEMALLOC, 1}, Failure{ZC_OP_MEMALLOC, 2},
                                           Failure{ZC_OP_INITBITMAP, 1}, Failure{ZC_OP_ALLOCATEBITMAP, 1},
                                           Failure{ZC_OP_ACCESSBITMAP, 1}, Failure{ZC_OP_FILEREAD, 1}));

}  // namespace
