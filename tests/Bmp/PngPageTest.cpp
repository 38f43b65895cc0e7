// Icon and cursor pages in PNG form: the page's data goes whole to the kernel's decoder, whose
// bitmap's rows are handed on. The decoder here is a stand-in that builds its bitmap with the
// kernel's InitBitmap and AllocateBitmap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "ZelcoreDiag.h"
#include "common/Bmp/Drivers.h"
#include "common/Bmp/PngPage.h"
#include "support/FileBuilders.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using testsupport::Bytes;
using testsupport::IconBuilder;
using testsupport::IconPage;
namespace lr = rec::load_request;
namespace bm = rec::bitmap;
namespace fi = rec::file_info;

constexpr std::int32_t kInjectedFailure = -1000;
// Marks an override as unset. Zero cannot do this, because 0 and -16 are themselves tested as row
// lengths.
constexpr std::int32_t kNoOverride = -12345;

// The stand-in decoder: what it makes and what it saw.
struct Decoder {
  // The fields down to nullPalette steer FakeDecode, so a test sets them before it calls Load.
  std::int32_t answer = SUCCESS;
  std::int32_t width = 4;
  std::int32_t height = 3;
  std::int32_t bits = 32;
  std::int32_t paletteEntries = 0;  // palette set on the decoded bitmap (bits <= 8)
  std::int32_t view = VIEW_TOP_DOWN;
  std::int32_t order = ORDER_BGR;
  std::int32_t xResolution = 72;
  std::int32_t yResolution = 150;
  std::int32_t paletteCountOverride = kNoOverride;
  std::int32_t bytesPerLineOverride = kNoOverride;
  bool nullPalette = false;

  // From here on the fields are written by FakeDecode. The count adds up over calls, while the
  // others hold what the latest call saw.
  int calls = 0;
  Bytes data;
  std::uint32_t recordSize = 0;
  std::int32_t bitsArgument = 0;
  std::uint64_t length = 0;
  // Format and flags are noted inside the call because the loader changes the format afterwards:
  // FMT_PNG while decoding, FMT_ICO_PNG once the load is over.
  std::int32_t formatDuring = 0;
  std::uint32_t fileInfoFlagsDuring = 0;
  bool recordZeroed = false;
};

// A global, because the decoder's signature has no user-data argument. SetUp puts a fresh one in
// place for each test.
Decoder g_decoder;

// Starts at 1 rather than 0, so the first byte differs from a zeroed buffer; row 1, byte 15 gives
// 29 + 45 + 1 = 75.
std::uint8_t PatternByte(std::int32_t row, std::size_t i) {
  return static_cast<std::uint8_t>(row * 29 + static_cast<std::int32_t>(i) * 3 + 1);
}

// Notes its arguments first, then fails or answers as told, and only then builds a bitmap. Tests
// can therefore inspect the arguments of a refused call too, and a refusal has no bitmap to
// release.
std::int32_t FakeDecode(const void* data, void* bitmap, std::uint32_t size, std::int32_t bits,
                        std::int32_t one, std::uint64_t length, void* reserved, void* fileInfo) {
  Decoder& d = g_decoder;
  ++d.calls;
  EXPECT_EQ(one, 1);
  EXPECT_EQ(reserved, nullptr);
  d.data.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + length);
  d.recordSize = size;
  d.bitsArgument = bits;
  d.length = length;
  d.formatDuring = rec::Get<fi::Format>(fileInfo);
  d.fileInfoFlagsDuring = rec::Get<fi::Flags>(fileInfo);
  const auto* record = static_cast<const std::uint8_t*>(bitmap);
  // Has to be looked at before InitBitmap, which fills the record in.
  d.recordZeroed = std::all_of(record, record + bm::kSize, [](std::uint8_t b) { return b == 0; });
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedFailure;
  if (d.answer != SUCCESS) return d.answer;

  if (InitBitmap(bitmap, bm::kSize, d.width, d.height, d.bits) != SUCCESS) return ERR_NOMEM;
  if (AllocateBitmap(bitmap, 1) != SUCCESS) {
    FreeBitmap(bitmap);
    return ERR_NOMEM;
  }
  const std::int32_t bpl = rec::Get<bm::BytesPerLine>(bitmap);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(bpl));
  for (std::int32_t r = 0; r < d.height; ++r) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = PatternByte(r, i);
    PutBitmapRow(bitmap, row.data(), r, bpl);
  }
  // The 1024 bytes are 256 entries of 4. Entry 1 starts at byte 4 and so begins with 4 * 5 + 2 =
  // 22, a formula the palette tests repeat.
  if (d.bits <= 8 && d.paletteEntries > 0) {
    std::uint8_t palette[1024] = {};
    for (std::size_t i = 0; i < sizeof palette; ++i) palette[i] = static_cast<std::uint8_t>(i * 5 + 2);
    SetBitmapPalette(bitmap, palette, d.paletteEntries);
  }
  rec::Set<bm::ViewPerspective>(bitmap, d.view);
  rec::Set<bm::Order>(bitmap, d.order);
  rec::Set<bm::XResolution>(bitmap, d.xResolution);
  rec::Set<bm::YResolution>(bitmap, d.yResolution);
  // The overrides come last: rows and palette have been stored with the true values by then, and
  // only the loader meets the false ones.
  if (d.paletteCountOverride != kNoOverride) rec::Set<bm::PaletteCount>(bitmap, d.paletteCountOverride);
  if (d.bytesPerLineOverride != kNoOverride) rec::Set<bm::BytesPerLine>(bitmap, d.bytesPerLineOverride);
  if (d.nullPalette) rec::Set<bm::Palette>(bitmap, nullptr);
  return SUCCESS;
}

