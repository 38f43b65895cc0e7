// The row pipeline: row sizes, decoder choice, the row window, short data, the icon mask before
// the last row, row flags, the callback's answer, hostile sizes and kernel failures.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bmp/Rows.h"
#include "Codes.h"
#include "Display.h"
#include "Kernel.h"
#include "Records.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"
#include "ZelcoreDiag.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Bytes per line.

struct BplCase {
  // A byte count of 0 stands for a combination that has no row size.
  std::int32_t bits, width, bytes;
};

class BytesPerLineTable : public ::testing::TestWithParam<BplCase> {};

// Bits times width is raised to whole 32-bit units: 1 bit × 33 is 33 bits, raised to 64, so 8
// bytes; 24 × 3 is 72, raised to 96, so 12 bytes.
TEST_P(BytesPerLineTable, RaisesEveryRowToAMultipleOfFour) {
  const BplCase c = GetParam();
  EXPECT_EQ(bmp::ComputeBytesPerLine(c.bits, c.width), c.bytes) << c.bits << " bits × " << c.width;
}

// The last cases sit on the limit: at 8 bits, a width of 2147483645 would round up to 2147483648
// and gets 0, while 2147483643 rounds up to 2147483644 and still fits.
INSTANTIATE_TEST_SUITE_P(
    Depths, BytesPerLineTable,
    ::testing::Values(BplCase{8, 5, 8}, BplCase{1, 33, 8}, BplCase{4, 3, 4}, BplCase{24, 1, 4},
                      BplCase{24, 3, 12}, BplCase{32, 1, 4}, BplCase{2, 5, 4}, BplCase{16, 3, 8},
                      BplCase{1, 0, 0}, BplCase{3, 100, 0}, BplCase{0, 100, 0}, BplCase{33, 1, 0},
                      // Rows that would not fit in 31 bits, and negative widths, have no size.
                      BplCase{32, 1 << 29, 0}, BplCase{24, INT32_MAX, 0}, BplCase{8, -4, 0},
                      BplCase{1, INT32_MAX, 268435456}, BplCase{8, INT32_MAX - 2, 0},
                      BplCase{8, INT32_MAX - 3, INT32_MAX - 3}, BplCase{8, INT32_MAX - 4, INT32_MAX - 3}));

// ---------------------------------------------------------------------------------------------
// A load request around a test's rows.

struct Delivery {
  // A copy, because the pipeline reuses one row buffer and the next row overwrites it.
  Bytes row;
  std::uint32_t flags;
  std::int32_t index;
  // Taken at the moment of delivery, which is what lets a test prove that the mask came before a
  // given row.
  bool maskAttached;
};

struct Sink {
  // The callback is not told how long a row is, so Run works it out and stores it here first.
  std::size_t rowBytes = 0;
  std::vector<Delivery> got;
  // The default of -1 matches no call, so every row is accepted.
  int stopAt = -1;           // answer stopWith on this call (counting from 0)
  std::int32_t stopWith = 0;
};

std::int32_t Collect(void*, void* bitmap, const std::uint8_t* row, std::uint32_t flags,
                     std::int32_t index, std::int32_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  EXPECT_EQ(count, 1);
  sink->got.push_back({Bytes(row, row + sink->rowBytes), flags, index, zcHasMask(bitmap) != 0});
  // The row is recorded before this test, so the delivery that stops the load is counted too:
  // stopAt 3 leaves four entries.
  if (static_cast<int>(sink->got.size()) - 1 == sink->stopAt) return sink->stopWith;
  return SUCCESS;
}

// Rows of `bpl` bytes, every byte of file row r holding r + 1.
Bytes NumberedRows(int rows, std::size_t bpl) {
  Bytes out;
  // Values start at 1 so that no file row can be mistaken for a zeroed buffer. The byte would wrap
  // at row 255; the tests here use 100 rows at most.
  for (int r = 0; r < rows; ++r) out.insert(out.end(), bpl, static_cast<std::uint8_t>(r + 1));
  return out;
}

