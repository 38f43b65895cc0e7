// The load driver, driven through bmp::LoadImage with files built in code and records laid out
// as a kernel lays them out.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "ZelcoreDiag.h"
#include "common/Bmp/Bitfields.h"
#include "common/Bmp/Drivers.h"
#include "support/FileBuilders.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using testsupport::Bytes;
using testsupport::BmpBuilder;
using testsupport::IconBuilder;
using testsupport::IconPage;
namespace lr = rec::load_request;
namespace bm = rec::bitmap;

constexpr std::int32_t kInjectedFailure = -1000;  // what the test callbacks answer when told to fail

// What the row callback saw.
struct Rows {
  std::size_t rowBytes = 0;   // bytes of each row to keep
  std::size_t readBytes = 0;  // bytes the callback reads from every row (a kernel's wider row)
  std::size_t scribbleBytes = 0;  // bytes the callback writes over every row after reading it
  // Copies, not pointers: the row memory may be overwritten by the callback itself or reused for
  // the next row, so only a copy can be compared after the load.
  std::vector<Bytes> rows;
  std::vector<std::uint32_t> flags;
  std::vector<std::int32_t> indices;
  void* fileInfo = nullptr;
  void* bitmap = nullptr;
  std::uint32_t checksum = 0;
};

// SetUp installs this as the request's row callback, with the fixture's rows_ as user data. It
// notes what arrived for each row, so a test can compare rows, flags and indices once LoadImage
// has returned.
std::int32_t RecordRow(void* fileInfo, void* bitmap, const std::uint8_t* row, std::uint32_t flags,
                       std::int32_t index, std::int32_t count, void* userData) {
  // This makes the callback an operation that zcDiagFailNth can fail like a kernel call. It comes
  // first, so a failed call records no row.
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedFailure;
  auto* rows = static_cast<Rows*>(userData);
  // Rows are expected one at a time; the copy below takes a single row and would miss the others
  // if count were larger.
  EXPECT_EQ(count, 1);
  rows->fileInfo = fileInfo;
  rows->bitmap = bitmap;
  // The copy must come before the memset below, or the recorded row would hold the 0xA5 filler.
  // The row memory has to be at least rowBytes long, which each test sets to fit its stride.
  rows->rows.emplace_back(row, row + rows->rowBytes);
  rows->flags.push_back(flags);
  rows->indices.push_back(index);
  // Reading up to readBytes touches memory past the file's own row when a test asks for it, so a
  // row buffer that is too short is overrun here, where a memory checker can see it.
  for (std::size_t i = 0; i < rows->readBytes; ++i) rows->checksum += row[i];
  // A kernel may work inside the row buffer it was handed, converting the row in place.
  if (rows->scribbleBytes) std::memset(const_cast<std::uint8_t*>(row), 0xA5, rows->scribbleBytes);
  return SUCCESS;
}

// Row `r` of rows stored at `stride`.
Bytes RowOf(const Bytes& data, std::size_t stride, std::size_t r) {
  // There is no bounds check: data must hold at least (r + 1) × stride bytes. With a stride of 8,
  // row 2 is bytes 16 to 23, padding included.
  return Bytes(data.begin() + static_cast<std::ptrdiff_t>(r * stride),
               data.begin() + static_cast<std::ptrdiff_t>((r + 1) * stride));
}

// The size must not exceed the current one, since resize would then append zero bytes and make the
// file longer. The bytes are taken by value, so the caller's copy keeps its length.
Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Records as a kernel sets them up for a load: zeroed blocks of the kernel's sizes, the bitmap
// initialised by the kernel with the preset geometry.
class LoadTest : public testsupport::KernelCheck {
 protected:
  // The request is wired up once per test, and each test then changes only the fields it is about.
  // The record stores the addresses of the other vectors' memory and of rows_, so those vectors
  // must keep their size and rows_ must stay the same object.
  void SetUp() override {
    KernelCheck::SetUp();
    rec::Set<rec::file_info::StructSize>(fileInfo_.data(), rec::file_info::kSize);
    rec::Set<lr::Bitmap>(request_.data(), bitmap_.data());
    rec::Set<lr::FileInfo>(request_.data(), fileInfo_.data());
    rec::Set<lr::Options>(request_.data(), options_.data());
    rec::Set<lr::RowCallback>(request_.data(), &RecordRow);
    rec::Set<lr::UserData>(request_.data(), static_cast<void*>(&rows_));
    // A default that a test may replace: tiny sizes make rows cross refills, and a huge one checks
    // that the driver does not allocate what it is asked for.
    rec::Set<lr::ReadBufferSize>(request_.data(), 4096);
    // Pages count from 1, so this picks the first page of an icon.
    rec::Set<rec::file_options::Page>(options_.data(), 1);
  }
  // The bitmap goes back to the kernel first, so it is no longer held when the base class ends the
  // test.
  void TearDown() override {
    ReleaseBitmap();
    KernelCheck::TearDown();
  }

  // Can be called repeatedly in one test, since it frees the earlier bitmap first. The height is
  // given as a positive count even for top-down files. A failed InitBitmap ends only this
  // function, not the calling test, and leaves bitmapReady_ false so that nothing is freed for it.
  void Preset(std::int32_t width, std::int32_t height, std::int32_t bits, std::int32_t order = 0) {
    ReleaseBitmap();
    ASSERT_EQ(InitBitmap(bitmap_.data(), bm::kSize, width, height, bits), SUCCESS);
    bitmapReady_ = true;
    // InitBitmap takes no order, so the preset is written afterwards. Other bitmap fields a test
    // wants to preset must likewise be set after this call.
    rec::Set<bm::Order>(bitmap_.data(), order);
  }
  // Harmless when called twice or before the first Preset, because the flag lets FreeBitmap run
  // only once per successful InitBitmap.
  void ReleaseBitmap() {
    if (bitmapReady_) FreeBitmap(bitmap_.data());
    bitmapReady_ = false;
  }

  // Loads `bytes` as a file of the given format code; keeps the file for repeated loads.
  std::int32_t Load(const Bytes& bytes, std::int32_t format = FMT_BMP) {
    // The file lives in the fixture until the next Load or the end of the test, which is what
    // allows LoadAgain to run on it.
    file_ = std::make_unique<testsupport::TempFile>(bytes);
    return LoadAgain(format);
  }
  // Runs the driver with the request as it stands, so changes a test made to its records since the
  // last load take effect. It writes the format code and the file name each time; a test that
  // wants its own file name has to call bmp::LoadImage directly.
  std::int32_t LoadAgain(std::int32_t format = FMT_BMP) {
    Rows fresh;
    fresh.rowBytes = rows_.rowBytes;
    fresh.readBytes = rows_.readBytes;
    fresh.scribbleBytes = rows_.scribbleBytes;
    // The results of the last load are dropped but the three sizes set by the test survive. The
    // assignment goes into the same object, because the request holds the address of rows_.
    rows_ = fresh;
    rec::Set<rec::file_info::Format>(fileInfo_.data(), format);
    rec::Set<lr::FileName>(request_.data(), file_ ? file_->Name16() : nullptr);
    return bmp::LoadImage(request_.data());
  }

  // The kernel bitmap's palette entry k as 0xAARRGGBB of its four stored bytes.
  std::uint32_t PaletteEntry(std::size_t k) {
    // Entries are 4 bytes, stored blue, green, red, then the reserved byte. Stored bytes 33 22 11
    // 00 come out as 0x00112233, the form in which the builders' palettes are written.
    const std::uint8_t* p = zcBitmapPalette(bitmap_.data()) + 4 * k;
    return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }

  // Rows are expected in the order they have in the file, with indices counting up from 0, for
  // bottom-up and top-down images alike; the orientation is told only by the bitmap's view field.
  // The test must have set rowBytes to the stride, as the comparison includes the length and the
  // padding.
  void ExpectRowsInFileOrder(const Bytes& data, std::size_t stride, std::size_t count) {
    // Stops here on a wrong count, since the loop below would index past the recorded rows.
    ASSERT_EQ(rows_.rows.size(), count);
    for (std::size_t r = 0; r < count; ++r) {
      EXPECT_EQ(rows_.rows[r], RowOf(data, stride, r)) << "row " << r;
      EXPECT_EQ(rows_.indices[r], static_cast<std::int32_t>(r));
    }
  }

  template <class F>
  typename F::Type Bitmap() {
    return rec::Get<F>(bitmap_.data());
  }

  // The records start as zeroed blocks, so a field that neither SetUp nor the test writes reads as
  // 0 or null.
  std::vector<std::uint8_t> request_ = std::vector<std::uint8_t>(lr::kSize, 0);
  std::vector<std::uint8_t> fileInfo_ = std::vector<std::uint8_t>(rec::file_info::kSize, 0);
  std::vector<std::uint8_t> options_ = std::vector<std::uint8_t>(rec::file_options::kSize, 0);
  std::vector<std::uint8_t> bitmap_ = std::vector<std::uint8_t>(bm::kSize, 0);
  // True only between a successful InitBitmap and the matching FreeBitmap.
  bool bitmapReady_ = false;
  Rows rows_;
  std::unique_ptr<testsupport::TempFile> file_;
};

// ---------------------------------------------------------------------------------------------
// Recognition and the error table.

struct ErrorCase {
  const char* name;
  // A function instead of the bytes, so the file is built when its test runs and not when the
  // tests are registered.
  std::function<Bytes()> file;
  std::int32_t expected;
};

Bytes IconWithBitmapPage() { return IconBuilder().Add(IconPage::Bitmap(8, 8, 4)).Build(); }

// Works on a copy and leaves the length unchanged; the four bytes at offset must already exist.
Bytes PatchedU32(Bytes bytes, std::size_t offset, std::uint32_t value) {
  testsupport::PutU32(bytes, offset, value);
  return bytes;
}

