// The buffered reader: refills, the end of data, and the count of bytes consumed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <vector>

#include "Bmp/Reader.h"
#include "Kernel.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"
#include "ZelcoreDiag.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Sequence(std::size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), std::uint8_t{1});
  return b;
}

class ReaderTest : public testsupport::KernelCheck {
 protected:
  // Opens a file holding `bytes` behind a reader of `size` bytes.
  void Open(const Bytes& bytes, std::int32_t size) {
    file_ = std::make_unique<testsupport::TempFile>(bytes);
    handle_ = bmp::OpenFile(FileOpen(file_->Name16(), ZC_OPEN_READ, ZC_PERM_READ));
    ASSERT_TRUE(handle_);
    buffer_.assign(static_cast<std::size_t>(size), 0xEE);
    in_ = bmp::BufferedReader::Start(buffer_.data(), size);
  }
  void TearDown() override {
    handle_.Close();
    file_.reset();
    KernelCheck::TearDown();
  }
  std::int64_t Reads() const { return zcDiagCallCount(ZC_OP_FILEREAD); }

  std::unique_ptr<testsupport::TempFile> file_;
  bmp::OpenFile handle_;
  Bytes buffer_;
  bmp::BufferedReader in_;
};

TEST_F(ReaderTest, ReadBlockCrossesRefillsAndStopsAtEndOfData) {
  const Bytes data = Sequence(11);
  Open(data, 4);
  Bytes out(10, 0);
  EXPECT_EQ(bmp::ReadBlock(handle_.get(), out.data(), 10, in_), 10u);
  EXPECT_EQ(out, Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(Reads(), 3);

  // One byte left: the block ends short, and the refill that found nothing is the last read.
  Bytes tail(10, 0);
  EXPECT_EQ(bmp::ReadBlock(handle_.get(), tail.data(), 10, in_), 1u);
  EXPECT_EQ(tail[0], 11);
  EXPECT_TRUE(in_.AtEnd());
  const std::int64_t reads = Reads();
  EXPECT_EQ(bmp::ReadBlock(handle_.get(), tail.data(), 10, in_), 0u);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 0);
  EXPECT_EQ(Reads(), reads);
  EXPECT_EQ(in_.Consumed(), 11u);
}

TEST_F(ReaderTest, ReadBlockTakesTheBufferedRestThenWhatTheFileStillHolds) {
  // 4 bytes left in the buffer, 3 more in the file: 7 delivered.
  Open(Sequence(11), 8);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 1);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 2);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 3);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 4);
  Bytes out(10, 0);
  EXPECT_EQ(bmp::ReadBlock(handle_.get(), out.data(), 10, in_), 7u);
  EXPECT_EQ(out, (Bytes{5, 6, 7, 8, 9, 10, 11, 0, 0, 0}));
}

TEST_F(ReaderTest, ZeroCountTouchesNothing) {
  Open({}, 4);
  EXPECT_EQ(bmp::ReadBlock(handle_.get(), nullptr, 0, in_), 0u);
  EXPECT_EQ(Reads(), 0);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 0);  // empty file: at end now
  EXPECT_EQ(Reads(), 1);
  EXPECT_EQ(bmp::ReadBlock(handle_.get(), nullptr, 0, in_), 0u);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 0);
  EXPECT_EQ(Reads(), 1);
}

TEST_F(ReaderTest, ByteAndBlockReadsContinueOneAnotherWithAnOddBufferSize) {
  const Bytes data = Sequence(40);
  Open(data, 3);
  Bytes got;
  for (int i = 0; got.size() < data.size(); ++i) {
    if (i % 2) {
      Bytes block(5, 0);
      const std::uint32_t n = bmp::ReadBlock(handle_.get(), block.data(), 5, in_);
      got.insert(got.end(), block.begin(), block.begin() + n);
    } else {
      got.push_back(bmp::ReadByte(handle_.get(), in_));
    }
    EXPECT_EQ(in_.Consumed(), got.size());
  }
  EXPECT_EQ(got, data);
}

TEST_F(ReaderTest, AlignmentPassesOverOnePadByteAtARefillBoundary) {
  // Buffer of 3: byte 3, the pad after three bytes, is the first byte of the second refill.
  Open({1, 2, 3, 0xAA, 5}, 3);
  for (int i = 0; i < 3; ++i) (void)bmp::ReadByte(handle_.get(), in_);
  bmp::AlignToWord(handle_.get(), in_);
  EXPECT_EQ(in_.Consumed(), 4u);
  EXPECT_EQ(bmp::ReadByte(handle_.get(), in_), 5);
  bmp::AlignToWord(handle_.get(), in_);  // 5 consumed, nothing left: stays at the end
  EXPECT_EQ(in_.Consumed(), 5u);
}

TEST_F(ReaderTest, FirstAccessAsksForTheWholeBufferOfTheLargestSize) {
  // The starting position of a buffer of INT32_MAX bytes does not overflow.
  const bmp::BufferedReader big = bmp::BufferedReader::Start(nullptr, INT32_MAX);
  EXPECT_GT(big.position, big.fill);
  EXPECT_EQ(big.Consumed(), 0u);
}

TEST_F(ReaderTest, AReaderOverMemoryServesItsBytesThenEndsWithoutReadingAFile) {
  const Bytes data = Sequence(9);
  bmp::BufferedReader in = bmp::BufferedReader::FromMemory(data.data(), 9);
  constexpr std::int64_t kNoFile = -1;
  EXPECT_EQ(bmp::ReadByte(kNoFile, in), 1);
  bmp::AlignToWord(kNoFile, in);  // one byte consumed: the pad after it is passed over
  Bytes out(10, 0);
  EXPECT_EQ(bmp::ReadBlock(kNoFile, out.data(), 10, in), 7u);
  EXPECT_EQ(out, (Bytes{3, 4, 5, 6, 7, 8, 9, 0, 0, 0}));
  EXPECT_TRUE(in.AtEnd());
  EXPECT_EQ(bmp::ReadByte(kNoFile, in), 0);
  EXPECT_EQ(in.Consumed(), 9u);
  EXPECT_EQ(Reads(), 0);
}

}  // namespace