// Builds the kernel's records as plain byte blocks and runs the pipeline over a temporary file. A
// test changes the records first, then calls Run, then looks at the sink.
class RowsTest : public testsupport::KernelCheck {
 protected:
  // The blocks start zeroed, so fields not set below read as 0 or null. The request keeps raw
  // pointers into the other members, so these vectors must not be resized afterwards.
  RowsTest() : request_(rec::load_request::kSize), bitmap_(rec::bitmap::kSize),
               fileInfo_(rec::file_info::kSize), options_(rec::file_options::kSize) {
    void* r = request_.data();
    rec::Set<rec::load_request::Bitmap>(r, bitmap_.data());
    rec::Set<rec::load_request::RowCallback>(r, &Collect);
    rec::Set<rec::load_request::UserData>(r, &sink_);
    rec::Set<rec::load_request::ReadBufferSize>(r, 4096);
    rec::Set<rec::load_request::FileInfo>(r, fileInfo_.data());
    rec::Set<rec::load_request::Options>(r, options_.data());
    rec::Set<rec::file_info::Format>(fileInfo_.data(), FMT_BMP);
    rec::Set<rec::bitmap::ViewPerspective>(bitmap_.data(), VIEW_BOTTOM_UP);
  }
  void TearDown() override {
    // Only a bitmap the kernel created is freed; otherwise the record is just bytes filled in by
    // hand.
    if (kernelBitmap_) FreeBitmap(bitmap_.data());
    KernelCheck::TearDown();
  }

  void* Request() { return request_.data(); }
  // Sets both start fields. The view decides which one counts: WindowStartTop for bottom-up
  // images, WindowStart for top-down ones.
  void Window(std::int32_t start, std::int32_t startTop, std::int32_t rows) {
    rec::Set<rec::load_request::WindowEnabled>(Request(), 1);
    rec::Set<rec::load_request::WindowStart>(Request(), start);
    rec::Set<rec::load_request::WindowStartTop>(Request(), startTop);
    rec::Set<rec::load_request::WindowRows>(Request(), rows);
  }
  void View(std::int32_t v) { rec::Set<rec::bitmap::ViewPerspective>(bitmap_.data(), v); }
  void AcceptShortData() { rec::Set<rec::file_options::Flags>(options_.data(), OPT_ACCEPT_SHORT_DATA); }
  // The bitmap being loaded as a kernel bitmap, for icon pages whose mask is attached to it.
  void KernelBitmap(std::int32_t width, std::int32_t height, std::int32_t bits) {
    // A failed ASSERT leaves only this helper, with kernelBitmap_ still false, so TearDown does
    // not free a bitmap that was never made.
    ASSERT_EQ(CreateBitmap(bitmap_.data(), rec::bitmap::kSize, 1, width, height, bits, 0, nullptr,
                           VIEW_BOTTOM_UP, 0, 0),
              SUCCESS);
    kernelBitmap_ = true;
  }

  // Can be called several times in one test, as the sink is emptied each time. The handle is
  // declared after the temporary file and so is destroyed before it.
  std::int32_t Run(const Bytes& file, const bmp::RowSource& source) {
    testsupport::TempFile temp(file);
    bmp::OpenFile handle(FileOpen(temp.Name16(), ZC_OPEN_READ, ZC_PERM_READ));
    EXPECT_TRUE(handle);
    sink_.got.clear();
    // The clamp keeps a negative size from turning into a huge unsigned one.
    sink_.rowBytes = static_cast<std::size_t>(
        std::max(bmp::ComputeBytesPerLine(source.bitsPerPixel, source.width), 0));
    bmp::RowSource withSettings = source;
    // Settings are taken from the request at this point, on a copy of the source, so a test must
    // have changed the records before calling Run.
    bmp::TakeReadSettings(Request(), withSettings);
    return bmp::ReadRows(handle.get(), withSettings, bmp::RowSinkOf(Request()));
  }

  // The row buffer is as wide as the image; tests that need a preset width overwrite it.
  static bmp::RowSource Plain(std::int32_t width, std::int32_t height, std::int32_t bits = 8) {
    bmp::RowSource s;
    s.width = width;
    s.height = height;
    s.bitsPerPixel = bits;
    s.rowBufferWidth = width;
    return s;
  }

  std::vector<std::uint8_t> request_, bitmap_, fileInfo_, options_;
  Sink sink_;
  bool kernelBitmap_ = false;
};

// ---------------------------------------------------------------------------------------------
// The window.