std::vector<ErrorCase> ErrorCases() {
  // The offset of page 1's image, taken from a builder set up like IconWithBitmapPage, so the
  // patches below land in that page's header. The lambdas capture it by value because they outlive
  // this function.
  const std::size_t iconImage = IconBuilder().Add(IconPage::Bitmap(8, 8, 4)).ImageOffset(1);
  return {
      {"EmptyFile", [] { return Bytes{}; }, ERR_FORMAT},
      {"MagicShort", [] { return Bytes{0x42}; }, ERR_FORMAT},
      {"UnknownMagic", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0}; },
       ERR_FORMAT},
      {"IconDirectoryShort", [] { return Bytes{0, 0, 1, 0}; }, ERR_FORMAT},
      {"IconTypeThree",
       [] { return IconBuilder(3).Add(IconPage::Bitmap(8, 8, 4)).Build(); }, ERR_FORMAT},
      {"IconCountZero",
       [] { return IconBuilder().CountField(0).Add(IconPage::Bitmap(8, 8, 4)).Build(); },
       ERR_FORMAT},
      {"IconEntryShort", [] { return Bytes{0, 0, 1, 0, 1, 0, 8, 8, 0, 0, 1, 0}; }, ERR_FORMAT},
      {"IconImagePastEnd",
       [] {
         IconPage page = IconPage::Bitmap(8, 8, 4);
         // The entry itself is well formed and only points past the end of the file, which is why
         // a read error is expected here and not a format error.
         page.entryImageOffset = 100000;
         return IconBuilder().Add(page).Build();
       },
       ERR_READ},
      {"IconHeaderNot40", [=] { return PatchedU32(IconWithBitmapPage(), iconImage, 108); },
       ERR_FORMAT},
      {"IconHeaderShort", [=] { return Truncated(IconWithBitmapPage(), iconImage + 20); },
       ERR_FORMAT},
      {"IconHeightIntMin",
       [] {
         IconPage page = IconPage::Bitmap(8, 8, 4);
         // INT_MIN marks a top-down page, but its magnitude, 2^31, does not fit a signed 32-bit
         // height, so the page has to be refused.
         page.storedHeight = INT_MIN;
         return IconBuilder().Add(page).Build();
       },
       ERR_FORMAT},
      {"ArrayHeaderShort", [] { return Bytes{'B', 'A', 1, 2, 3, 4, 5}; }, ERR_FORMAT},
      {"ArrayWithoutBitmap",
       [] {
         Bytes b = BmpBuilder(4, 4, 8).Array().Build();
         // The array header takes the first 14 bytes, so byte 14 is the first magic byte of the
         // image behind it. The outer header stays valid.
         b[14] = 'X';
         return b;
       },
       ERR_FORMAT},
      {"FileHeaderShort", [] { return Truncated(BmpBuilder(4, 4, 8).Build(), 10); }, ERR_FORMAT},
      {"FirstHeaderBytesShort", [] { return Truncated(BmpBuilder(4, 4, 8).Build(), 14 + 8); },
       ERR_FORMAT},
      {"WindowsHeaderShort", [] { return Truncated(BmpBuilder(4, 4, 8).Build(), 14 + 30); },
       ERR_FORMAT},
      {"ExtendedHeaderShort",
       [] { return Truncated(BmpBuilder(4, 4, 8).HeaderSize(64).Build(), 14 + 50); }, ERR_FORMAT},
      {"ExtendedHeaderWithoutBitCount",
       [] { return BmpBuilder(4, 4, 8).HeaderSize(14).Build(); }, ERR_FORMAT},
      {"HeaderSizeBelowCore", [] { return PatchedU32(BmpBuilder(4, 4, 8).Build(), 14, 8); },
       ERR_FORMAT},
      {"FileDepthThree", [] { return BmpBuilder(4, 4, 3).NoPalette().Build(); }, ERR_FORMAT},
      {"BitfieldsAt24Bits",
       [] { return BmpBuilder(4, 4, 24).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF).Build(); },
       ERR_FORMAT},
      {"BitfieldsAt32BitsWithOtherMasks",
       [] { return BmpBuilder(4, 4, 32).Compression(3).Masks(0xFF, 0xFF00, 0xFF0000).Build(); },
       ERR_FORMAT},
      {"HeightThatCannotBeNegated", [] { return BmpBuilder(4, INT_MIN, 8).Build(); }, ERR_FORMAT},
      {"ColourTableShort", [] { return Truncated(BmpBuilder(4, 4, 8).Build(), 54 + 100); },
       ERR_READ},
      {"CoreColourTableShort",
       [] { return Truncated(BmpBuilder(4, 4, 8).HeaderSize(12).Build(), 26 + 100); }, ERR_READ},
      {"ExtendedColourTableShort",
       [] { return Truncated(BmpBuilder(4, 4, 8).HeaderSize(64).Build(), 78 + 100); }, ERR_READ},
      {"MasksShort",
       [] {
         // The masks are 12 bytes starting at 54. Cutting 6 bytes in leaves the red mask whole and
         // the green one half, while the information header is complete, so the answer is a read
         // error.
         return Truncated(BmpBuilder(4, 4, 16).Compression(3).Masks(0xF800, 0x7E0, 0x1F).Build(),
                          54 + 6);
       },
       ERR_READ},
      {"NegativePixelOffset", [] { return BmpBuilder(4, 4, 8).OffBits(0x80000000u).Build(); },
       ERR_SEEK},
      {"PixelOffsetMinusOne", [] { return BmpBuilder(4, 4, 8).OffBits(0xFFFFFFFFu).Build(); },
       ERR_SEEK},
  };
}

class LoadErrors : public LoadTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(LoadErrors, AnswerTheirCodeAndDeliverNothing) {
  // Order 3 is one that successful loads replace by the natural order in the tests further down.
  // Finding it still in place afterwards shows that the load gave up before it set up the bitmap.
  Preset(4, 4, 8, 3);
  // A snapshot of the record, because the palette count InitBitmap chose is not known here and has
  // to be compared with itself.
  std::vector<std::uint8_t> before = bitmap_;
  EXPECT_EQ(Load(GetParam().file()), GetParam().expected);
  EXPECT_TRUE(rows_.rows.empty());
  // Until the pixel data is reached the kernel's bitmap is untouched.
  EXPECT_EQ(Bitmap<bm::Order>(), 3);
  EXPECT_EQ(Bitmap<bm::PaletteCount>(), rec::Get<bm::PaletteCount>(before.data()));
}

INSTANTIATE_TEST_SUITE_P(Load, LoadErrors, ::testing::ValuesIn(ErrorCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, PresetDepthIsTestedBeforeTheFileIsOpened) {
  Preset(4, 4, 8);
  // The depth is changed after InitBitmap, which was given an ordinary one, so only the driver
  // gets to judge it.
  rec::Set<bm::BitsPerPixel>(bitmap_.data(), 2);
  rec::Set<lr::FileName>(request_.data(), u"/nonexistent/bmpf/none.bmp");
  // The file does not exist either, so ERR_BAD_BPP instead of ERR_OPEN, together with no open call
  // counted, fixes the order of the two tests.
  EXPECT_EQ(bmp::LoadImage(request_.data()), ERR_BAD_BPP);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEOPEN), 0);
}

TEST_F(LoadTest, MissingFileAnswersOpenError) {
  Preset(4, 4, 8);
  // LoadImage is called directly in this test, since LoadAgain would put its own file name into
  // the request.
  rec::Set<lr::FileName>(request_.data(), u"/nonexistent/bmpf/none.bmp");
  EXPECT_EQ(bmp::LoadImage(request_.data()), ERR_OPEN);
  // A null name gives the same answer as a name that cannot be opened; it does not count as a
  // missing record.
  rec::Set<lr::FileName>(request_.data(), nullptr);
  EXPECT_EQ(bmp::LoadImage(request_.data()), ERR_OPEN);
}

TEST_F(LoadTest, MissingRecordsOrRowCallbackAnswerBadParam) {
  Preset(4, 4, 8);
  const Bytes file = BmpBuilder(4, 4, 8).Build();
  // A load with the complete request comes first. It proves the file and the records good, so the
  // refusals below can only come from the field that was cleared.
  ASSERT_EQ(Load(file), SUCCESS);
  for (std::size_t offset : {lr::Bitmap::kOffset, lr::FileInfo::kOffset, lr::Options::kOffset,
                             lr::RowCallback::kOffset}) {
    std::vector<std::uint8_t> saved = request_;
    // Eight bytes are one pointer on a 64-bit platform. Clearing by offset lets one loop cover
    // fields of different pointer types.
    std::memset(request_.data() + offset, 0, 8);
    EXPECT_EQ(LoadAgain(), ERR_BAD_PARAM) << "field at " << offset;
    // Raw data takes its geometry from the kernel instead of a file header, and has to refuse the
    // same missing fields.
    EXPECT_EQ(LoadAgain(FMT_RAW), ERR_BAD_PARAM) << "field at " << offset;
    // Restored before the next round, so exactly one field is missing at a time.
    request_ = saved;
  }
}

class ColourBufferFailure : public LoadTest, public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(ColourBufferFailure, AnswersNoMemory) {
  Preset(4, 4, 8);
  // The parameter is the header size: 12 selects the core header and 64 an extended one.
  const Bytes file = BmpBuilder(4, 4, 8).HeaderSize(GetParam()).Build();
  // Armed after Preset and just before the load, so the allocation that fails is the first one
  // made from here on.
  zcDiagFailNth(ZC_OP_MEMALLOC, 1);
  EXPECT_EQ(Load(file), ERR_NOMEM);
}

INSTANTIATE_TEST_SUITE_P(Load, ColourBufferFailure, ::testing::Values(12u, 64u));

TEST_F(LoadTest, FailedSeekToTheInformationHeaderAnswersSeekError) {
  Preset(4, 4, 8);
  const Bytes file = BmpBuilder(4, 4, 8).Build();
  zcDiagFailNth(ZC_OP_FILESEEK, 2);  // the first seek goes back to offset 0
  EXPECT_EQ(Load(file), ERR_SEEK);
}

// ---------------------------------------------------------------------------------------------
// Palettes.

TEST_F(LoadTest, ShortColourTableLeavesTheRestBlackAndClearsReservedBytes) {
  Preset(4, 4, 8);
  BmpBuilder b(4, 4, 8);
  // Only two of the 256 possible entries are in the file. With a 40-byte header they start at 54
  // and 58, and their reserved bytes are at 57 and 61.
  b.ClrUsed(2).Palette({0x112233, 0x445566});
  Bytes file = b.Build();
  file[54 + 3] = 0xEE;  // reserved byte of entry 0
  file[54 + 7] = 0x77;
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(file), SUCCESS);
  // The count follows the depth, 2^8, and not the two entries the file holds, so indices past the
  // table show black instead of lying outside the palette.
  EXPECT_EQ(Bitmap<bm::PaletteCount>(), 256);
  EXPECT_EQ(PaletteEntry(0), 0x00112233u);
  EXPECT_EQ(PaletteEntry(1), 0x00445566u);
  for (std::size_t k = 2; k < 256; ++k) ASSERT_EQ(PaletteEntry(k), 0u) << k;
  ExpectRowsInFileOrder(b.PixelData(), 4, 4);
}