struct Rows {
  // Bytes to keep of each row, at most what a decoded row holds. Left at 0, each row is stored
  // empty, which is enough for tests that only count rows.
  std::size_t rowBytes = 0;
  // The default of -1 matches no row index, so the load runs to its end.
  std::int32_t stopAt = -1;  // row at which to answer `stopAnswer`
  std::int32_t stopAnswer = SUCCESS;
  std::vector<Bytes> rows;
  std::vector<std::uint32_t> flags;
  std::vector<std::int32_t> indices;
  void* fileInfo = nullptr;
  void* bitmap = nullptr;
};

// Copies the row's bytes rather than the pointer, so that they can be compared after the load has
// ended.
std::int32_t RecordRow(void* fileInfo, void* bitmap, const std::uint8_t* row, std::uint32_t flags,
                       std::int32_t index, std::int32_t count, void* userData) {
  // An injected failure returns before anything is recorded, unlike a stop asked for by stopAt,
  // whose row is kept.
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedFailure;
  auto* rows = static_cast<Rows*>(userData);
  EXPECT_EQ(count, 1);
  rows->fileInfo = fileInfo;
  rows->bitmap = bitmap;
  rows->rows.emplace_back(row, row + rows->rowBytes);
  rows->flags.push_back(flags);
  rows->indices.push_back(index);
  return index == rows->stopAt ? rows->stopAnswer : SUCCESS;
}

class PngPageTest : public testsupport::KernelCheck {
 protected:
  // Ties the request to the fixture's own buffers and to rows_. The request holds raw pointers
  // into these vectors, so they must not be resized or replaced while a test runs.
  void SetUp() override {
    KernelCheck::SetUp();
    g_decoder = Decoder{};
    rec::Set<fi::StructSize>(fileInfo_.data(), fi::kSize);
    rec::Set<lr::Bitmap>(request_.data(), bitmap_.data());
    rec::Set<lr::FileInfo>(request_.data(), fileInfo_.data());
    rec::Set<lr::Options>(request_.data(), options_.data());
    rec::Set<lr::RowCallback>(request_.data(), &RecordRow);
    rec::Set<lr::UserData>(request_.data(), static_cast<void*>(&rows_));
    rec::Set<lr::MemoryLoadCallback>(request_.data(), &FakeDecode);
    rec::Set<lr::ReadBufferSize>(request_.data(), 4096);
    rec::Set<rec::file_options::Page>(options_.data(), 1);
  }
  void TearDown() override {
    // Only a record that InitBitmap accepted is freed; the zeroed one of a test without Preset is
    // left alone.
    if (bitmapReady_) FreeBitmap(bitmap_.data());
    KernelCheck::TearDown();
  }

  // Sets up the bitmap that the load is to fill. A second call fails until the test has freed the
  // first bitmap and cleared bitmapReady_. The assertions leave only this helper, not the calling
  // test.
  void Preset(std::int32_t width, std::int32_t height, std::int32_t bits) {
    ASSERT_FALSE(bitmapReady_);
    ASSERT_EQ(InitBitmap(bitmap_.data(), bm::kSize, width, height, bits), SUCCESS);
    bitmapReady_ = true;
  }