struct WindowCase {
  std::string name;
  std::int32_t view;
  std::int32_t start, startTop, rows;
  std::int32_t first, last;  // file rows delivered, last exclusive
  // Indices count from the window's start, not from the first row that exists: a window starting
  // at -3 delivers file row 0 with index 3.
  std::int32_t firstIndex;
  std::int32_t result = SUCCESS;
};

class RowsWindow : public RowsTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(RowsWindow, DeliversOnlyRowsInsideTheImage) {
  const WindowCase& c = GetParam();
  constexpr int kHeight = 100;
  View(c.view);
  Window(c.start, c.startTop, c.rows);
  EXPECT_EQ(Run(NumberedRows(kHeight, 8), Plain(8, kHeight)), c.result);
  // An ASSERT, because the loop below derives the expected file row from the position in this
  // list.
  ASSERT_EQ(sink_.got.size(), static_cast<std::size_t>(c.last - c.first));
  for (std::size_t i = 0; i < sink_.got.size(); ++i) {
    const Delivery& d = sink_.got[i];
    const int fileRow = c.first + static_cast<int>(i);
    EXPECT_EQ(d.row, Bytes(8, static_cast<std::uint8_t>(fileRow + 1))) << "delivery " << i;
    EXPECT_EQ(d.index, c.firstIndex + static_cast<std::int32_t>(i));
    std::uint32_t flags = ROW_ALWAYS | ROW_UNCOMPRESSED;
    // ROW_FIRST belongs to row 0 of the file, while ROW_LAST goes to the last row delivered. A
    // window over rows 85 to 94 therefore has no first flag, and its row 94 has the last one.
    if (fileRow == 0) flags |= ROW_FIRST;
    if (fileRow == c.last - 1) flags |= ROW_LAST;
    EXPECT_EQ(d.flags, flags) << "delivery " << i;
  }
  // An empty window must be noticed before the first refill, not after it.
  if (c.first == c.last) {
    EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEREAD), 0);
  }
}

// Bottom-up, the first file row is height - top - rows: 100 - 5 - 10 = 85. With a top of -5 it is
// 95, and the end of 105 is cut to 100. Top-down ignores the top value, hence the 77. The extreme
// cases need sums wider than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Windows, RowsWindow,
    ::testing::Values(
        WindowCase{"BottomUpCountsFromTheTop", VIEW_BOTTOM_UP, 0, 5, 10, 85, 95, 0},
        WindowCase{"BottomUpWithNegativeTopEndsAtTheLastRow", VIEW_BOTTOM_UP, 0, -5, 10, 95, 100, 0},
        WindowCase{"TopDownUsesTheStart", VIEW_TOP_DOWN, 10, 77, 5, 10, 15, 0},
        WindowCase{"NegativeStartNeverReadsBeforeTheData", VIEW_TOP_DOWN, -3, 0, 5, 0, 2, 3},
        WindowCase{"EndPastTheHeightStopsAtTheLastRow", VIEW_TOP_DOWN, 98, 0, 5, 98, 100, 0},
        WindowCase{"StartPastTheHeightDeliversNothing", VIEW_TOP_DOWN, 200, 0, 5, 0, 0, 0},
        WindowCase{"NoRows", VIEW_TOP_DOWN, 0, 0, 0, 0, 0, 0},
        WindowCase{"NegativeRows", VIEW_TOP_DOWN, 10, 0, -5, 0, 0, 0},
        WindowCase{"LargestStartAndRowsDoNotWrap", VIEW_TOP_DOWN, INT32_MAX, 0, INT32_MAX, 0, 0, 0},
        WindowCase{"SmallestStartEndsBeforeTheImage", VIEW_TOP_DOWN, INT32_MIN, 0, INT32_MAX, 0, 0, 0},
        // start = 100 − INT32_MAX: every row, indices up to INT32_MAX − 1.
        WindowCase{"BottomUpHugeWindowKeepsItsIndices", VIEW_BOTTOM_UP, 0, 0, INT32_MAX, 0, 100,
                   INT32_MAX - 100},
        // start ≈ −2^32 and end ≈ −2^31: the sums do not wrap into the image.
        WindowCase{"BottomUpLargestTopAndRowsEndBeforeTheImage", VIEW_BOTTOM_UP, 0, INT32_MAX, INT32_MAX,
                   0, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(RowsTest, WindowSkipsTheRowsBeforeItWithOneSeek) {
  Window(0, 5, 10);
  ASSERT_EQ(Run(NumberedRows(100, 8), Plain(8, 100)), SUCCESS);
  // The skip, then the three of asking how much of the file is left (position, end, back).
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILESEEK), 4);
  // Ten rows of 8 bytes fit in one 4096-byte buffer, so a second read would mean that skipped rows
  // were read or the buffer was refilled needlessly.
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEREAD), 1);
  ASSERT_EQ(sink_.got.size(), 10u);
  // The window starts at file row 100 - 5 - 10 = 85, whose bytes hold 86.
  EXPECT_EQ(sink_.got.front().row[0], 86);
}