TEST_F(LoadTest, CoreHeaderReadsColourTriples) {
  Preset(3, 2, 4);
  BmpBuilder b(3, 2, 4);
  // A core header is followed by entries of 3 bytes without a reserved one. They have to be
  // widened to the 4 bytes the kernel's palette uses; reading them as 4-byte entries would shift
  // the colours from entry 1 on.
  b.HeaderSize(12);
  // Three pixels of 4 bits are 12 bits, padded to a row of 4 bytes.
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(b.Build(), FMT_OS2_CORE), SUCCESS);
  const auto palette = b.PaletteEntries();
  // Keeps the loop below from reading past the builder's palette.
  ASSERT_EQ(palette.size(), 16u);
  EXPECT_EQ(Bitmap<bm::PaletteCount>(), 16);
  for (std::size_t k = 0; k < 16; ++k) EXPECT_EQ(PaletteEntry(k), palette[k]) << k;
  EXPECT_EQ(Bitmap<bm::ViewPerspective>(), VIEW_BOTTOM_UP);
  ExpectRowsInFileOrder(b.PixelData(), 4, 2);
}

TEST_F(LoadTest, ExtendedHeaderReadsTheFullTableAndClearsReservedBytes) {
  Preset(2, 2, 1);
  BmpBuilder b(2, 2, 1);
  b.HeaderSize(64).ClrUsed(1).Palette({0xABCDEF, 0x123456});  // the header's count is not used
  Bytes file = b.Build();
  // The table starts at 14 + 64 = 78, so this is the reserved byte of entry 1, and the driver has
  // to clear it. That entry is also the one a count of 1 would have left out.
  file[78 + 7] = 0x99;
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(file, FMT_OS2), SUCCESS);
  EXPECT_EQ(Bitmap<bm::PaletteCount>(), 2);
  EXPECT_EQ(PaletteEntry(0), 0x00ABCDEFu);
  EXPECT_EQ(PaletteEntry(1), 0x00123456u);
}

// ---------------------------------------------------------------------------------------------
// Masks, the three 16-bit cases and the accepted 32-bit layout.

struct MaskCase {
  const char* name;
  std::uint16_t bits;
  std::uint32_t red, green, blue;
  std::int32_t order;  // natural order
  // Whether the rows reach the callback repacked instead of with the file's own bytes.
  bool converted;
};