  // An icon (or cursor) file whose only page is PNG data of `size` bytes.
  static IconPage PngPage(std::size_t size = 200, std::uint16_t bitCount = 32) {
    return IconPage::Png(testsupport::FakePng(size), bitCount, 4, 3);
  }

  // The file is held in a member because the request keeps a pointer to its name, which later
  // direct calls of LoadImage use again. The format is set on each call because a load overwrites
  // it.
  std::int32_t Load(const Bytes& bytes, std::int32_t format = FMT_ICO) {
    file_ = std::make_unique<testsupport::TempFile>(bytes, ".ico");
    rec::Set<fi::Format>(fileInfo_.data(), format);
    rec::Set<lr::FileName>(request_.data(), file_->Name16());
    return bmp::LoadImage(request_.data());
  }

  std::vector<std::uint8_t> request_ = std::vector<std::uint8_t>(lr::kSize, 0);
  std::vector<std::uint8_t> fileInfo_ = std::vector<std::uint8_t>(fi::kSize, 0);
  std::vector<std::uint8_t> options_ = std::vector<std::uint8_t>(rec::file_options::kSize, 0);
  std::vector<std::uint8_t> bitmap_ = std::vector<std::uint8_t>(bm::kSize, 0);
  bool bitmapReady_ = false;
  Rows rows_;
  std::unique_ptr<testsupport::TempFile> file_;
};

// ---------------------------------------------------------------------------------------------

struct FlagCase {
  const char* name;
  std::int32_t decodedHeight;
  // Height of the request's own bitmap, which can differ from what the decoder delivers.
  std::int32_t kernelHeight;
  std::vector<std::uint32_t> flags;
};

// Each row carries 0x3; the first adds 0x4 and the last adds 0x8. A single row is both, hence the
// 0xF of the OneRow case.
std::vector<std::uint32_t> FlagsOf32Rows() {
  std::vector<std::uint32_t> f(32, 0x3);
  f.front() = 0x7;
  f.back() = 0xB;
  return f;
}

class PngRowFlags : public PngPageTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(PngRowFlags, MarkFirstAndLastRows) {
  const FlagCase& c = GetParam();
  Preset(4, c.kernelHeight, 32);
  g_decoder.height = c.decodedHeight;
  // Four pixels of 32 bits, which also makes index 15 below the last valid byte.
  rows_.rowBytes = 16;
  ASSERT_EQ(Load(IconBuilder().Add(PngPage()).Build()), SUCCESS);
  EXPECT_EQ(rows_.flags, c.flags);
  ASSERT_EQ(rows_.rows.size(), static_cast<std::size_t>(c.decodedHeight));
  for (std::int32_t r = 0; r < c.decodedHeight; ++r) {
    EXPECT_EQ(rows_.indices[r], r);
    EXPECT_EQ(rows_.rows[r][0], PatternByte(r, 0));
    EXPECT_EQ(rows_.rows[r][15], PatternByte(r, 15));
  }
  // Without rows the callback is not called, and the recorded pointers stay null.
  if (c.decodedHeight > 0) {
    EXPECT_EQ(rows_.fileInfo, fileInfo_.data());
    EXPECT_EQ(rows_.bitmap, bitmap_.data());
  }
}