TEST_F(RowsTest, RleIgnoresTheWindowAndIsNotFlaggedUncompressed) {
  // Would pick a single row of an uncompressed image. Encoded rows vary in length, so a row's
  // place is not known without decoding those before it, and all three arrive.
  Window(0, 1, 1);
  bmp::RowSource s = Plain(4, 3);
  s.compression = 3;  // at 8 bits any compression decodes as RLE8
  ASSERT_EQ(Run({2, 7, 0, 0, 4, 8, 0, 0, 1, 9, 0, 1}, s), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 3u);
  EXPECT_EQ(sink_.got[0].row, (Bytes{7, 7, 0, 0}));
  EXPECT_EQ(sink_.got[1].row, (Bytes{8, 8, 8, 8}));
  EXPECT_EQ(sink_.got[2].row, (Bytes{9, 0, 0, 0}));
  EXPECT_EQ(sink_.got[0].flags, static_cast<std::uint32_t>(ROW_ALWAYS | ROW_FIRST));
  EXPECT_EQ(sink_.got[1].flags, static_cast<std::uint32_t>(ROW_ALWAYS));
  EXPECT_EQ(sink_.got[2].flags, static_cast<std::uint32_t>(ROW_ALWAYS | ROW_LAST));
  EXPECT_EQ(sink_.got[2].index, 2);
}

// ---------------------------------------------------------------------------------------------
// Decoder choice.

TEST_F(RowsTest, TwentyFourBitRowsWithCompressionOneGoThroughTheRle8Decoder) {
  bmp::RowSource s = Plain(2, 1, 24);  // 8 bytes per line
  s.compression = 1;
  // One run of 8 fills the whole line, padding included: the decoder counts bytes, not 24-bit
  // pixels.
  ASSERT_EQ(Run({8, 5, 0, 1}, s), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 1u);
  EXPECT_EQ(sink_.got[0].row, Bytes(8, 5));
}

TEST_F(RowsTest, Rle4RowsAtFourBits) {
  bmp::RowSource s = Plain(8, 2, 4);
  s.compression = 2;
  // Three pixels of 0x12 give 1, 2, 1, stored as 12 10. The literal run of three takes two bytes,
  // an even number, so no pad byte precedes the end code.
  ASSERT_EQ(Run({3, 0x12, 0, 0, 0, 3, 0x45, 0x60, 0, 1}, s), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 2u);
  EXPECT_EQ(sink_.got[0].row, (Bytes{0x12, 0x10, 0, 0}));
  EXPECT_EQ(sink_.got[1].row, (Bytes{0x45, 0x60, 0, 0}));
}

TEST_F(RowsTest, UnknownCompressionDeliversEveryRowWithoutReading) {
  bmp::RowSource s = Plain(2, 3, 24);
  // No decoder exists for this value at 24 bits, so the rows are still delivered but the file is
  // never read.
  s.compression = 5;
  ASSERT_EQ(Run(NumberedRows(3, 8), s), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 3u);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEREAD), 0);
  for (const Delivery& d : sink_.got) {
    EXPECT_EQ(d.row, Bytes(8, 0));  // the zeroed row buffer, never stale heap bytes
    EXPECT_TRUE(d.flags & ROW_UNCOMPRESSED);
  }
}

TEST_F(RowsTest, DepthWithoutARowSizeDeliversEmptyRows) {
  // 3 bits per pixel has a row size of 0, so an empty file is enough and the callback still runs
  // once per row.
  ASSERT_EQ(Run({}, Plain(100, 3, 3)), SUCCESS);
  EXPECT_EQ(sink_.got.size(), 3u);
}