class BitfieldMasks : public LoadTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(BitfieldMasks, SetOrderAndConversion) {
  const MaskCase& c = GetParam();
  Preset(3, 2, c.bits, 3);  // an order the driver replaces by the natural one
  BmpBuilder b(3, 2, c.bits);
  b.Compression(3).Masks(c.red, c.green, c.blue);
  // Three pixels are 6 bytes at 16 bits, padded to 8, and exactly 12 bytes at 32 bits.
  const std::size_t stride = testsupport::StrideOf(c.bits, 3);
  rows_.rowBytes = stride;
  ASSERT_EQ(Load(b.Build()), SUCCESS);
  EXPECT_EQ(Bitmap<bm::Order>(), c.order);
  EXPECT_EQ(Bitmap<bm::PaletteCount>(), 0);
  // The driver hands the file's masks to the kernel through the request, and they are the original
  // ones even where the rows were converted.
  EXPECT_EQ(rec::Get<lr::RedMask>(request_.data()), c.red);
  EXPECT_EQ(rec::Get<lr::GreenMask>(request_.data()), c.green);
  EXPECT_EQ(rec::Get<lr::BlueMask>(request_.data()), c.blue);
  ASSERT_EQ(rows_.rows.size(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    // For a converted case this shows only that the bytes changed; the next test checks the exact
    // result.
    if (c.converted)
      EXPECT_NE(rows_.rows[r], RowOf(b.PixelData(), stride, r));
    else
      EXPECT_EQ(rows_.rows[r], RowOf(b.PixelData(), stride, r));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Load, BitfieldMasks,
    ::testing::Values(MaskCase{"Plain555", 16, 0x7C00, 0x3E0, 0x1F, ORDER_BGR, false},
                      MaskCase{"Order565", 16, 0xF800, 0x7E0, 0x1F, ORDER_565, false},
                      MaskCase{"Other444", 16, 0xF00, 0xF0, 0xF, ORDER_BGR, true},
                      MaskCase{"Plain32", 32, 0xFF0000, 0xFF00, 0xFF, ORDER_BGR, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, OtherMasksAreRepackedAs555) {
  Preset(2, 1, 16);
  // Pixels 0x0FFF and 0x0123 with 4-4-4 masks become 0x7FFF and 0x0886.
  BmpBuilder b(2, 1, 16);
  b.Compression(3).Masks(0xF00, 0xF0, 0xF).Pixels({0xFF, 0x0F, 0x23, 0x01});
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(b.Build()), SUCCESS);
  ASSERT_EQ(rows_.rows.size(), 1u);
  EXPECT_EQ(rows_.rows[0], (Bytes{0xFF, 0x7F, 0x86, 0x08}));
}

// ---------------------------------------------------------------------------------------------
// Orientation, order presets and resolution.

struct PresetCase {
  const char* name;
  std::uint16_t bits;
  std::int32_t height;
  std::int32_t presetOrder;
  std::int32_t order;
  std::int32_t view;
};

class Presets : public LoadTest, public ::testing::WithParamInterface<PresetCase> {};

TEST_P(Presets, SetViewAndOrder) {
  const PresetCase& c = GetParam();
  // A negative height in the file means top-down, but the kernel's bitmap and the row count use
  // its magnitude: -3 gives three rows.
  const std::int32_t rows = c.height < 0 ? -c.height : c.height;
  Preset(5, rows, c.bits, c.presetOrder);
  BmpBuilder b(5, c.height, c.bits);
  // Five pixels take 8 bytes at 8 bits, and 15 bytes padded to 16 at 24 bits.
  const std::size_t stride = testsupport::StrideOf(c.bits, 5);
  rows_.rowBytes = stride;
  ASSERT_EQ(Load(b.Build()), SUCCESS);
  EXPECT_EQ(Bitmap<bm::Order>(), c.order);
  EXPECT_EQ(Bitmap<bm::ViewPerspective>(), c.view);
  ExpectRowsInFileOrder(b.PixelData(), stride, static_cast<std::size_t>(rows));
  // Tested as single bits, because a row's flags may carry others beside the first and last marks.
  EXPECT_EQ(rows_.flags.front() & ROW_FIRST, static_cast<std::uint32_t>(ROW_FIRST));
  EXPECT_EQ(rows_.flags.back() & ROW_LAST, static_cast<std::uint32_t>(ROW_LAST));
}

INSTANTIATE_TEST_SUITE_P(
    Load, Presets,
    ::testing::Values(PresetCase{"BottomUp", 8, 3, 0, ORDER_PALETTE, VIEW_BOTTOM_UP},
                      PresetCase{"TopDown", 8, -3, 0, ORDER_PALETTE, VIEW_TOP_DOWN},
                      PresetCase{"ZeroKeptAt24Bits", 24, 2, 0, ORDER_PALETTE, VIEW_BOTTOM_UP},
                      PresetCase{"ThreeBecomesNaturalAt24Bits", 24, 2, 3, ORDER_BGR, VIEW_BOTTOM_UP},
                      PresetCase{"SevenKeptAt8Bits", 8, 2, 7, ORDER_565, VIEW_BOTTOM_UP},
                      PresetCase{"NegativeBecomesNaturalAt8Bits", 8, -2, -1, ORDER_PALETTE,
                                 VIEW_TOP_DOWN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, ResolutionFromAWindowsHeaderKeepsAZeroFieldsPreset) {
  Preset(2, 2, 24);
  rec::Set<bm::XResolution>(bitmap_.data(), 123);
  rec::Set<bm::YResolution>(bitmap_.data(), 456);
  // The horizontal field is 0, so the preset 123 stays; 2835 pixels per metre give 72 dpi.
  ASSERT_EQ(Load(BmpBuilder(2, 2, 24).Resolution(0, 2835).Build()), SUCCESS);
  EXPECT_EQ(Bitmap<bm::XResolution>(), 123);
  EXPECT_EQ(Bitmap<bm::YResolution>(), 72);
  // What counts is the field and not its result: 19 is not zero, so it replaces the preset even
  // though it rounds down to 0 dpi.
  ASSERT_EQ(Load(BmpBuilder(2, 2, 24).Resolution(3780, 19).Build()), SUCCESS);
  EXPECT_EQ(Bitmap<bm::XResolution>(), 96);
  EXPECT_EQ(Bitmap<bm::YResolution>(), 0);
}

TEST_F(LoadTest, ResolutionFromOtherHeaderKinds) {
  Preset(2, 2, 24);
  rec::Set<bm::XResolution>(bitmap_.data(), 123);
  rec::Set<bm::YResolution>(bitmap_.data(), 456);
  // An extended header of 32 bytes or more sets both, a zero field included.
  ASSERT_EQ(Load(BmpBuilder(2, 2, 24).HeaderSize(64).Resolution(0, 11811).Build(), FMT_OS2), SUCCESS);
  EXPECT_EQ(Bitmap<bm::XResolution>(), 0);
  EXPECT_EQ(Bitmap<bm::YResolution>(), 300);
  // Core headers and short extended headers set neither.
  ASSERT_EQ(Load(BmpBuilder(2, 2, 24).HeaderSize(12).Build(), FMT_OS2_CORE), SUCCESS);
  // A header of 24 bytes ends where the resolution fields would begin, so the 3780 asked for here
  // is not expected to reach the bitmap.
  ASSERT_EQ(Load(BmpBuilder(2, 2, 24).HeaderSize(24).Resolution(3780, 3780).Build(), FMT_OS2),
            SUCCESS);
  // These are the values of the first load, untouched by the two that followed. They are checked
  // once, after both.
  EXPECT_EQ(Bitmap<bm::XResolution>(), 0);
  EXPECT_EQ(Bitmap<bm::YResolution>(), 300);
}

// A kernel whose bitmap is wider than the file reads its own, wider row out of the row buffer:
// rows still come at the file's stride, and the buffer holds 4 × (preset width + 4) bytes.
TEST_F(LoadTest, WiderPresetKeepsTheFileStrideAndAWideEnoughBuffer) {
  Preset(100, 3, 32);
  BmpBuilder b(90, 3, 32);
  rows_.rowBytes = 360;
  // The callback reads 416 bytes, 56 more than a row of the file holds, so a buffer sized by the
  // file's stride would be overrun.
  rows_.readBytes = 4 * 104;
  ASSERT_EQ(Load(b.Build()), SUCCESS);
  ExpectRowsInFileOrder(b.PixelData(), 360, 3);
}

// ---------------------------------------------------------------------------------------------
// Other layouts: bitmap arrays, the 108-byte header, extended masks.

TEST_F(LoadTest, ArrayWithCoreFirstImage) {
  Preset(3, 2, 8);
  BmpBuilder b(3, 2, 8);
  // The array header and the file header take 14 bytes each, so the core header starts at 28 and
  // its 3-byte colour entries at 40.
  b.HeaderSize(12).Array();
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(b.Build(), FMT_OS2_CORE), SUCCESS);
  EXPECT_EQ(PaletteEntry(5), b.PaletteEntries()[5]);
  ExpectRowsInFileOrder(b.PixelData(), 4, 2);
}

TEST_F(LoadTest, ArrayWithWindowsFirstImageReadsItsHeaderAt28) {
  Preset(3, 2, 8);
  // The negative height, the resolution and the palette lie in different parts of the file.
  // Checking all three shows that the header and the table behind it were both read from their
  // shifted places.
  BmpBuilder b(3, -2, 8);
  b.Array().Resolution(3780, 3780);
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(b.Build()), SUCCESS);
  EXPECT_EQ(Bitmap<bm::ViewPerspective>(), VIEW_TOP_DOWN);
  EXPECT_EQ(Bitmap<bm::XResolution>(), 96);
  EXPECT_EQ(PaletteEntry(7), b.PaletteEntries()[7]);
  ExpectRowsInFileOrder(b.PixelData(), 4, 2);
}

TEST_F(LoadTest, Header108ReadsItsMasksAndSkipsItsTail) {
  Preset(3, 2, 16, 3);
  BmpBuilder b(3, 2, 16);
  // In a 108-byte header the masks are part of the header, at file offset 54, and more fields
  // follow them. The rows come out right only if the driver goes on to the pixel data and does not
  // start reading behind the masks.
  b.HeaderSize(108).Compression(3).Masks(0xF800, 0x7E0, 0x1F).Resolution(2835, 2835);
  rows_.rowBytes = 8;
  ASSERT_EQ(Load(b.Build(), FMT_OS2), SUCCESS);
  EXPECT_EQ(Bitmap<bm::Order>(), ORDER_565);
  EXPECT_EQ(Bitmap<bm::YResolution>(), 72);
  ExpectRowsInFileOrder(b.PixelData(), 8, 2);
}

TEST_F(LoadTest, Header108ReadsTheColourTableBehindTheHeader) {
  Preset(3, 2, 8);
  BmpBuilder b(3, 2, 8);
  b.HeaderSize(108);
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(b.Build(), FMT_OS2), SUCCESS);
  // The table starts at 14 + 108 = 122. Its first two entries and its last one show that the
  // start, the entry size and the length are right.
  for (std::size_t k : {0u, 1u, 255u}) EXPECT_EQ(PaletteEntry(k), b.PaletteEntries()[k]) << k;
  ExpectRowsInFileOrder(b.PixelData(), 4, 2);
}

// The masks of an extended header are found by the header that was read, whatever format code
// the kernel passes, and 40 bytes into it wherever it starts.
TEST_F(LoadTest, ExtendedMasksAreFoundByTheHeaderKindRead) {
  Preset(3, 2, 16, 3);
  BmpBuilder b(3, 2, 16);
  b.HeaderSize(124).Compression(3).Masks(0xF800, 0x7E0, 0x1F);
  rows_.rowBytes = 8;
  // FMT_BMP goes with a 124-byte header here, so finding the masks cannot depend on the format
  // code.
  ASSERT_EQ(Load(b.Build(), FMT_BMP), SUCCESS);
  EXPECT_EQ(Bitmap<bm::Order>(), ORDER_565);
  // The first load left ORDER_565 behind. Without this reset the check after the second load would
  // pass even if that load found no masks.
  rec::Set<bm::Order>(bitmap_.data(), 3);
  // Array() puts 14 bytes in front, which moves the header to 28 and the masks from 54 to 68. The
  // format code changes as well, and the result must not.
  ASSERT_EQ(Load(b.Array().Build(), FMT_OS2), SUCCESS);
  EXPECT_EQ(Bitmap<bm::Order>(), ORDER_565);
  EXPECT_EQ(rec::Get<lr::RedMask>(request_.data()), 0xF800u);
  ExpectRowsInFileOrder(b.PixelData(), 8, 2);
}

// ---------------------------------------------------------------------------------------------
// Icons and cursors in bitmap form.

TEST_F(LoadTest, IconPageHeightCountsColourAndMaskRows) {
  for (bool topDown : {false, true}) {
    SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
    Preset(32, 32, 4, 3);
    IconPage page = IconPage::Bitmap(32, 32, 4);
    page.xPpm = 3780;
    // The stored height counts the colour rows and the mask rows together, 32 + 32, and its sign
    // gives the orientation for both.
    if (topDown) page.storedHeight = -64;
    const Bytes file = IconBuilder().Add(page).Build();
    // 32 pixels of 4 bits are 16 bytes, which needs no padding.
    rows_.rowBytes = 16;
    ASSERT_EQ(Load(file, FMT_ICO), SUCCESS);
    EXPECT_EQ(Bitmap<bm::ViewPerspective>(), topDown ? VIEW_TOP_DOWN : VIEW_BOTTOM_UP);
    EXPECT_EQ(Bitmap<bm::PaletteCount>(), 16);
    EXPECT_EQ(Bitmap<bm::Order>(), ORDER_PALETTE);
    EXPECT_EQ(Bitmap<bm::XResolution>(), 96);
    EXPECT_EQ(PaletteEntry(9), page.PaletteEntries()[9]);
    // Only the 32 colour rows go through the callback. The mask rows end up in the bitmap's mask,
    // which the next check looks for.
    ExpectRowsInFileOrder(page.XorRows(), 16, 32);
    EXPECT_TRUE(zcHasMask(bitmap_.data()));
  }
}

TEST_F(LoadTest, PageIsClampedAndOptionsAreNotWritten) {
  IconBuilder icon;
  // Every page has a size of its own, so rows from the wrong page cannot match in number or
  // length.
  for (std::int32_t size : {8, 16, 24}) icon.Add(IconPage::Bitmap(size, size, 8));
  const Bytes file = icon.Build();
  struct Case {
    std::int32_t page;
    std::size_t loaded;
  };
  // Page numbers below 1 load the first page and numbers past the last load the last: 0 and -4
  // give page 1, and 5 gives page 3.
  for (Case c : {Case{0, 1}, Case{-4, 1}, Case{2, 2}, Case{3, 3}, Case{5, 3}}) {
    SCOPED_TRACE(c.page);
    // Pages() counts from 0 and page numbers from 1, hence the - 1.
    const IconPage& page = icon.Pages()[c.loaded - 1];
    Preset(page.width, page.height, 8);
    rec::Set<rec::file_options::Page>(options_.data(), c.page);
    // The widths 8, 16 and 24 are multiples of 4, so at 8 bits the stride equals the width.
    rows_.rowBytes = static_cast<std::size_t>(page.width);
    ASSERT_EQ(Load(file, FMT_ICO), SUCCESS);
    // The clamped number is used only inside the driver; the kernel still finds what it asked for.
    EXPECT_EQ(rec::Get<rec::file_options::Page>(options_.data()), c.page);
    ExpectRowsInFileOrder(page.XorRows(), rows_.rowBytes, static_cast<std::size_t>(page.height));
  }
}

// ---------------------------------------------------------------------------------------------
// Raw pixel data: geometry, palette and masks come from the kernel.

class RawLoad : public LoadTest {
 protected:
  void SetRawPalette(std::size_t k, std::uint32_t bgra) {
    // The four bytes are copied in the machine's own order, so on a little-endian one 0xAARRGGBB
    // is stored as blue, green, red, alpha. The index is not checked.
    std::memcpy(request_.data() + lr::kRawPaletteOffset + 4 * k, &bgra, 4);
  }
};

TEST_F(RawLoad, UsesTheKernelsPaletteAndOffset) {
  Preset(5, 3, 8);
  // Raw data has no header to give a palette size, so the count comes from the bitmap and has to
  // be set after Preset.
  rec::Set<bm::PaletteCount>(bitmap_.data(), 16);
  rec::Set<lr::RawFlags>(request_.data(), lr::kRawHasPalette);
  rec::Set<lr::RawOffsetValid>(request_.data(), 1);
  rec::Set<lr::RawOffset>(request_.data(), 7);
  // The factor gives the three colour bytes of an entry different values, at least for the one
  // checked below, so a swapped channel would show: entry 15 is 0x0F1E2D.
  for (std::size_t k = 0; k < 256; ++k) SetRawPalette(k, 0xFF000000u | static_cast<std::uint32_t>(k * 0x010203));
  // Seven filler bytes come before the pixels. If the offset were ignored, the first row would
  // begin with 0xAA. The offset is odd, so it need not be aligned.
  Bytes file(7, 0xAA);
  const Bytes rows = testsupport::PatternRows(8, 5, 3);
  testsupport::Append(file, rows);
  rows_.rowBytes = 8;
  ASSERT_EQ(Load(file, FMT_RAW), SUCCESS);
  ExpectRowsInFileOrder(rows, 8, 3);
  // Entry 15 is the last within the count of 16. The top byte is masked off, so this check leaves
  // open what happens to it.
  EXPECT_EQ(PaletteEntry(15) & 0xFFFFFF, 15u * 0x010203);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_LOADLIBRARY), 0);  // no display binding for raw data
}

TEST_F(RawLoad, WithoutAPaletteUsesTheDefaultOne) {
  Preset(4, 2, 4);
  rec::Set<bm::PaletteCount>(bitmap_.data(), 16);
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(testsupport::PatternRows(4, 4, 2), FMT_RAW), SUCCESS);
  std::uint8_t expected[1024] = {};
  DefaultPalette(expected, 4);
  // Only the three colour bytes of each entry are compared; the fourth is left out.
  for (std::size_t k = 0; k < 16; ++k)
    EXPECT_EQ(0, std::memcmp(zcBitmapPalette(bitmap_.data()) + 4 * k, expected + 4 * k, 3)) << k;
  EXPECT_EQ(rows_.rows.size(), 2u);
}