INSTANTIATE_TEST_SUITE_P(
    PngPage, PngRowFlags,
    ::testing::Values(FlagCase{"ThirtyTwoRows", 32, 32, FlagsOf32Rows()},
                      FlagCase{"OneRow", 1, 1, {0xF}},
                      FlagCase{"NoRows", 0, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A decode whose size is not the one the kernel set its bitmap up for (the page was replaced
// between the description and the load), or whose rows are shorter than the kernel's, is
// refused before a row or a property reaches the kernel.
TEST_F(PngPageTest, DecodeOfAnotherSizeThanTheKernelsBitmapIsRefused) {
  struct Case {
    const char* name;
    std::int32_t width, height, bits;
  };
  for (const Case& c : {Case{"wider", 8, 3, 32}, Case{"narrower", 2, 3, 32}, Case{"taller", 4, 4, 32},
                        Case{"shorter", 4, 2, 32}, Case{"shorter rows", 4, 3, 8}}) {
    SCOPED_TRACE(c.name);
    if (bitmapReady_) FreeBitmap(bitmap_.data());
    bitmapReady_ = false;
    Preset(4, 3, 32);
    rec::Set<bm::PaletteCount>(bitmap_.data(), 77);
    g_decoder = Decoder{};
    g_decoder.width = c.width;
    g_decoder.height = c.height;
    g_decoder.bits = c.bits;
    rows_.rowBytes = 4;
    EXPECT_EQ(Load(IconBuilder().Add(PngPage()).Build()), ERR_FORMAT);
    EXPECT_TRUE(rows_.rows.empty());
    EXPECT_EQ(rec::Get<bm::PaletteCount>(bitmap_.data()), 77);
    EXPECT_EQ(rec::Get<fi::Format>(fileInfo_.data()), FMT_ICO_PNG);
  }
}

TEST_F(PngPageTest, DecoderGetsTheWholePageAndASizedZeroedRecord) {
  Preset(4, 3, 32);
  // A depth of 24 differs from the bitmap's 32, so the decoder's argument shows that it comes from
  // the page and not from the request's bitmap.
  const IconPage page = PngPage(300, 24);
  rows_.rowBytes = 16;
  ASSERT_EQ(Load(IconBuilder().Add(page).Build()), SUCCESS);
  EXPECT_EQ(g_decoder.calls, 1);
  EXPECT_EQ(g_decoder.data, page.pngData);
  EXPECT_EQ(g_decoder.length, 300u);
  EXPECT_EQ(g_decoder.bitsArgument, 24);
  EXPECT_EQ(g_decoder.recordSize, bm::kSize);
  EXPECT_TRUE(g_decoder.recordZeroed);
  EXPECT_EQ(g_decoder.formatDuring, FMT_PNG);
  EXPECT_EQ(g_decoder.fileInfoFlagsDuring, static_cast<std::uint32_t>(FILEINFO_PNG_PAGE));
  // The decoded bitmap's properties, not its size, reach the kernel's bitmap.
  EXPECT_EQ(rec::Get<bm::ViewPerspective>(bitmap_.data()), VIEW_TOP_DOWN);
  EXPECT_EQ(rec::Get<bm::Order>(bitmap_.data()), ORDER_BGR);
  EXPECT_EQ(rec::Get<bm::XResolution>(bitmap_.data()), 72);
  EXPECT_EQ(rec::Get<bm::YResolution>(bitmap_.data()), 150);
  EXPECT_EQ(rec::Get<bm::PaletteCount>(bitmap_.data()), 0);
  EXPECT_EQ(rec::Get<fi::Format>(fileInfo_.data()), FMT_ICO_PNG);
  EXPECT_EQ(rec::Get<fi::Flags>(fileInfo_.data()), static_cast<std::uint32_t>(FILEINFO_PNG_PAGE));
}

class DecoderAnswers : public PngPageTest, public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(DecoderAnswers, ArePassedOnWithThePageMarked) {
  Preset(4, 3, 32);
  // Bits set beforehand show that the flags are replaced by the page mark rather than joined with
  // it.
  rec::Set<fi::Flags>(fileInfo_.data(), 0x5);
  rec::Set<bm::PaletteCount>(bitmap_.data(), 77);
  g_decoder.answer = GetParam();
  EXPECT_EQ(Load(IconBuilder().Add(PngPage()).Build()), GetParam());
  EXPECT_EQ(rec::Get<fi::Format>(fileInfo_.data()), FMT_ICO_PNG);
  EXPECT_EQ(rec::Get<fi::Flags>(fileInfo_.data()), static_cast<std::uint32_t>(FILEINFO_PNG_PAGE));
  EXPECT_EQ(rec::Get<bm::PaletteCount>(bitmap_.data()), 77);  // the kernel's bitmap untouched
  EXPECT_TRUE(rows_.rows.empty());
}

// Neither an error code, nor 0, nor a positive value other than SUCCESS is translated; each ends
// the load as it stands.
INSTANTIATE_TEST_SUITE_P(PngPage, DecoderAnswers, ::testing::Values(ERR_FORMAT, 0, 42));

TEST_F(PngPageTest, LengthPastTheEndOfTheFileIsRefusedBeforeAnythingIsAllocated) {
  Preset(4, 3, 32);
  IconPage page = PngPage(100);
  // One byte more than the page holds, the smallest length that must be refused.
  page.entryBytesInRes = 101;
  EXPECT_EQ(Load(IconBuilder().Add(page).Build()), ERR_READ);
  EXPECT_EQ(zcDiagCallCount(ZC_OP_MEMALLOC), 0);
  EXPECT_EQ(g_decoder.calls, 0);
  EXPECT_EQ(rec::Get<fi::Format>(fileInfo_.data()), FMT_ICO);

  // The largest 32-bit length guards against a wrapped sum: added to an offset of 22 it would come
  // to 21 and seem to lie inside the file.
  page.entryBytesInRes = 0xFFFFFFFFu;
  EXPECT_EQ(Load(IconBuilder().Add(page).Build()), ERR_READ);
  EXPECT_EQ(g_decoder.calls, 0);
}

TEST_F(PngPageTest, RowCallbackAnswerStopsTheLoad) {
  Preset(4, 32, 32);
  g_decoder.height = 32;
  // Rows 0 to 3 are delivered before the answer counts, since the row that stops the load is
  // recorded too; hence 4 rows and not 3.
  rows_.stopAt = 3;
  rows_.stopAnswer = 5;
  EXPECT_EQ(Load(IconBuilder().Add(PngPage()).Build()), 5);
  EXPECT_EQ(rows_.rows.size(), 4u);
}

TEST_F(PngPageTest, PaletteComesFromTheDecodedBitmapAndCountFromTheEntry) {
  Preset(4, 3, 8);
  g_decoder.bits = 8;
  g_decoder.paletteEntries = 16;
  IconPage page = PngPage(200, 8);
  page.entryColorCount = 16;
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(IconBuilder().Add(page).Build()), SUCCESS);
  EXPECT_EQ(rec::Get<bm::PaletteCount>(bitmap_.data()), 16);
  const std::uint8_t* palette = zcBitmapPalette(bitmap_.data());
  // Sixteen entries of 4 bytes make 64; the first byte of each is compared.
  for (std::size_t i = 0; i < 64; i += 4)
    EXPECT_EQ(palette[i], static_cast<std::uint8_t>(i * 5 + 2)) << "entry " << i / 4;
  EXPECT_EQ(rows_.rows.size(), 3u);
}

TEST_F(PngPageTest, DecodedPaletteCountIsClampedAndANullPaletteIsNotPassedOn) {
  Preset(4, 3, 8);
  g_decoder.bits = 8;
  g_decoder.paletteEntries = 256;
  // The decoded bitmap claims 100000 entries but has 256. The last real entry starts at byte 1020
  // and must still arrive: 1020 * 5 + 2 = 5102, which is 238 as a byte.
  g_decoder.paletteCountOverride = 100000;
  rows_.rowBytes = 4;
  ASSERT_EQ(Load(IconBuilder().Add(PngPage(200, 8)).Build()), SUCCESS);
  EXPECT_EQ(zcBitmapPalette(bitmap_.data())[4 * 255], static_cast<std::uint8_t>(4 * 255 * 5 + 2));

  // The second half needs a bitmap whose palette the first load has not written, and Preset
  // insists that the old one is given up first.
  FreeBitmap(bitmap_.data());
  bitmapReady_ = false;
  Preset(4, 3, 8);
  g_decoder = Decoder{};
  g_decoder.bits = 8;
  g_decoder.paletteEntries = 16;
  // The record still counts its entries while the palette pointer is null, so the pointer itself
  // has to be checked. The palette must then equal the copy taken before the load.
  g_decoder.nullPalette = true;
  const Bytes before(zcBitmapPalette(bitmap_.data()), zcBitmapPalette(bitmap_.data()) + 1024);
  ASSERT_EQ(Load(IconBuilder().Add(PngPage(200, 8)).Build()), SUCCESS);
  EXPECT_EQ(Bytes(zcBitmapPalette(bitmap_.data()), zcBitmapPalette(bitmap_.data()) + 1024), before);
}

TEST_F(PngPageTest, DecodedRowsWithoutBytesAnswerNoMemory) {
  Preset(4, 3, 32);
  // Zero and a negative length are both refused before the first row is handed on, although the
  // decoder itself reported success.
  for (std::int32_t bpl : {0, -16}) {
    g_decoder.bytesPerLineOverride = bpl;
    EXPECT_EQ(Load(IconBuilder().Add(PngPage()).Build()), ERR_NOMEM) << bpl;
    EXPECT_TRUE(rows_.rows.empty());
  }
}

TEST_F(PngPageTest, CursorPageInPngFormLoads) {
  Preset(4, 3, 32);
  rows_.rowBytes = 16;
  // An icon directory of type 2 denotes cursors, and the format asked for has to agree with it.
  EXPECT_EQ(Load(IconBuilder(2).Add(PngPage()).Build(), FMT_CUR), SUCCESS);
  EXPECT_EQ(rows_.rows.size(), 3u);
}

TEST_F(PngPageTest, SecondSignatureFormIsAPngPageToo) {
  Preset(4, 3, 32);
  Bytes data = testsupport::FakePng(120);
  // Only the last two signature bytes change, from 1A 0A to 0D 05, which is the second form tested
  // for IsPngSignature below.
  data[6] = 0x0D;
  data[7] = 0x05;
  EXPECT_EQ(Load(IconBuilder().Add(IconPage::Png(data, 32, 4, 3)).Build()), SUCCESS);
  EXPECT_EQ(g_decoder.calls, 1);
}

TEST_F(PngPageTest, MissingDecoderAnswersBadParam) {
  Preset(4, 3, 32);
  rec::Set<lr::MemoryLoadCallback>(request_.data(), nullptr);
  EXPECT_EQ(Load(IconBuilder().Add(PngPage()).Build()), ERR_BAD_PARAM);
  // The format is still the one asked for, so the page had not been marked as PNG when the load
  // gave up.
  EXPECT_EQ(rec::Get<fi::Format>(fileInfo_.data()), FMT_ICO);
}

TEST_F(PngPageTest, IsPngSignatureKnowsBothForms) {
  const std::uint8_t standard[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  const std::uint8_t second[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x0D, 0x05};
  // Differs from the standard form in the last byte alone, so a comparison that stops early would
  // accept it.
  const std::uint8_t almost[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x00};
  // Begins like an ordinary icon page, with the 40-byte size of a bitmap info header.
  const std::uint8_t header[8] = {0x28, 0, 0, 0, 0x20, 0, 0, 0};
  EXPECT_EQ(bmp::IsPngSignature(standard), 1);
  EXPECT_EQ(bmp::IsPngSignature(second), 1);
  EXPECT_EQ(bmp::IsPngSignature(almost), 0);
  EXPECT_EQ(bmp::IsPngSignature(header), 0);
}

// Every kernel call of a PNG page load, the decoder's and the row callback's included, fails in
// turn: the load fails and leaves nothing outstanding.
TEST_F(PngPageTest, FailureInjectionLeavesNothingOutstanding) {
  // Eight bits with a palette take the load through the palette step as well as the rows.
  Preset(4, 3, 8);
  g_decoder.bits = 8;
  g_decoder.paletteEntries = 4;
  const Bytes file = IconBuilder().Add(PngPage(200, 8)).Build();
  // Creates the file and proves that the load works undisturbed. The runs below call LoadImage
  // directly on the same file, so creating it is not among the calls made to fail.
  ASSERT_EQ(Load(file), SUCCESS);
  for (std::int32_t op : {ZC_OP_MEMALLOC, ZC_OP_FILEOPEN, ZC_OP_FILEREAD, ZC_OP_FILESEEK,
                          ZC_OP_INITBITMAP, ZC_OP_ALLOCATEBITMAP, ZC_OP_LOADLIBRARY, ZC_OP_CALLBACK}) {
    zcDiagResetCalls();
    rows_ = Rows{};
    ASSERT_EQ(bmp::LoadImage(request_.data()), SUCCESS);
    // The count from the clean run bounds the loop. For callbacks, this page of three rows offers
    // one decoder call and three row calls.
    const std::int64_t calls = zcDiagCallCount(op);
    for (std::int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE("operation " + std::to_string(op) + ", call " + std::to_string(n));
      // Taken anew for each injected failure, so that a leftover is charged to the call that
      // caused it.
      const ZcDiagCounts before = testsupport::Counts();
      rows_ = Rows{};
      zcDiagResetCalls();
      zcDiagFailNth(op, n);
      const std::int32_t result = bmp::LoadImage(request_.data());
      zcDiagFailNth(-1, 0);
      EXPECT_NOTHING_OUTSTANDING(before);
      // A load may get by without a library, so here its result is left open and only the
      // leftovers are checked.
      if (op != ZC_OP_LOADLIBRARY) {
        EXPECT_NE(result, SUCCESS);
      }
    }
  }
}

}  // namespace