TEST_F(RowsTest, BitfieldRowsAreConvertedInsideAWindow) {
  rec::Set<rec::load_request::RedMask>(Request(), 0xF00);
  rec::Set<rec::load_request::GreenMask>(Request(), 0xF0);
  rec::Set<rec::load_request::BlueMask>(Request(), 0xF);
  View(VIEW_TOP_DOWN);
  Window(1, 0, 1);
  bmp::RowSource s = Plain(2, 2, 16);
  s.compression = 3;
  // The 16-bit rows are read as they stand and then rewritten as 5 bits per channel.
  s.convertBitfields = true;
  ASSERT_EQ(Run({0, 0, 0, 0, 0xFF, 0x0F, 0x23, 0x01}, s), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 1u);
  // The masks give 4 bits per channel. 0x0FFF becomes 0x7FFF, each 15 going to 31; 0x0123 becomes
  // 0x0886, with 1, 2, 3 going to 2, 4, 6. The low byte comes first.
  EXPECT_EQ(sink_.got[0].row, (Bytes{0xFF, 0x7F, 0x86, 0x08}));
  // No ROW_FIRST, because the window passed over file row 0.
  EXPECT_EQ(sink_.got[0].flags, static_cast<std::uint32_t>(ROW_ALWAYS | ROW_UNCOMPRESSED | ROW_LAST));
}

// ---------------------------------------------------------------------------------------------
// Short data.

TEST_F(RowsTest, FileEndingInsideTheLastRowDeliversWhatArrived) {
  Bytes file = NumberedRows(3, 8);
  // Two whole rows and 4 bytes of the third. Only the last row may be short, and its other half
  // keeps what row 1 left in the shared buffer.
  file.resize(20);
  ASSERT_EQ(Run(file, Plain(8, 3)), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 3u);
  EXPECT_EQ(sink_.got[2].row, (Bytes{3, 3, 3, 3, 2, 2, 2, 2}));
}

TEST_F(RowsTest, FileEndingInsideAnEarlierRowFails) {
  Bytes file = NumberedRows(3, 8);
  // 12 bytes end in the middle of row 1, which is not the last, so only row 0 gets through.
  file.resize(12);
  EXPECT_EQ(Run(file, Plain(8, 3)), ERR_READ);
  EXPECT_EQ(sink_.got.size(), 1u);
}

TEST_F(RowsTest, ShortDataToleranceDeliversEveryRow) {
  // With this option row 1 may be short as well: 4 new bytes over the remains of row 0. Row 2
  // receives nothing and repeats the buffer.
  AcceptShortData();
  Bytes file = NumberedRows(3, 8);
  file.resize(12);
  ASSERT_EQ(Run(file, Plain(8, 3)), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 3u);
  EXPECT_EQ(sink_.got[1].row, (Bytes{2, 2, 2, 2, 1, 1, 1, 1}));
  EXPECT_EQ(sink_.got[2].row, sink_.got[1].row);
  EXPECT_TRUE(sink_.got[2].flags & ROW_LAST);
}

TEST_F(RowsTest, RowsThatReceiveNothingAreZero) {
  // The only row is also the last, so even an empty file is accepted, and the buffer shows its
  // initial zeros.
  ASSERT_EQ(Run({}, Plain(8, 1)), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 1u);
  EXPECT_EQ(sink_.got[0].row, Bytes(8, 0));
}

TEST_F(RowsTest, ReadBufferHoldsNoMoreThanTheFileStillHolds) {
  // A kernel asking for a read buffer of 2 GiB gets one of the file's 40 bytes; the window's
  // skipped rows are not counted.
  rec::Set<rec::load_request::ReadBufferSize>(Request(), INT32_MAX);
  // Skips 16 of the 40 bytes, leaving 24 for the three rows to be read.
  Window(2, 0, 3);
  View(VIEW_TOP_DOWN);
  // With 1 MiB allowed, an attempt to allocate the requested buffer size would fail and the load
  // with it.
  zcDiagSetMemoryLimit(1 << 20);
  const std::int32_t rc = Run(NumberedRows(5, 8), Plain(8, 5));
  // Lifted before the ASSERT, which would otherwise leave the test with the limit still in force.
  zcDiagSetMemoryLimit(0);
  ASSERT_EQ(rc, SUCCESS);
  ASSERT_EQ(sink_.got.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sink_.got[i].row, Bytes(8, static_cast<std::uint8_t>(i + 3)));
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEREAD), 1);
}