TEST_F(RawLoad, PresetPaletteCountIsKeptWithinTheTable) {
  // One count is above the 256 entries an 8-bit palette can have and one is negative. Both loads
  // have to succeed without reading or writing outside the table; the count left in the bitmap is
  // not checked.
  for (std::int32_t count : {1000, -5}) {
    Preset(4, 1, 8);
    rec::Set<bm::PaletteCount>(bitmap_.data(), count);
    rows_.rowBytes = 4;
    EXPECT_EQ(Load(Bytes(4, 1), FMT_RAW), SUCCESS) << count;
  }
}

TEST_F(RawLoad, MasksDecideConversionAndDepthIsNotTested) {
  Preset(2, 1, 16);
  rec::Set<lr::RedMask>(request_.data(), 0xF00);
  rec::Set<lr::GreenMask>(request_.data(), 0xF0);
  rec::Set<lr::BlueMask>(request_.data(), 0xF);
  rows_.rowBytes = 4;
  const Bytes pixels = {0xFF, 0x0F, 0x23, 0x01};
  // Masks without their flag are not used.
  ASSERT_EQ(Load(pixels, FMT_RAW_BITFIELDS), SUCCESS);
  EXPECT_EQ(rows_.rows.at(0), pixels);
  rec::Set<lr::RawFlags>(request_.data(), lr::kRawHasMasks);
  ASSERT_EQ(LoadAgain(FMT_RAW_BITFIELDS), SUCCESS);
  EXPECT_EQ(rows_.rows.at(0), (Bytes{0xFF, 0x7F, 0x86, 0x08}));
  rec::Set<lr::RedMask>(request_.data(), 0xF800);
  rec::Set<lr::GreenMask>(request_.data(), 0x7E0);
  rec::Set<lr::BlueMask>(request_.data(), 0x1F);
  ASSERT_EQ(LoadAgain(FMT_RAW_BITFIELDS), SUCCESS);
  EXPECT_EQ(rows_.rows.at(0), pixels);

  // A depth the driver refuses for files is the kernel's business for raw data.
  rec::Set<bm::BitsPerPixel>(bitmap_.data(), 2);
  EXPECT_NE(LoadAgain(FMT_RAW), ERR_BAD_BPP);
}

TEST_F(RawLoad, RleFormatsDecodeTheirStreams) {
  Preset(4, 2, 8);
  rec::Set<bm::PaletteCount>(bitmap_.data(), 256);
  rows_.rowBytes = 4;
  // A run of four 7s, an end of line, a run of two 9s, an end of line, and an end of bitmap. The
  // second row has only two pixels in the stream, and the other two are expected as 0.
  const Bytes rle8 = {4, 7, 0, 0, 2, 9, 0, 0, 0, 1};
  ASSERT_EQ(Load(rle8, FMT_RAW_RLE8), SUCCESS);
  ASSERT_EQ(rows_.rows.size(), 2u);
  EXPECT_EQ(rows_.rows[0], (Bytes{7, 7, 7, 7}));
  EXPECT_EQ(rows_.rows[1], (Bytes{9, 9, 0, 0}));
  // The kernel gets decoded rows, but they must not be marked as coming from uncompressed data.
  for (std::uint32_t f : rows_.flags) EXPECT_EQ(f & ROW_UNCOMPRESSED, 0u);
}

TEST_F(RawLoad, NegativeOffsetAnswersSeekError) {
  Preset(4, 1, 8);
  rec::Set<lr::RawOffsetValid>(request_.data(), 1);
  // A negative offset has to fail as a seek error and must not be taken as an offset from some
  // other place.
  rec::Set<lr::RawOffset>(request_.data(), -8);
  EXPECT_EQ(Load(Bytes(4, 1), FMT_RAW), ERR_SEEK);
}

// ---------------------------------------------------------------------------------------------
// Failure injection: every kernel call of a load fails once in turn; each load then ends with
// nothing outstanding, and with a failure wherever the call was needed.

struct InjectionCase {
  const char* name;
  std::function<Bytes()> file;
  std::int32_t format;
  std::int32_t width, height, bits;
  std::size_t rowBytes;
};

class FailureInjection : public LoadTest, public ::testing::WithParamInterface<InjectionCase> {};