TEST_F(RowsTest, ReadBufferOfOneByteReadsTheSameRows) {
  // Every byte of a row then needs its own refill, so no row can come from a single buffer.
  rec::Set<rec::load_request::ReadBufferSize>(Request(), 1);
  ASSERT_EQ(Run(NumberedRows(5, 12), Plain(12, 5)), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 5u);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(sink_.got[static_cast<std::size_t>(r)].row, Bytes(12, static_cast<std::uint8_t>(r + 1)));
}

// ---------------------------------------------------------------------------------------------
// The callback's answer.

TEST_F(RowsTest, CallbackAnsweringZeroStopsTheLoad) {
  // Counted from 0, so the fourth delivery gives the answer and is still recorded.
  sink_.stopAt = 3;
  sink_.stopWith = 0;
  EXPECT_EQ(Run(NumberedRows(10, 8), Plain(8, 10)), 0);
  EXPECT_EQ(sink_.got.size(), 4u);
}

TEST_F(RowsTest, CallbackCodeIsPassedOnUnchanged) {
  sink_.stopAt = 0;
  // A value that is none of the named codes, to show that the answer is returned as it is and not
  // mapped.
  sink_.stopWith = -1234;
  EXPECT_EQ(Run(NumberedRows(2, 8), Plain(8, 2)), -1234);
  EXPECT_EQ(sink_.got.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Hostile sizes: refused before anything is allocated or read.

struct HostileCase {
  std::string name;
  // The row buffer width is separate from the image width, since it can be preset larger or be
  // wrong by itself.
  std::int32_t width, height, bits, rowBufferWidth, readBufferSize, format;
  std::int32_t result;
};

class RowsHostile : public RowsTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(RowsHostile, IsRefusedBeforeAnythingIsRead) {
  const HostileCase& c = GetParam();
  rec::Set<rec::load_request::ReadBufferSize>(Request(), c.readBufferSize);
  bmp::RowSource s = Plain(c.width, c.height, c.bits);
  // The caller names the answer to a negative size: raw data's geometry came from the kernel.
  s.badSizeResult = c.format == FMT_RAW ? ERR_BAD_PARAM : ERR_FORMAT;
  s.rowBufferWidth = c.rowBufferWidth;
  EXPECT_EQ(Run(NumberedRows(2, 8), s), c.result);
  EXPECT_TRUE(sink_.got.empty());
  // The size checks must come first: a refusal after the allocation would still return the right
  // code but fail here.
  EXPECT_EQ(zcDiagCallCount(ZC_OP_MEMALLOC), 0);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEREAD), 0);
}

// The row buffer is sized as width × 4. 2^29 × 4 is 2^31, just past the limit. A 1-bit row of the
// largest width needs only 268435456 bytes, yet its buffer does not fit. A preset width of 2^30
// fails though the image is just 8 × 2.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RowsHostile,
    ::testing::Values(
        HostileCase{"RowBufferOfWidthTimesFourPastThirtyOneBits", 1 << 29, 2, 32, 1 << 29, 4096, FMT_BMP, ERR_NOMEM},
        HostileCase{"OneBitRowsOfTheLargestWidth", INT32_MAX, 2, 1, INT32_MAX, 4096, FMT_BMP, ERR_NOMEM},
        HostileCase{"PresetWidthTooLargeForTheRowBuffer", 8, 2, 8, 1 << 30, 4096, FMT_BMP, ERR_NOMEM},
        HostileCase{"NegativeWidthFromAFile", -8, 2, 8, 0, 4096, FMT_BMP, ERR_FORMAT},
        HostileCase{"NegativeHeightFromAFile", 8, -2, 8, 8, 4096, FMT_BMP, ERR_FORMAT},
        HostileCase{"NegativeWidthOfRawData", -8, 2, 8, 0, 4096, FMT_RAW, ERR_BAD_PARAM},
        HostileCase{"ReadBufferOfZeroBytes", 8, 2, 8, 8, 0, FMT_BMP, ERR_NOMEM},
        HostileCase{"NegativeReadBuffer", 8, 2, 8, 8, -5, FMT_BMP, ERR_NOMEM}),
    [](const auto& info) { return info.param.name; });

TEST_F(RowsTest, WidthZeroDeliversEmptyRows) {
  // Zero is not a bad size, unlike a negative one: each row is delivered with no bytes.
  ASSERT_EQ(Run({}, Plain(0, 2)), SUCCESS);
  EXPECT_EQ(sink_.got.size(), 2u);
}

TEST_F(RowsTest, MissingCallbackIsRefused) {
  // Takes out the Collect that the fixture installed; a request without a callback is refused, not
  // run silently.
  rec::Set<rec::load_request::RowCallback>(Request(), nullptr);
  EXPECT_EQ(Run(NumberedRows(2, 8), Plain(8, 2)), ERR_BAD_PARAM);
}

// ---------------------------------------------------------------------------------------------
// Icon pages: the AND mask follows the colour rows and reaches the bitmap before the last row.

// 3 colour rows of 8 bytes (8-bit, width 8), then 3 mask rows of 4 bytes.
Bytes IconRows() {
  Bytes file = NumberedRows(3, 8);
  // A mask row of 8 pixels needs one byte and is padded to 4. The marker is repeated in the last
  // padding byte so that a test can see the whole row was carried over.
  for (std::uint8_t m : {0x80, 0x40, 0x20}) file.insert(file.end(), {m, 0, 0, m});
  return file;
}

bmp::RowSource IconSource() {
  bmp::RowSource s;
  s.width = 8;
  s.height = 3;
  s.bitsPerPixel = 8;
  // Tells the pipeline that mask rows follow the colour rows in the same stream, to be read before
  // the last colour row is handed out.
  s.iconMaskFollows = true;
  s.rowBufferWidth = 8;
  return s;
}

TEST_F(RowsTest, IconMaskIsAppliedBeforeTheLastRowIsDelivered) {
  // The mask is attached to the bitmap, so a real kernel bitmap is needed here and not just a
  // filled-in record.
  KernelBitmap(8, 3, 8);
  bmp::DisplayBinding display;
  ASSERT_NE(bmp::DisplayApplyMask(), nullptr);
  // The colour rows end at byte 24, four bytes into the fifth refill of 5, so the mask's first
  // byte is already in the buffer and must not be skipped.
  rec::Set<rec::load_request::ReadBufferSize>(Request(), 5);  // the mask starts inside a refill
  ASSERT_EQ(Run(IconRows(), IconSource()), SUCCESS);
  ASSERT_EQ(sink_.got.size(), 3u);
  EXPECT_FALSE(sink_.got[1].maskAttached);
  EXPECT_TRUE(sink_.got[2].maskAttached);
  Bytes maskRow(4);
  // Mask row 2 is the third in the file, with marker 0x20: the rows keep their file order.
  ASSERT_EQ(zcGetMaskRow(bitmap_.data(), 2, maskRow.data(), 4), 1);
  EXPECT_EQ(maskRow, (Bytes{0x20, 0, 0, 0x20}));
}

TEST_F(RowsTest, WindowStoppingShortOfTheLastRowReadsNoMask) {
  KernelBitmap(8, 3, 8);
  bmp::DisplayBinding display;
  View(VIEW_TOP_DOWN);
  // Delivers rows 0 and 1 of 3. The mask is tied to the image's last row, not to the window's, so
  // no mask bitmap is even set up.
  Window(0, 0, 2);
  ASSERT_EQ(Run(IconRows(), IconSource()), SUCCESS);
  EXPECT_EQ(sink_.got.size(), 2u);
  EXPECT_EQ(zcHasMask(bitmap_.data()), 0);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_INITBITMAP), 0);
}

TEST_F(RowsTest, IconFileEndingInsideTheMaskFails) {
  KernelBitmap(8, 3, 8);
  bmp::DisplayBinding display;
  Bytes file = IconRows();
  // 34 of the 36 bytes remain, so the last mask row is cut. Unlike a short last colour row this is
  // an error, and colour row 2 is held back.
  file.resize(file.size() - 2);
  EXPECT_EQ(Run(file, IconSource()), ERR_READ);
  EXPECT_EQ(sink_.got.size(), 2u);
  EXPECT_EQ(zcHasMask(bitmap_.data()), 0);
}