// For each kind of operation, a clean load counts the calls it makes, and then one load is run for
// each of those calls with just that call failing. New calls in the driver are covered without
// changing the test.
TEST_P(FailureInjection, LeavesNothingOutstanding) {
  const InjectionCase& c = GetParam();
  const Bytes file = c.file();
  rows_.rowBytes = c.rowBytes;
  Preset(c.width, c.height, c.bits);
  rec::Set<bm::PaletteCount>(bitmap_.data(), 16);
  // Small read buffer: the rows take several refills.
  rec::Set<lr::ReadBufferSize>(request_.data(), 16);
  // The case has to work without a failure first, otherwise the results below would mean nothing.
  ASSERT_EQ(Load(file, c.format), SUCCESS);

  for (std::int32_t op : {ZC_OP_MEMALLOC, ZC_OP_FILEOPEN, ZC_OP_FILEREAD, ZC_OP_FILESEEK,
                          ZC_OP_INITBITMAP, ZC_OP_ALLOCATEBITMAP, ZC_OP_CREATEBITMAP,
                          ZC_OP_ACCESSBITMAP, ZC_OP_LOADLIBRARY, ZC_OP_CALLBACK}) {
    zcDiagResetCalls();
    // From the second operation on, this also shows that the failed loads before it left the file
    // and the records fit for another load, since Preset is not called again.
    ASSERT_EQ(LoadAgain(c.format), SUCCESS);
    const std::int64_t calls = zcDiagCallCount(op);
    for (std::int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE("operation " + std::to_string(op) + ", call " + std::to_string(n));
      const ZcDiagCounts before = testsupport::Counts();
      // The count goes back to zero before arming, so n refers to calls of this load and matches
      // the number taken from the clean one.
      zcDiagResetCalls();
      zcDiagFailNth(op, n);
      const std::int32_t result = LoadAgain(c.format);
      // Disarmed at once, so that neither the checks below nor the next load can run into a
      // failure that was not reached.
      zcDiagFailNth(-1, 0);
      EXPECT_NOTHING_OUTSTANDING(before);
      // A seek that only asks for the position, the refill after the last byte of the data and,
      // for a plain bitmap, the display library may fail without harm; every other call is needed.
      const bool harmless = op == ZC_OP_FILESEEK || op == ZC_OP_FILEREAD ||
                            (op == ZC_OP_LOADLIBRARY && c.format != FMT_ICO);
      // A load with a failed read or seek may end either way, so for those only the check for
      // outstanding resources applies. The display library may fail unnoticed except for icons.
      if (!harmless) {
        EXPECT_NE(result, SUCCESS);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Load, FailureInjection,
    ::testing::Values(
        InjectionCase{"Windows8", [] { return BmpBuilder(5, 4, 8).Build(); }, FMT_BMP, 5, 4, 8, 8},
        InjectionCase{"Core4", [] { return BmpBuilder(5, 4, 4).HeaderSize(12).Build(); },
                      FMT_OS2_CORE, 5, 4, 4, 4},
        InjectionCase{"Header108Bitfields",
                      [] {
                        return BmpBuilder(3, 4, 16).HeaderSize(108).Compression(3)
                            .Masks(0xF00, 0xF0, 0xF).Build();
                      },
                      FMT_OS2, 3, 4, 16, 8},
        InjectionCase{"Rle8",
                      [] {
                        return BmpBuilder(4, 2, 8).Compression(1)
                            .Pixels({4, 7, 0, 0, 2, 9, 0, 0, 0, 1}).Build();
                      },
                      FMT_BMP_RLE, 4, 2, 8, 4},
        InjectionCase{"IconBitmapPage",
                      [] { return IconBuilder().Add(IconPage::Bitmap(8, 8, 4)).Build(); },
                      FMT_ICO, 8, 8, 4, 4},
        InjectionCase{"Raw8", [] { return testsupport::PatternRows(8, 5, 4); }, FMT_RAW, 5, 4, 8,
                      8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The row buffer is the kernel's: a callback that writes over all of its width × 4 bytes after
// every row sees the same later rows as one that only reads.

// An RLE stream of `rows` rows of `width` pixels: an encoded run, an absolute run of 5 pixels and
// an end of line on every row; a delta down one row after the second row; an end of bitmap.
Bytes RleStream(std::int32_t width, int rows, bool rle4) {
  Bytes out;
  for (int r = 0; r < rows; ++r) {
    // The run covers 3 pixels, and its value changes with the row, so one row cannot be mistaken
    // for another.
    out.insert(out.end(), {3, static_cast<std::uint8_t>(0x31 + r)});
    out.insert(out.end(), {0, 5, static_cast<std::uint8_t>(r), 0x12, 0x34});
    if (!rle4) out.insert(out.end(), {0x56, 0x78, 0});  // 5 bytes and a pad byte
    // A run of 3 and 5 absolute pixels put the position at 8, and the delta moves it to 10. The
    // width must be larger for that to stay inside the row.
    if (r == 1 && width > 10) {
      out.insert(out.end(), {0, 2, 2, 1});  // two pixels on and one row down
      // The delta has already moved down a row, so an end of line here would skip one.
      continue;
    }
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 1});
  return out;
}

// A file, how the kernel names and presets it, and what its load gives.
struct LoadCase {
  const char* name;
  std::function<Bytes()> file;
  std::int32_t format;
  std::int32_t width, height, bits;
  // Sets OPT_ACCEPT_SHORT_DATA in the options, with which a file that ends early still delivers
  // its rows.
  bool acceptShort = false;
  // The result and the row count are read by ClaimedSizes only. RowBufferIsTheKernels expects
  // success and as many rows as the height for all its cases.
  std::int32_t result = SUCCESS;
  std::size_t rows = 0;  // rows delivered
};

class RowBufferIsTheKernels : public LoadTest,
                              public ::testing::WithParamInterface<LoadCase> {};

TEST_P(RowBufferIsTheKernels, LaterRowsDoNotSeeWhatTheCallbackWrote) {
  const LoadCase& c = GetParam();
  const Bytes file = c.file();
  if (c.acceptShort)
    rec::Set<rec::file_options::Flags>(options_.data(), OPT_ACCEPT_SHORT_DATA);
  // Seven bytes are fewer than a row of these images, so rows are put together from several
  // refills; 64 makes refills fall at changing places within rows; 65536 takes the whole file at
  // once.
  for (std::int32_t readBuffer : {7, 64, 65536}) {
    SCOPED_TRACE("read buffer " + std::to_string(readBuffer));
    rec::Set<lr::ReadBufferSize>(request_.data(), readBuffer);
    Preset(c.width, c.height, c.bits);
    rows_.rowBytes = testsupport::StrideOf(c.bits, c.width);
    rows_.scribbleBytes = 0;
    ASSERT_EQ(Load(file, c.format), SUCCESS);
    // Copied out because LoadAgain clears rows_. This load, with a callback that only reads, is
    // the reference for the next one.
    const std::vector<Bytes> clean = rows_.rows;
    ASSERT_EQ(clean.size(), static_cast<std::size_t>(c.height));

    // A fresh bitmap with the same preset, so the two loads differ only in what the callback
    // writes.
    Preset(c.width, c.height, c.bits);
    // For 37 pixels this is 148 bytes, far more than the 40 of an 8-bit row. A driver that kept
    // decoder state or the previous row anywhere in that range would deliver changed rows.
    rows_.scribbleBytes = 4 * static_cast<std::size_t>(c.width);
    ASSERT_EQ(LoadAgain(c.format), SUCCESS);
    ASSERT_EQ(rows_.rows.size(), clean.size());
    for (std::size_t r = 0; r < clean.size(); ++r) EXPECT_EQ(rows_.rows[r], clean[r]) << "row " << r;
    rows_.scribbleBytes = 0;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Load, RowBufferIsTheKernels,
    ::testing::Values(
        LoadCase{"Bits1", [] { return BmpBuilder(37, 9, 1).Build(); }, FMT_BMP, 37, 9, 1},
        LoadCase{"Bits4", [] { return BmpBuilder(37, 9, 4).Build(); }, FMT_BMP, 37, 9, 4},
        LoadCase{"Bits8", [] { return BmpBuilder(37, 9, 8).Build(); }, FMT_BMP, 37, 9, 8},
        LoadCase{"Bits16", [] { return BmpBuilder(37, 9, 16).Build(); }, FMT_BMP, 37, 9, 16},
        LoadCase{"Bits24", [] { return BmpBuilder(37, 9, 24).Build(); }, FMT_BMP, 37, 9, 24},
        LoadCase{"Bits32", [] { return BmpBuilder(37, 9, 32).Build(); }, FMT_BMP, 37, 9, 32},
        LoadCase{"Bitfields565",
                     [] { return BmpBuilder(37, 9, 16).Compression(3).Masks(0xF800, 0x7E0, 0x1F).Build(); },
                     FMT_BMP, 37, 9, 16},
        LoadCase{"BitfieldsConverted",
                     [] { return BmpBuilder(37, 9, 16).Compression(3).Masks(0xF00, 0xF0, 0xF).Build(); },
                     FMT_BMP, 37, 9, 16},
        LoadCase{"Rle8",
                     [] { return BmpBuilder(37, 9, 8).Compression(1).Pixels(RleStream(37, 8, false)).Build(); },
                     FMT_BMP_RLE, 37, 9, 8},
        LoadCase{"Rle4",
                     [] { return BmpBuilder(37, 9, 4).Compression(2).Pixels(RleStream(37, 8, true)).Build(); },
                     FMT_BMP_RLE, 37, 9, 4},
        LoadCase{"IconPage",
                     [] { return IconBuilder().Add(IconPage::Bitmap(16, 16, 8)).Build(); },
                     FMT_ICO, 16, 16, 8},
        LoadCase{"IconPage32",
                     [] { return IconBuilder().Add(IconPage::Bitmap(16, 16, 32)).Build(); },
                     FMT_ICO, 16, 16, 32},
        LoadCase{"Raw8", [] { return testsupport::PatternRows(8, 37, 9); }, FMT_RAW, 37, 9, 8},
        // The data ends inside row 4: that row shows row 3's bytes past those that arrived, and
        // the rows past the end repeat it.
        LoadCase{"ShortData8",
                     [] { return Truncated(BmpBuilder(37, 9, 8).Build(), 1078 + 40 * 4 + 13); },
                     FMT_BMP, 37, 9, 8, true},
        LoadCase{"ShortDataConverted",
                     [] {
                       // Headers and masks take 66 bytes and a row 76. The cut leaves 13 bytes of
                       // row 4, six whole pixels and half of the seventh, so the conversion has to
                       // cope with a pixel that is split.
                       return Truncated(BmpBuilder(37, 9, 16).Compression(3).Masks(0xF00, 0xF0, 0xF).Build(),
                                        66 + 76 * 4 + 13);
                     },
                     FMT_BMP, 37, 9, 16, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, ShortDataShowsThePreviousRowPastTheBytesThatArrived) {
  const BmpBuilder builder(37, 9, 8);
  const Bytes data = builder.PixelData();
  rec::Set<rec::file_options::Flags>(options_.data(), OPT_ACCEPT_SHORT_DATA);
  Preset(37, 9, 8);
  rows_.rowBytes = 40;
  // The callback overwrites the buffer after every row, so the bytes of row 3 that fill up row 4
  // cannot come from there.
  rows_.scribbleBytes = 4 * 37;
  // Four whole rows of 40 bytes and 13 bytes of row 4 remain.
  ASSERT_EQ(Load(Truncated(builder.Build(), builder.PixelOffset() + 40 * 4 + 13)), SUCCESS);
  ASSERT_EQ(rows_.rows.size(), 9u);
  // The expected row starts as row 3, and the next line puts the 13 bytes that arrived, 160 to 172
  // of the data, over its beginning.
  Bytes partial = RowOf(data, 40, 3);
  std::copy(data.begin() + 160, data.begin() + 173, partial.begin());
  // Row 4 is the mixed one, and rows 5 to 8, for which there is no data at all, repeat it.
  for (std::size_t r = 4; r < 9; ++r) EXPECT_EQ(rows_.rows[r], partial) << "row " << r;
}

// ---------------------------------------------------------------------------------------------
// Whatever the header claims, the filter's read buffers hold no more than the file does, and
// pages without pixels are refused without visiting their rows.

class ClaimedSizes : public LoadTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(ClaimedSizes, CostNoMoreThanTheFileHolds) {
  const LoadCase& c = GetParam();
  if (c.acceptShort) rec::Set<rec::file_options::Flags>(options_.data(), OPT_ACCEPT_SHORT_DATA);
  // A kernel that asks for a read buffer of 256 MiB, with 8 MiB of memory for the filter: the
  // row buffer of width × 4 bytes fits, a read buffer of the size asked for would not.
  rec::Set<lr::ReadBufferSize>(request_.data(), 1 << 28);
  // Done before the limit is set, so the kernel's own set-up of the bitmap is not restricted by
  // it.
  Preset(c.width, c.height, c.bits);
  // The widest case has 1 << 20 pixels, so its row buffer takes about 4 MiB and fits. A buffer
  // sized by the claimed image or by the requested 256 MiB fails, and the load with it.
  zcDiagSetMemoryLimit(8u << 20);
  const std::int32_t result = Load(c.file(), c.format);
  // Lifted before the checks, so a failing one cannot leave the limit in force for what follows.
  zcDiagSetMemoryLimit(0);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(rows_.rows.size(), c.rows);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_ALLOCATEBITMAP), 0) << "a mask bitmap was made";
}

// The first case claims 23170 × 23170 bytes, almost 512 MiB, from a two-byte stream. With short
// data accepted all its rows are still delivered. The cases with a width or height of zero preset
// a height of 1, because the refusal has to come from the file's numbers and not from the
// kernel's.
INSTANTIATE_TEST_SUITE_P(
    Load, ClaimedSizes,
    ::testing::Values(
        LoadCase{"Rle8WithOnlyAnEndOfBitmap",
                  [] { return BmpBuilder(23170, 23170, 8).Compression(1).Pixels({0, 1}).Build(); },
                  FMT_BMP_RLE, 23170, 23170, 8, true, SUCCESS, 23170},
        LoadCase{"Rle8OfManyRowsWithoutData",
                  [] { return BmpBuilder(1, 1 << 20, 8).Compression(1).Pixels({}).Build(); },
                  FMT_BMP_RLE, 1, 1 << 20, 8, true, SUCCESS, 1u << 20},
        LoadCase{"WideRowWithoutData",
                  [] { return BmpBuilder(1 << 20, 1, 8).Pixels({}).Build(); },
                  FMT_BMP, 1 << 20, 1, 8, true, SUCCESS, 1},
        LoadCase{"WidthZeroOfTheLargestHeight",
                  [] { return BmpBuilder(0, INT32_MAX, 8).Pixels({}).Build(); },
                  FMT_BMP, 0, 1, 8, true, ERR_FORMAT, 0},
        LoadCase{"HeightZero", [] { return BmpBuilder(16, 0, 8).Pixels({}).Build(); }, FMT_BMP, 16,
                  1, 8, true, ERR_FORMAT, 0},
        LoadCase{"IconPageOfZeroRows",
                  [] {
                    IconPage page = IconPage::Bitmap(16, 16, 8);
                    // The directory entry still says 16 × 16; only the height in the page's own
                    // header is changed, and it is the one that decides.
                    page.storedHeight = 1;  // half a row: no colour row at all
                    return IconBuilder().Add(page).Build();
                  },
                  FMT_ICO, 16, 1, 8, true, ERR_FORMAT, 0},
        // The colour rows run out at once; the AND mask, which the data cannot hold, is refused
        // before a bitmap of 128 MiB is made for it.
        LoadCase{"IconPageOfTheLargestClaim",
                  [] {
                    IconPage page = IconPage::Bitmap(16, 16, 32);
                    page.width = 32768;
                    page.height = 32768;
                    // 64 bytes are 16 pixels, where one claimed row needs 131072 bytes. The
                    // expected count is 32767, one row short of the height, so the refusal comes
                    // before the last colour row is delivered.
                    page.xorRows = Bytes(64, 7);
                    page.andMask = Bytes{};
                    return IconBuilder().Add(page).Build();
                  },
                  FMT_ICO, 32768, 32768, 32, true, ERR_READ, 32767}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Additions a kernel asks for in FileOptions.Flags. Without the bits every answer is the one it
// always was; each case shows both.

struct AdditionCase {
  std::string name;
  std::uint32_t headerSize, compression;
  std::uint16_t bits;
  std::vector<std::uint32_t> masks;  // three, or four with the alpha mask
  Bytes pixel;                       // one pixel as stored, padded to 4 bytes
  std::int32_t without;              // the answer without the bits
  Bytes rowWithout;                  // the row delivered without them
  std::int32_t with;
  Bytes rowWith;
};

class BitfieldAdditions : public LoadTest, public ::testing::WithParamInterface<AdditionCase> {};

TEST_P(BitfieldAdditions, DeliverEightBitChannelsOnlyWhenAsked) {
  const AdditionCase& c = GetParam();
  BmpBuilder b(1, 1, c.bits);
  b.HeaderSize(c.headerSize).Compression(c.compression).Pixels(c.pixel);
  if (c.masks.size() == 4)
    b.Masks(c.masks[0], c.masks[1], c.masks[2], c.masks[3]);
  else
    b.Masks(c.masks[0], c.masks[1], c.masks[2]);
  const Bytes file = b.Build();
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "with the additions" : "without them");
    rec::Set<rec::file_options::Flags>(options_.data(), asked ? std::uint32_t{OPT_ADDITIONS} : 0u);
    rec::Set<lr::AlphaMask>(request_.data(), 0x5A5A5A5A);
    Preset(1, 1, asked && !c.rowWith.empty() ? 32 : c.bits, 3);
    const Bytes& row = asked ? c.rowWith : c.rowWithout;
    rows_.rowBytes = row.size();
    ASSERT_EQ(Load(file, c.headerSize == 40 ? FMT_BMP : FMT_OS2), asked ? c.with : c.without);
    if (row.empty()) continue;
    ASSERT_EQ(rows_.rows.size(), 1u);
    EXPECT_EQ(rows_.rows[0], row);
    EXPECT_EQ(Bitmap<bm::Order>(), c.bits == 16 && row.size() == 2 && c.masks[0] == 0xF800 ? ORDER_565 : ORDER_BGR);
    // The alpha mask reaches the request only when the kernel asked.
    const std::uint32_t alpha = c.masks.size() == 4 ? c.masks[3] : 0;
    if (c.compression == 3 || asked) {
      EXPECT_EQ(rec::Get<lr::AlphaMask>(request_.data()), asked ? alpha : 0x5A5A5A5Au);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Load, BitfieldAdditions,
    ::testing::Values(
        // 32-bit masks other than 8-8-8 are refused unless asked for.
        AdditionCase{"OtherEightBitMasks", 40, 3, 32, {0xFF000000u, 0xFF0000, 0xFF00}, {0x44, 0x33, 0x22, 0x11},
                     ERR_FORMAT, {}, SUCCESS, {0x33, 0x22, 0x11, 0}},
        AdditionCase{"TenTenTenTwoInAV5Header", 124, 3, 32, {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u},
                     {0xFF, 0xFF, 0xFF, 0xFF}, ERR_FORMAT, {}, SUCCESS, {0xFF, 0xFF, 0xFF, 0xFF}},
        AdditionCase{"AlphaInA56ByteHeader", 56, 3, 32, {0xFF000000u, 0xFF00, 0xFF, 0xFF0000}, {0x10, 0x20, 0x40, 0x80},
                     ERR_FORMAT, {}, SUCCESS, {0x10, 0x20, 0x80, 0x40}},
        AdditionCase{"MasksInA52ByteHeader", 52, 3, 32, {0xFF, 0xFF00, 0xFF0000}, {0x10, 0x20, 0x40, 0},
                     ERR_FORMAT, {}, SUCCESS, {0x40, 0x20, 0x10, 0}},
        // Compression 6 reads no rows unless asked for; its alpha mask follows the three.
        AdditionCase{"AlphaBitfieldsAfterA40ByteHeader", 40, 6, 32, {0xFF00, 0xFF0000, 0xFF000000u, 0xFF},
                     {0x80, 0x11, 0x22, 0x33}, SUCCESS, {0, 0, 0, 0}, SUCCESS, {0x33, 0x22, 0x11, 0x80}},
        AdditionCase{"PlainLayoutWithAnAlphaMaskGoesAsStored", 124, 3, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u},
                     {1, 2, 3, 4}, SUCCESS, {1, 2, 3, 4}, SUCCESS, {1, 2, 3, 4}},
        // 16-bit layouts other than 5-5-5 and 5-6-5, and any with alpha, become 32-bit pixels.
        AdditionCase{"FourFourFourFour", 124, 3, 16, {0xF00, 0xF0, 0xF, 0xF000}, {0x17, 0x8F, 0, 0},
                     SUCCESS, {0x4E, 0x7C}, SUCCESS, {0x77, 0x11, 0xFF, 0x88}},
        AdditionCase{"FiveFiveFiveWithAlpha", 124, 3, 16, {0x7C00, 0x3E0, 0x1F, 0x8000}, {0x1F, 0x80, 0, 0},
                     SUCCESS, {0x1F, 0x80}, SUCCESS, {0xFF, 0, 0, 0xFF}},
        AdditionCase{"TwoThreeOne", 40, 3, 16, {0x30, 0xE, 0x1}, {0x3F, 0, 0, 0},
                     SUCCESS, {0xFF, 0x7F}, SUCCESS, {0xFF, 0xFF, 0xFF, 0}},
        AdditionCase{"FiveSixFiveStaysAsStored", 40, 3, 16, {0xF800, 0x7E0, 0x1F}, {0x00, 0xF8, 0, 0},
                     SUCCESS, {0x00, 0xF8}, SUCCESS, {0x00, 0xF8}},
        AdditionCase{"ScatteredThirtyTwoBitMasksStayRefused", 40, 3, 32, {0xF0F000, 0xF0F, 0xF000000}, {0, 0, 0, 0},
                     ERR_FORMAT, {}, ERR_FORMAT, {}}),
    [](const auto& info) { return info.param.name; });

// An icon page with a 108- or 124-byte header: its palette and rows follow the whole header.
TEST_F(LoadTest, IconPagesWithLargerHeadersLoadWhenAsked) {
  for (const std::uint32_t size : {108u, 124u}) {
    SCOPED_TRACE(size);
    IconPage page = IconPage::Bitmap(8, 4, 8);
    page.headerSize = size;
    const Bytes file = IconBuilder().Add(page).Build();
    Preset(8, 4, 8, 3);
    rows_.rowBytes = 8;
    rec::Set<rec::file_options::Flags>(options_.data(), 0);
    EXPECT_EQ(Load(file, FMT_ICO), ERR_FORMAT);
    rec::Set<rec::file_options::Flags>(options_.data(), OPT_ADD_ICON_PAGES);
    ASSERT_EQ(LoadAgain(FMT_ICO), SUCCESS);
    ExpectRowsInFileOrder(page.XorRows(), 8, 4);
    EXPECT_EQ(PaletteEntry(200), page.PaletteEntries()[200]);
    EXPECT_TRUE(zcHasMask(bitmap_.data()));
  }
}

// A 32-bit page whose colour rows carry alpha does not need its AND mask: cut short, the load
// goes on when asked, without a mask. Without alpha, or without the bit, it is an error.
TEST_F(LoadTest, ShortMaskOfA32BitPageWithAlphaIsNotNeededWhenAsked) {
  for (const bool alpha : {true, false}) {
    SCOPED_TRACE(alpha ? "alpha" : "no alpha");
    IconPage page = IconPage::Bitmap(8, 4, 32);
    Bytes rows = page.XorRows();
    for (std::size_t i = 3; i < rows.size(); i += 4) rows[i] = alpha && i > 40 ? 0x80 : 0;
    page.xorRows = rows;
    const Bytes whole = IconBuilder().Add(page).Build();
    const Bytes file = Truncated(whole, whole.size() - 5);
    Preset(8, 4, 32, 3);
    rows_.rowBytes = 32;
    rec::Set<rec::file_options::Flags>(options_.data(), OPT_ADDITIONS & ~OPT_ADD_ICON_PAGES);
    EXPECT_EQ(Load(file, FMT_ICO), ERR_READ);
    rec::Set<rec::file_options::Flags>(options_.data(), OPT_ADD_ICON_PAGES);
    ASSERT_EQ(LoadAgain(FMT_ICO), alpha ? SUCCESS : ERR_READ);
    if (!alpha) continue;
    ExpectRowsInFileOrder(rows, 32, 4);
    EXPECT_FALSE(zcHasMask(bitmap_.data()));
  }
}

// Where the pixel data ended: the file row, counting from 0 in file order, inside which it ran
// out, written only when the kernel asks.
struct DataEndCase {
  std::string name;
  std::function<Bytes()> file;
  std::uint32_t flags;      // besides OPT_ADD_DATA_END
  std::int32_t height;
  std::int32_t result;
  std::int32_t dataEndRow;
};

class DataEnd : public LoadTest, public ::testing::WithParamInterface<DataEndCase> {};

TEST_P(DataEnd, NamesTheRowWhereTheDataRanOut) {
  const DataEndCase& c = GetParam();
  const Bytes file = c.file();
  Preset(4, c.height, 8);
  rows_.rowBytes = 4;
  rec::Set<lr::DataEndRow>(request_.data(), 12345);
  rec::Set<rec::file_options::Flags>(options_.data(), c.flags);
  ASSERT_EQ(Load(file, FMT_BMP), c.result);
  EXPECT_EQ(rec::Get<lr::DataEndRow>(request_.data()), 12345) << "written without being asked";
  rec::Set<rec::file_options::Flags>(options_.data(), c.flags | OPT_ADD_DATA_END);
  ASSERT_EQ(LoadAgain(FMT_BMP), c.result);
  EXPECT_EQ(rec::Get<lr::DataEndRow>(request_.data()), c.dataEndRow);
}

// An RLE8 stream of `rows` rows of four pixels, each ended by an end of line, and the end of
// bitmap when `end` says so.
Bytes Rle8File(std::int32_t height, std::int32_t rows, bool end, std::size_t cut = 0) {
  Bytes stream;
  for (std::int32_t r = 0; r < rows; ++r) testsupport::Append(stream, Bytes{4, static_cast<std::uint8_t>(r + 1), 0, 0});
  if (end) testsupport::Append(stream, Bytes{0, 1});
  stream.resize(stream.size() - cut);
  return BmpBuilder(4, height, 8).Compression(1).Pixels(stream).Build();
}

INSTANTIATE_TEST_SUITE_P(
    Load, DataEnd,
    ::testing::Values(
        DataEndCase{"CompleteRle", [] { return Rle8File(6, 6, true); }, 0, 6, SUCCESS, DATA_COMPLETE},
        DataEndCase{"RleEndedEarlyByItsCode", [] { return Rle8File(6, 2, true); }, 0, 6, SUCCESS, DATA_COMPLETE},
        DataEndCase{"RleWithoutEndOfBitmapAfterTheLastRow", [] { return Rle8File(6, 6, false); }, 0, 6, SUCCESS,
                    DATA_COMPLETE},
        DataEndCase{"RleCutAfterTwoRows", [] { return Rle8File(6, 2, false); }, 0, 6, SUCCESS, 2},
        DataEndCase{"RleCutInsideTheThirdRow", [] { return Rle8File(6, 3, false, 3); }, 0, 6, SUCCESS, 2},
        DataEndCase{"RleWithNoData", [] { return Rle8File(6, 0, false); }, 0, 6, SUCCESS, 0},
        DataEndCase{"CompletePlainRows", [] { return BmpBuilder(4, 5, 8).Build(); }, 0, 5, SUCCESS, DATA_COMPLETE},
        DataEndCase{"PlainLastRowShort",
                    [] {
                      const BmpBuilder b(4, 5, 8);
                      return Truncated(b.Build(), b.PixelOffset() + 4 * 4 + 1);
                    },
                    0, 5, SUCCESS, 4},
        DataEndCase{"PlainShortWithTolerance",
                    [] {
                      const BmpBuilder b(4, 5, 8);
                      return Truncated(b.Build(), b.PixelOffset() + 4 * 2 + 2);
                    },
                    OPT_ACCEPT_SHORT_DATA, 5, SUCCESS, 2},
        DataEndCase{"PlainShortWithoutToleranceFails",
                    [] {
                      const BmpBuilder b(4, 5, 8);
                      return Truncated(b.Build(), b.PixelOffset() + 4 * 2 + 2);
                    },
                    0, 5, ERR_READ, 2}),
    [](const auto& info) { return info.param.name; });

// Faults of data the load reads anyway, reported only when the kernel asks: the rows it delivers
// and its answer are the same either way.
struct DataFaultCase {
  std::string name;
  std::function<Bytes()> file;
  std::int32_t bits;
  std::uint32_t faults;
  std::int32_t faultRow;    // DataFaultRow
  std::int32_t indexRow;    // IndexFaultRow
  std::uint32_t colours;    // StoredColours: 256 for a whole 8-bit palette
};

class DataFaults : public LoadTest, public ::testing::WithParamInterface<DataFaultCase> {};

TEST_P(DataFaults, AreReportedOnlyWhenAskedAndChangeNoRow) {
  const DataFaultCase& c = GetParam();
  const Bytes file = c.file();
  Preset(4, 3, c.bits);
  rows_.rowBytes = 4;
  for (std::size_t at = lr::DataFaults::kOffset; at < lr::StoredColours::kOffset + 4; ++at)
    request_[at] = 0x5A;
  rec::Set<rec::file_options::Flags>(options_.data(), OPT_ADDITIONS & ~OPT_ADD_DATA_FAULTS);
  ASSERT_EQ(Load(file, FMT_BMP), SUCCESS);
  const std::vector<Bytes> unasked = rows_.rows;
  for (std::size_t at = lr::DataFaults::kOffset; at < lr::StoredColours::kOffset + 4; ++at)
    EXPECT_EQ(request_[at], 0x5A) << "byte " << at << " written without being asked";
  rec::Set<rec::file_options::Flags>(options_.data(), OPT_ADDITIONS);
  ASSERT_EQ(LoadAgain(FMT_BMP), SUCCESS);
  EXPECT_EQ(rows_.rows, unasked);
  EXPECT_EQ(rec::Get<lr::DataFaults>(request_.data()), c.faults);
  EXPECT_EQ(rec::Get<lr::DataFaultRow>(request_.data()), c.faultRow);
  EXPECT_EQ(rec::Get<lr::IndexFaultRow>(request_.data()), c.indexRow);
  EXPECT_EQ(rec::Get<lr::StoredColours>(request_.data()), c.colours);
}

// A 4 x 3 RLE8 picture: rows of a run of 4, `row` (codes without the end of line) in place of
// file row `at`, then `after` (the end of bitmap unless it says otherwise).
Bytes Rle8Faulty(int at, Bytes row, Bytes after = {0, 1}, std::uint32_t colours = 0) {
  Bytes stream;
  for (int r = 0; r < 3; ++r) {
    testsupport::Append(stream, r == at ? row : Bytes{4, static_cast<std::uint8_t>(r + 1)});
    testsupport::Append(stream, Bytes{0, 0});
  }
  testsupport::Append(stream, after);
  return BmpBuilder(4, 3, 8).Compression(1).ClrUsed(colours).Pixels(stream).Build();
}

// 4 x 3 plain rows of `bits` whose palette stores `colours`, byte `v` first in file row 1.
Bytes PlainFaulty(std::uint16_t bits, std::uint32_t colours, std::uint8_t v) {
  Bytes rows(12, 0);
  rows[4] = v;
  return BmpBuilder(4, 3, bits).ClrUsed(colours).Pixels(rows).Build();
}

INSTANTIATE_TEST_SUITE_P(
    Load, DataFaults,
    ::testing::Values(
        DataFaultCase{"SoundRle", [] { return Rle8Faulty(-1, {}); }, 8, 0, -1, -1, 256},
        DataFaultCase{"RunPastTheRowEnd", [] { return Rle8Faulty(1, {5, 9}); }, 8, DATA_FAULT_PAST_ROW_END, 1, -1, 256},
        DataFaultCase{"AbsoluteRunPastTheRowEnd", [] { return Rle8Faulty(2, {2, 9, 0, 3, 1, 2, 3, 0}); }, 8,
                      DATA_FAULT_PAST_ROW_END, 2, -1, 256},
        DataFaultCase{"DeltaPastTheRowEnd", [] { return Rle8Faulty(0, {0, 2, 5, 0}); }, 8, DATA_FAULT_PAST_ROW_END, 0,
                      -1, 256},
        DataFaultCase{"DeltaDownStaysInside",
                      [] {
                        // Row 1 is passed over by a delta down; row 2 is drawn.
                        const Bytes stream = {4, 1, 0, 0, 0, 2, 0, 1, 4, 3, 0, 0, 0, 1};
                        return BmpBuilder(4, 3, 8).Compression(1).Pixels(stream).Build();
                      },
                      8, 0, -1, -1, 256},
        DataFaultCase{"RunAfterTheLastRow", [] { return Rle8Faulty(-1, {}, {2, 7, 0, 1}); }, 8,
                      DATA_FAULT_PAST_LAST_ROW, 3, -1, 256},
        DataFaultCase{"DeltaAfterTheLastRow", [] { return Rle8Faulty(-1, {}, {0, 2, 1, 1, 0, 1}); }, 8,
                      DATA_FAULT_PAST_LAST_ROW, 3, -1, 256},
        // Without an end of bitmap, bytes behind the data the header gives (a colour profile,
        // say) are not read as codes.
        DataFaultCase{"BytesBehindTheStatedDataAreNotCodes",
                      [] {
                        Bytes stream = {4, 1, 0, 0, 4, 2, 0, 0, 4, 3, 0, 0};
                        const auto size = static_cast<std::uint32_t>(stream.size());
                        testsupport::Append(stream, Bytes{2, 7, 0, 1});
                        return BmpBuilder(4, 3, 8).Compression(1).SizeImage(size).Pixels(stream).Build();
                      },
                      8, 0, -1, -1, 256},
        DataFaultCase{"EndsOfLineAfterTheLastRow", [] { return Rle8Faulty(-1, {}, {0, 0, 0, 0}); }, 8, 0, -1, -1, 256},
        DataFaultCase{"RleIndexPastTheColours", [] { return Rle8Faulty(2, {4, 6}, {0, 1}, 6); }, 8,
                      DATA_FAULT_INDEX_PAST_PALETTE, -1, 2, 6},
        DataFaultCase{"PlainIndexPastTheColours", [] { return PlainFaulty(8, 5, 5); }, 8,
                      DATA_FAULT_INDEX_PAST_PALETTE, -1, 1, 5},
        DataFaultCase{"PlainIndexInsideTheColours", [] { return PlainFaulty(8, 5, 4); }, 8, 0, -1, -1, 5},
        DataFaultCase{"FourBitIndexPastTheColours", [] { return PlainFaulty(4, 3, 0x03); }, 4,
                      DATA_FAULT_INDEX_PAST_PALETTE, -1, 1, 3},
        // Pixels past the width (here the last nibble of a row's first byte is pixel 1) count.
        DataFaultCase{"FourBitIndexInTheRowsFill", [] {
                        Bytes rows(12, 0);
                        rows[4 + 2] = 0xFF;  // bytes past the 4 pixels of the row
                        return BmpBuilder(4, 3, 4).ClrUsed(3).Pixels(rows).Build();
                      }, 4, 0, -1, -1, 3},
        DataFaultCase{"OneBitOneColour", [] { return PlainFaulty(1, 1, 0x10); }, 1, DATA_FAULT_INDEX_PAST_PALETTE, -1,
                      1, 1}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// Rows made into 32-bit pixels follow the short-data rule on the file's bytes: past the bytes
// that arrived, the previous row's, then the whole row is made into pixels.
TEST_F(LoadTest, ExpandedRowsCutShortRepeatThePreviousRowsFileBytes) {
  BmpBuilder b(3, 3, 16);
  b.HeaderSize(124).Compression(3).Masks(0xF00, 0xF0, 0xF, 0xF000);
  const Bytes data = b.PixelData();  // rows of 8 bytes: 3 pixels and 2 bytes of fill
  rec::Set<rec::file_options::Flags>(options_.data(), OPT_ACCEPT_SHORT_DATA | OPT_ADD_BITFIELDS);
  Preset(3, 3, 32);
  rows_.rowBytes = 12;
  // Row 1 holds its first pixel and half of its second.
  ASSERT_EQ(Load(Truncated(b.Build(), b.PixelOffset() + 8 + 3), FMT_OS2), SUCCESS);
  ASSERT_EQ(rows_.rows.size(), 3u);
  const bmp::BgraLayout layout = bmp::ComputeBgraLayout(0xF00, 0xF0, 0xF, 0xF000);
  const auto pixels = [&](Bytes fileRow) {
    Bytes out(12);
    bmp::ExpandBitfieldRow(layout, fileRow.data(), out.data(), 3, 16);
    return out;
  };
  Bytes partial = RowOf(data, 8, 0);
  std::copy(data.begin() + 8, data.begin() + 11, partial.begin());
  EXPECT_EQ(rows_.rows[0], pixels(RowOf(data, 8, 0)));
  EXPECT_EQ(rows_.rows[1], pixels(partial));
  EXPECT_EQ(rows_.rows[2], pixels(partial));
}

}  // namespace