TEST_F(RowsTest, ApplyMaskFailureIsTheResultAndTheLastRowIsNotDelivered) {
  // A bitmap record the kernel never set up: the display library refuses to attach a mask.
  rec::Set<rec::bitmap::Width>(bitmap_.data(), 8);
  rec::Set<rec::bitmap::Height>(bitmap_.data(), 3);
  bmp::DisplayBinding display;
  ASSERT_NE(bmp::DisplayApplyMask(), nullptr);
  EXPECT_EQ(Run(IconRows(), IconSource()), ERR_BAD_PARAM);
  EXPECT_EQ(sink_.got.size(), 2u);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_ACCESSBITMAP), 1);  // the mask was read
}

TEST_F(RowsTest, IconWithoutDisplayServicesFailsAtItsLastRow) {
  KernelBitmap(8, 3, 8);
  {
    // Only the first load attempt fails. The binding ends with this block, before the run below.
    zcDiagFailNth(ZC_OP_LOADLIBRARY, 1);
    bmp::DisplayBinding display;  // the library cannot be loaded: the slots stay null
  }
  zcDiagFailNth(-1, 0);
  // A library loaded earlier in the process may leave the function available, and then the case
  // cannot be produced.
  if (bmp::DisplayApplyMask() != nullptr) GTEST_SKIP() << "the display library is still loaded";
  EXPECT_EQ(Run(IconRows(), IconSource()), ERR_BAD_PARAM);
  EXPECT_EQ(sink_.got.size(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Every kernel call of the pipeline failing in turn leaves nothing outstanding.

class RowsFailure : public RowsTest, public ::testing::WithParamInterface<int> {};

// A clean run first counts how often the operation is called; the same load is then repeated with
// the first call failing, then the second, and so on.
TEST_P(RowsFailure, EveryFailingCallLeavesNothingOutstanding) {
  const int op = GetParam();
  KernelBitmap(8, 3, 8);
  bmp::DisplayBinding display;
  View(VIEW_TOP_DOWN);
  // The start of 1 makes a seek necessary, and the end at the image's last row brings in the mask,
  // so one load reaches all the listed operations.
  Window(1, 0, 2);  // a seek, then rows 1 and 2 and the mask
  // The 16 colour bytes and 12 mask bytes left need several refills of 6, so reads can fail in the
  // rows as well as in the mask.
  rec::Set<rec::load_request::ReadBufferSize>(Request(), 6);
  zcDiagResetCalls();
  ASSERT_EQ(Run(IconRows(), IconSource()), SUCCESS);
  const std::int64_t calls = zcDiagCallCount(op);
  // Without this an operation that is never called would leave the loop empty and pass unnoticed.
  ASSERT_GT(calls, 0);
  for (std::int64_t n = 1; n <= calls; ++n) {
    // The clean run attached a mask. It has to go before each round, or the check for no mask
    // would see the old one, and before the counts are taken, or its release would upset them.
    zcDetachMask(bitmap_.data());
    const ZcDiagCounts before = testsupport::Counts();
    zcDiagResetCalls();
    zcDiagFailNth(op, n);
    const std::int32_t rc = Run(IconRows(), IconSource());
    // Disarmed before the checks, so that they and the next round's detach run without an injected
    // failure.
    zcDiagFailNth(-1, 0);
    EXPECT_NE(rc, SUCCESS) << "call " << n;
    EXPECT_EQ(zcHasMask(bitmap_.data()), 0) << "call " << n;
    // The window holds two rows and a complete load delivers both, so fewer than two means that
    // the last was held back.
    EXPECT_LT(sink_.got.size(), 2u) << "the last row was delivered despite failure " << n;
    EXPECT_NOTHING_OUTSTANDING(before);
  }
}

std::string OperationName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"MemAlloc", "FileOpen", "FileRead", "FileWrite", "FileSeek",
                                       "InitBitmap", "AllocateBitmap", "CreateBitmap", "AccessBitmap"};
  // The operation code itself is the index, so the names must stay in the order of the codes, and
  // a suite value beyond the table would read past its end.
  return kNames[info.param];
}

// Only operations that the clean icon load really uses can be listed, since the test refuses a
// count of zero.
INSTANTIATE_TEST_SUITE_P(KernelCalls, RowsFailure,
                         ::testing::Values(ZC_OP_MEMALLOC, ZC_OP_FILEREAD, ZC_OP_FILESEEK,
                                           ZC_OP_INITBITMAP, ZC_OP_ALLOCATEBITMAP,
                                           ZC_OP_ACCESSBITMAP),
                         OperationName);

}  // namespace
