// The info query over small files built in code: every header kind, arrays, icons with bitmap
// and PNG pages, cursors, page clamping, the two 0 results, and hostile sizes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Codes.h"
#include "Exports.h"
#include "Records.h"
#include "ZelcoreDiag.h"
#include "common/Bmp/Layouts.h"
#include "KernelCallbacks.h"
#include "support/FileBuilders.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using testsupport::BmpBuilder;
using testsupport::Bytes;
using testsupport::IconBuilder;
using testsupport::IconPage;
using testsupport::TempFile;
namespace fi = rec::file_info;

// Stands in the record's compression name before the query runs. A case that expects this text
// back shows that the query left the field alone, as it does for an uncompressed bitmap; a
// compressed one gets "Run Length" instead.
const std::u16string kKernelName = u"Kernel's own";

// Reads the name one UTF-16 unit at a time up to the terminator. The loop stops at the field's
// length, so a name without a terminator cannot run into the fields behind it; it comes back with
// a suffix that no expected name contains, and the comparison fails. Units are narrowed to char,
// which is enough for the ASCII names used here.
std::string NameOf(const std::vector<std::uint8_t>& info) {
  std::string s;
  for (std::size_t i = 0; i < fi::kCompressionNameChars; ++i) {
    const char16_t c = rec::GetCompressionChar(info.data(), i);
    if (c == 0) return s;
    s.push_back(static_cast<char>(c));
  }
  return s + "<unterminated>";
}

// Describes fake PNG data: the IHDR's width and height (big-endian at 16 and 20), 24 bits, name
// "Deflate", top-down, Order 1, 72 dpi. Data without an IHDR is refused.
std::int32_t DescribeFakePng(const void* data, void* info, std::uint32_t size, std::uint64_t length,
                             std::int32_t zero, void* reserved) {
  // Checks the query's side of the callback contract. A wrong record size, a nonzero fifth
  // argument or a non-null last one becomes ERR_BAD_PARAM, which then shows up as the result of
  // the run.
  if (size != fi::kSize || zero != 0 || reserved != nullptr) return ERR_BAD_PARAM;
  // The record handed in must already carry its own size and have its flags clear. The callback
  // reads both before it writes anything.
  if (rec::Get<fi::StructSize>(info) != fi::kSize || rec::Get<fi::Flags>(info) != 0) return ERR_BAD_PARAM;
  // The height is the last field read and occupies bytes 20 to 23, so 24 bytes are the least that
  // can be described. FakePng(12) ends here with ERR_FORMAT.
  if (length < 24) return ERR_FORMAT;
  const auto* p = static_cast<const std::uint8_t*>(data);
  auto be = [p](int at) {
    // Each byte is widened to 32 unsigned bits before the shift. A plain uint8_t would be promoted
    // to int, and a byte of 0x80 or more shifted by 24 would reach the sign bit. Bytes 0, 0, 1, 44
    // give 256 + 44 = 300.
    return static_cast<std::int32_t>(std::uint32_t{p[at]} << 24 | std::uint32_t{p[at + 1]} << 16 |
                                     std::uint32_t{p[at + 2]} << 8 | p[at + 3]);
  };
  rec::Set<fi::Width>(info, be(16));
  rec::Set<fi::Height>(info, be(20));
  rec::Set<fi::BitsPerPixel>(info, 24);
  const char16_t name[] = u"Deflate";
  // std::size counts the terminator of the literal, so eight units are written for the seven
  // letters of "Deflate" and the name ends properly whatever the field held before.
  for (std::size_t i = 0; i < std::size(name); ++i) rec::SetCompressionChar(info, i, name[i]);
  rec::Set<fi::ViewPerspective>(info, VIEW_TOP_DOWN);
  rec::Set<fi::Order>(info, ORDER_BGR);
  rec::Set<fi::XResolution>(info, 72);
  rec::Set<fi::YResolution>(info, 72);
  return SUCCESS;
}

// Fills the whole name field and the bytes behind it with letters: no terminator anywhere.
std::int32_t DescribeWithLongName(const void* data, void* info, std::uint32_t size, std::uint64_t length,
                                  std::int32_t zero, void* reserved) {
  // The ordinary description comes first and its result is kept, so data that DescribeFakePng
  // refuses is still refused; only the name differs afterwards.
  const std::int32_t r = DescribeFakePng(data, info, size, length, zero, reserved);
  // Runs six units past the field on purpose. The query has to cut the name itself:
  // IconPngPageLongNameIsCut expects 19 letters followed by a terminator.
  for (std::size_t i = 0; i < fi::kCompressionNameChars + 6; ++i) rec::SetCompressionChar(info, i, u'A');
  // Written again after the letters, because they run on into the bytes behind the name and the
  // case still expects a top-down view.
  rec::Set<fi::ViewPerspective>(info, VIEW_TOP_DOWN);
  return r;
}

// Fails without touching the record. The matching case expects exactly -123 from fltInfo, so a
// callback's code must be handed on unchanged and not mapped to one of the query's own.
std::int32_t RefusePng(const void*, void*, std::uint32_t, std::uint64_t, std::int32_t, void*) {
  return -123;
}

// One call of fltInfo on a file, with the kernel's records as a kernel sets them up.
struct InfoRun {
  std::int32_t result = 0;
  // Both records start zeroed, so a field that the query never writes reads as 0 unless RunInfoOn
  // preset it.
  std::vector<std::uint8_t> info = std::vector<std::uint8_t>(fi::kSize, 0);
  std::vector<std::uint8_t> options = std::vector<std::uint8_t>(rec::file_options::kSize, 0);

  // The page number in the options after the call. The query writes the page it really used back
  // here, so asking for page 7 of a three-page icon leaves 3.
  std::int32_t Page() const { return rec::Get<rec::file_options::Page>(options.data()); }
  template <class F>
  typename F::Type Get() const { return rec::Get<F>(info.data()); }
};

struct Preset {
  // Used for both axes. With a 40-byte or 12-byte header a file resolution of 0 leaves a nonzero
  // value here in place, and 0 here becomes 96. The 64-byte header case converts both axes
  // regardless: with 150 preset and 2835 by 0 in the file it expects 72 and 96.
  std::int32_t dpi = 0;     // the kernel's resolution before the call
  std::uint32_t flags = 0;  // FileOptions.Flags: the additions asked for
};

// Opens the file, fills the records, calls fltInfo once and closes the file again. It takes an
// existing TempFile so that a test can query the same file many times with different pages,
// callbacks or injected failures.
InfoRun RunInfoOn(const TempFile& file, std::int32_t page, MemoryInfoCallbackFn describe,
                  Preset preset = {}) {
  InfoRun run;
  rec::Set<fi::StructSize>(run.info.data(), fi::kSize);
  // The loop includes the index equal to the length, for which it writes 0, so the preset name is
  // terminated.
  for (std::size_t i = 0; i <= kKernelName.size(); ++i)
    rec::SetCompressionChar(run.info.data(), i, i < kKernelName.size() ? kKernelName[i] : 0);
  rec::Set<fi::XResolution>(run.info.data(), preset.dpi);
  rec::Set<fi::YResolution>(run.info.data(), preset.dpi);
  rec::Set<rec::file_options::Page>(run.options.data(), page);
  rec::Set<rec::file_options::Flags>(run.options.data(), preset.flags);
  const std::int64_t handle = FileOpen(file.Name16(), ZC_OPEN_READ, ZC_PERM_READ);
  // A fatal assertion needs a function returning void, so a failed open is only recorded here. The
  // run goes on with handle -1 and the close below is skipped.
  EXPECT_NE(handle, -1) << file.Path();
  std::vector<std::uint8_t> request(rec::info_request::kSize, 0);
  rec::Set<rec::info_request::File>(request.data(), handle);
  rec::Set<rec::info_request::FileInfo>(request.data(), run.info.data());
  rec::Set<rec::info_request::Options>(request.data(), run.options.data());
  // May be null. Only PNG pages need the callback; IconPngPageWithoutCallback expects
  // ERR_BAD_PARAM for such a page.
  rec::Set<rec::info_request::MemoryInfoCallback>(request.data(), describe);
  run.result = fltInfo(request.data());
  if (handle != -1) {
    EXPECT_GE(FileClose(handle), 0) << "the query must leave the kernel's file open";
  }
  return run;
}

// For a single query: the temporary file exists just for this call. The defaults are page 1, a
// working PNG callback, and no preset resolution or additions.
InfoRun RunInfo(const Bytes& bytes, std::int32_t page = 1, MemoryInfoCallbackFn describe = DescribeFakePng,
                Preset preset = {}) {
  TempFile file(bytes);
  return RunInfoOn(file, page, describe, preset);
}

// ---------------------------------------------------------------------------------------------
// Files.

Bytes Bitfields16(std::uint32_t r, std::uint32_t g, std::uint32_t b, bool array = false) {
  // Compression 3 marks bit fields. The 16-bit masks decide the order: 0xF800, 0x07E0, 0x001F is
  // reported as ORDER_565 in a plain file but as ORDER_BGR inside an array, and the 5-5-5 masks
  // give ORDER_BGR.
  return BmpBuilder(6, 2, 16).Compression(3).Masks(r, g, b).Array(array).Build();
}

// entryBits is the depth stored in the icon directory, not in the PNG. A nonzero value wins over
// the callback's 24 bits; 0 lets the callback's depth through. At 32 bits the default width of 300
// gives rows of 1200 bytes, at 24 bits a width of 3 gives 9 bytes, padded to 12.
Bytes PngPageIcon(std::uint16_t entryBits, std::uint32_t w = 300, std::uint32_t h = 200) {
  return IconBuilder(1).Add(IconPage::Png(testsupport::MinimalPng(w, h), entryBits)).Build();
}

// Each page has its own size and depth, so the width alone tells which page was described: 16 for
// page 1, 32 for page 2, 48 for page 3. Keep them distinct, or the clamping cases prove nothing.
Bytes ThreePageIcon() {
  return IconBuilder(1)
      .Add(IconPage::Bitmap(16, 16, 4))
      .Add(IconPage::Bitmap(32, 32, 8))
      .Add(IconPage::Bitmap(48, 48, 24))
      .Build();
}

// Takes the bytes by value and patches the copy. Header16HasBitsButNoCompression uses it at offset
// 30, which is 14 bytes of file header plus 16 of bitmap header: the word just behind the header,
// where a longer one keeps its compression. The value 1 there must not be read as run-length.
Bytes WithU32(Bytes b, std::size_t at, std::uint32_t v) {
  testsupport::PutU32(b, at, v);
  return b;
}

// ---------------------------------------------------------------------------------------------
// The table.

struct Case {
  // Becomes part of the test's name, so it has to be unique within its table and hold only
  // letters, digits and underscores.
  std::string name;
  // A function and not the bytes themselves, so a file is built when its test runs and not when
  // the table is.
  std::function<Bytes()> file;
  // 0 is an answer of its own, neither SUCCESS nor an error code. Headers of 13 to 15 bytes end
  // before the depth is complete at byte 16, so they give 0, yet width and height are already in
  // the record. The height then keeps its sign: -8 stays -8, where a full description would report
  // 8 and a top-down view.
  std::int32_t result = SUCCESS;
  // An empty optional is not checked, so each case lists just what it is about. The tables use
  // designated initializers, which C++20 accepts only in declaration order; moving a field here
  // means reordering the cases.
  std::optional<std::int32_t> format{}, width{}, height{}, bits{}, view{}, order{}, xDpi{}, yDpi{};
  // Rows are padded to 4 bytes and multiplied by the rows' count, in 64 bits. A width of 5 at 8
  // bits takes 8 bytes, times 3 rows is 24. Run-length files are given the same uncompressed size:
  // 5 by 4 at 8 bits is 32, however short the data.
  std::optional<std::uint64_t> imageSize{};
  std::optional<std::string> compression{};  // as the record holds it afterwards
  // pageNumber and totalPages are in the file record, optionsPage in the options record. Some
  // error cases check totalPages too: the count is stored before the directory entries are read,
  // so it is there even if reading them fails.
  std::optional<std::int32_t> pageNumber{}, totalPages{}, optionsPage{};
  std::int32_t page = 1;
  MemoryInfoCallbackFn describe = DescribeFakePng;
  Preset preset{};
  bool noAllocation = false;  // the query must not allocate (hostile PNG lengths)
};

// GoogleTest finds this by argument-dependent lookup and prints the name in a failure message.
// Without it the parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class Info : public testsupport::KernelCheck, public ::testing::WithParamInterface<Case> {};

TEST_P(Info, DescribesTheFile) {
  const Case& c = GetParam();
  const InfoRun run = RunInfo(c.file(), c.page, c.describe, c.preset);
  // Fatal, because the fields mean little if the query ended in another way than expected. Cases
  // with an error or 0 as their result still go on to the fields they name.
  ASSERT_EQ(run.result, c.result);
  if (c.format) { EXPECT_EQ(run.Get<fi::Format>(), *c.format); }
  if (c.width) { EXPECT_EQ(run.Get<fi::Width>(), *c.width); }
  if (c.height) { EXPECT_EQ(run.Get<fi::Height>(), *c.height); }
  if (c.bits) { EXPECT_EQ(run.Get<fi::BitsPerPixel>(), *c.bits); }
  if (c.view) { EXPECT_EQ(run.Get<fi::ViewPerspective>(), *c.view); }
  if (c.order) { EXPECT_EQ(run.Get<fi::Order>(), *c.order); }
  if (c.xDpi) { EXPECT_EQ(run.Get<fi::XResolution>(), *c.xDpi); }
  if (c.yDpi) { EXPECT_EQ(run.Get<fi::YResolution>(), *c.yDpi); }
  if (c.imageSize) { EXPECT_EQ(run.Get<fi::ImageSize>(), *c.imageSize); }
  if (c.compression) { EXPECT_EQ(NameOf(run.info), *c.compression); }
  if (c.pageNumber) { EXPECT_EQ(run.Get<fi::PageNumber>(), *c.pageNumber); }
  if (c.totalPages) { EXPECT_EQ(run.Get<fi::TotalPages>(), *c.totalPages); }
  if (c.optionsPage) { EXPECT_EQ(run.Page(), *c.optionsPage); }
  if (c.noAllocation) { EXPECT_EQ(zcDiagCallCount(ZC_OP_MEMALLOC), 0); }
  EXPECT_EQ(run.Get<fi::Flags>(), 0u);  // the kernel's record is not flagged by a query
}

// The same text as kKernelName, in the narrow form that NameOf returns. The two must stay equal.
const std::string kKernel = "Kernel's own";

// Expected resolutions follow pixels per metre times 0.0254, plus one half, cut towards zero. 2835
// is 72.009 and gives 72; 19 is 0.48 and gives 0, which turns into 96; 20 is 0.51 and gives 1. The
// half is added for negative values too, so -3780 is -96.01 + 0.5 = -95.51 and gives -95. The
// largest size takes the width by magnitude: INT32_MIN is 2147483648 pixels of 4 bytes, 8589934592
// bytes a row.
std::vector<Case> Bitmaps() {
  return {
      {.name = "Bm40Palette", .file = [] { return BmpBuilder(5, 3, 8).Build(); }, .format = FMT_BMP,
       .width = 5, .height = 3, .bits = 8, .view = VIEW_BOTTOM_UP, .order = ORDER_PALETTE, .xDpi = 96,
       .yDpi = 96, .imageSize = 24, .compression = kKernel},
      {.name = "Bm40TopDown", .file = [] { return BmpBuilder(3, -100, 24).Build(); }, .height = 100,
       .bits = 24, .view = VIEW_TOP_DOWN, .order = ORDER_BGR, .imageSize = 1200},
      {.name = "Bm40Rle8", .file = [] { return BmpBuilder(5, 4, 8).Compression(1).Pixels({0, 1}).Build(); },
       .format = FMT_BMP_RLE, .bits = 8, .view = VIEW_BOTTOM_UP, .imageSize = 32, .compression = "Run Length"},
      {.name = "Bm40Rle4", .file = [] { return BmpBuilder(3, 2, 4).Compression(2).Pixels({0, 1}).Build(); },
       .format = FMT_BMP_RLE, .imageSize = 8, .compression = "Run Length"},
      {.name = "Bm40UnknownCompressionIsRunLength",
       .file = [] { return BmpBuilder(3, 2, 24).Compression(9).Build(); }, .format = FMT_BMP_RLE,
       .compression = "Run Length"},
      {.name = "Core12", .file = [] { return BmpBuilder(7, 5, 24).HeaderSize(12).Build(); },
       .format = FMT_OS2_CORE, .width = 7, .height = 5, .bits = 24, .view = VIEW_BOTTOM_UP, .xDpi = 96,
       .yDpi = 96, .imageSize = 120, .compression = kKernel},
      {.name = "Core12KeepsTheKernelsResolution",
       .file = [] { return BmpBuilder(7, 5, 1).HeaderSize(12).Build(); }, .format = FMT_OS2_CORE,
       .xDpi = 150, .yDpi = 150, .preset = {150}},
      {.name = "Core12DimensionsAreUnsigned",
       .file = [] { return BmpBuilder(0xFFFF, 0xFFFF, 1).HeaderSize(12).Pixels({}).Build(); },
       .width = 65535, .height = 65535, .view = VIEW_BOTTOM_UP, .imageSize = 8192ull * 65535},
      {.name = "Os2Header64ZeroResolution", .file = [] { return BmpBuilder(4, 4, 8).HeaderSize(64).Build(); },
       .format = FMT_OS2, .width = 4, .height = 4, .bits = 8, .xDpi = 96, .yDpi = 96},
      {.name = "Os2Header64ConvertsBothResolutions",
       .file = [] { return BmpBuilder(4, 4, 8).HeaderSize(64).Resolution(2835, 0).Build(); },
       .format = FMT_OS2, .xDpi = 72, .yDpi = 96, .preset = {150}},
      {.name = "V4Header108With565IsOrder1",
       .file = [] { return BmpBuilder(6, 2, 16).HeaderSize(108).Compression(3).Masks(0xF800, 0x07E0, 0x1F).Build(); },
       .format = FMT_OS2, .bits = 16, .order = ORDER_BGR, .imageSize = 24},
      {.name = "V5Header124", .file = [] { return BmpBuilder(2, -2, 32).HeaderSize(124).Resolution(3780, 11811).Build(); },
       .format = FMT_OS2, .height = 2, .bits = 32, .view = VIEW_TOP_DOWN, .order = ORDER_BGR, .xDpi = 96,
       .yDpi = 300},
      {.name = "Header13IsNoResult", .file = [] { return BmpBuilder(9, 8, 8).HeaderSize(13).Build(); },
       .result = 0, .format = FMT_OS2, .width = 9, .height = 8},
      {.name = "Header14IsNoResult", .file = [] { return BmpBuilder(9, -8, 8).HeaderSize(14).Build(); },
       .result = 0, .format = FMT_OS2, .width = 9, .height = -8},
      {.name = "Header15IsNoResult", .file = [] { return BmpBuilder(9, 8, 8).HeaderSize(15).Build(); },
       .result = 0, .format = FMT_OS2},
      {.name = "Header16HasBitsButNoCompression",
       .file = [] { return WithU32(BmpBuilder(9, 8, 8).HeaderSize(16).Build(), 30, 1); },
       .format = FMT_OS2, .bits = 8, .compression = kKernel},
      {.name = "Header20HasCompression", .file = [] { return BmpBuilder(9, 8, 8).HeaderSize(20).Compression(1).Build(); },
       .format = FMT_OS2, .compression = "Run Length"},
      {.name = "HeaderSizeFFFFFFFF", .file = [] { return BmpBuilder(9, 8, 4).HeaderSize(0xFFFFFFFF).Build(); },
       .format = FMT_OS2, .width = 9, .bits = 4},
      {.name = "Header11IsNoBitmap", .file = [] { return BmpBuilder().HeaderSize(11).Build(); },
       .result = ERR_FORMAT},
      {.name = "Header0IsNoBitmap", .file = [] { return BmpBuilder().HeaderSize(0).Build(); },
       .result = ERR_FORMAT},
      {.name = "Array40", .file = [] { return BmpBuilder(5, 3, 4).Array().Build(); }, .format = FMT_BMP,
       .width = 5, .height = 3, .bits = 4, .imageSize = 12},
      {.name = "ArrayWithoutBmIsNoBitmap",
       .file = [] { Bytes b = BmpBuilder(5, 3, 4).Array().Build(); b[14] = 'X'; return b; },
       .result = ERR_FORMAT},
      {.name = "ArrayCore12", .file = [] { return BmpBuilder(5, 3, 8).HeaderSize(12).Array().Build(); },
       .format = FMT_OS2_CORE, .width = 5},
      {.name = "Bitfields565IsOrder7", .file = [] { return Bitfields16(0xF800, 0x07E0, 0x001F); },
       .format = FMT_BMP, .bits = 16, .order = ORDER_565, .compression = kKernel},
      {.name = "Bitfields555IsOrder1", .file = [] { return Bitfields16(0x7C00, 0x03E0, 0x001F); },
       .format = FMT_BMP, .order = ORDER_BGR},
      {.name = "Bitfields565InAnArrayIsOrder1", .file = [] { return Bitfields16(0xF800, 0x07E0, 0x001F, true); },
       .format = FMT_BMP, .order = ORDER_BGR},
      {.name = "Masks565WithoutBitfieldsIsOrder1",
       .file = [] { return BmpBuilder(6, 2, 16).Masks(0xF800, 0x07E0, 0x1F).Build(); }, .order = ORDER_BGR},
      {.name = "TwoBitsIsNoBitmap", .file = [] { return BmpBuilder(4, 4, 2).Build(); }, .result = ERR_FORMAT},
      {.name = "ZeroBitsIsNoBitmap", .file = [] { return BmpBuilder(4, 4, 0).Build(); }, .result = ERR_FORMAT},
      {.name = "OtherMagicIsNoBitmap", .file = [] { return Bytes{'X', 'Y', 1, 2, 3}; }, .result = ERR_FORMAT},
      {.name = "EmptyFile", .file = [] { return Bytes{}; }, .result = ERR_READ},
      {.name = "OneByte", .file = [] { return Bytes{'B'}; }, .result = ERR_FORMAT},
      {.name = "FileHeaderOnly", .file = [] { Bytes b = BmpBuilder().Build(); b.resize(14); return b; },
       .result = ERR_FORMAT},
      // Resolution: rounded, 0 becomes 96, and pixels per metre beyond 8.45 million do not wrap.
      {.name = "Dpi3780And2835", .file = [] { return BmpBuilder().Resolution(3780, 2835).Build(); },
       .xDpi = 96, .yDpi = 72},
      {.name = "Dpi19RoundsTo0ThenDefaults", .file = [] { return BmpBuilder().Resolution(19, 20).Build(); },
       .xDpi = 96, .yDpi = 1},
      {.name = "DpiZeroKeepsTheKernelsValue", .file = [] { return BmpBuilder().Resolution(0, 11811).Build(); },
       .xDpi = 200, .yDpi = 300, .preset = {200}},
      {.name = "DpiHugePixelsPerMetre", .file = [] { return BmpBuilder().Resolution(100000000, INT32_MAX).Build(); },
       .xDpi = 2540000, .yDpi = 54546085},
      {.name = "DpiNegative", .file = [] { return BmpBuilder().Resolution(-3780, INT32_MIN).Build(); },
       .xDpi = -95, .yDpi = -54546084},
      // Sizes in 64 bits, negative widths by magnitude, and the height that cannot be negated.
      {.name = "ImageSizeOfAHugeWidth",
       .file = [] { return BmpBuilder(INT32_MAX, 1000, 32).Pixels({}).Build(); }, .width = INT32_MAX,
       .imageSize = 8589934588ull * 1000},
      {.name = "ImageSizeOfTheLargestImage",
       .file = [] { return BmpBuilder(INT32_MIN, -INT32_MAX, 32).Pixels({}).Build(); }, .width = INT32_MIN,
       .height = INT32_MAX, .imageSize = 8589934592ull * INT32_MAX},
      {.name = "ImageSizeOfANegativeWidth", .file = [] { return BmpBuilder(-7, 3, 24).Pixels({}).Build(); },
       .width = -7, .imageSize = 72},
      // Pages without pixels, which the load refuses, are still described.
      {.name = "WidthZeroIsDescribed", .file = [] { return BmpBuilder(0, 5, 8).Pixels({}).Build(); },
       .width = 0, .height = 5, .imageSize = 0},
      {.name = "HeightZeroIsDescribed", .file = [] { return BmpBuilder(6, 0, 24).Pixels({}).Build(); },
       .width = 6, .height = 0, .bits = 24, .imageSize = 0},
      {.name = "HeightIntMinIsRefused", .file = [] { return BmpBuilder(4, INT32_MIN, 8).Pixels({}).Build(); },
       .result = ERR_FORMAT},
      {.name = "HeightIntMinInAnExtendedHeader",
       .file = [] { return BmpBuilder(4, INT32_MIN, 8).HeaderSize(64).Pixels({}).Build(); }, .result = ERR_FORMAT},
  };
}

// Overrides the height in the page's bitmap header. An icon stores twice its visible height, since
// the mask rows follow the colour rows. The case with -33 expects the halved magnitude, 16, and a
// top-down view from the sign.
IconPage Sized(IconPage p, std::int32_t storedHeight) {
  p.storedHeight = storedHeight;
  return p;
}

// Changes the length that the directory entry claims and leaves the data as it is. Claims of 41 or
// 0xFFFFFFFF for a 40-byte page, and of 4, which is less than the PNG signature, must all end in
// ERR_READ before anything is allocated.
IconPage WithEntryBytes(IconPage p, std::uint32_t length) {
  p.entryBytesInRes = length;
  return p;
}

// Pages below 1 become 1 and pages beyond the count become the last. The format describes the
// whole icon: a page of 128 by 128, one 256 rows high or a PNG page makes it FMT_ICO_PNG, even
// when another page is described. Cursors keep FMT_CUR and their other pages are not looked at.
// IconImageHeaderCut keeps 22 + 39 bytes: 6 of directory head, 16 of one entry, and one byte less
// than the 40-byte header.
std::vector<Case> Icons() {
  return {
      {.name = "Icon48", .file = [] { return IconBuilder(1).Add(IconPage::Bitmap(48, 48, 4)).Build(); },
       .format = FMT_ICO, .width = 48, .height = 48, .bits = 4, .view = VIEW_BOTTOM_UP, .order = ORDER_PALETTE,
       .xDpi = 96, .yDpi = 96, .imageSize = 24 * 48, .compression = kKernel, .pageNumber = 1, .totalPages = 1,
       .optionsPage = 1},
      {.name = "IconPageResolution",
       .file = [] { IconPage p = IconPage::Bitmap(16, 16, 32); p.xPpm = 2835; return IconBuilder(1).Add(p).Build(); },
       .bits = 32, .order = ORDER_BGR, .xDpi = 72, .yDpi = 96},
      {.name = "IconPageInRange", .file = ThreePageIcon, .format = FMT_ICO, .width = 32, .bits = 8,
       .pageNumber = 2, .totalPages = 3, .optionsPage = 2, .page = 2},
      {.name = "IconPageClampedToTheLast", .file = ThreePageIcon, .width = 48, .bits = 24, .pageNumber = 3,
       .totalPages = 3, .optionsPage = 3, .page = 7},
      {.name = "IconPage0IsPage1", .file = ThreePageIcon, .width = 16, .pageNumber = 1, .optionsPage = 1, .page = 0},
      {.name = "IconPageNegativeIsPage1", .file = ThreePageIcon, .width = 16, .pageNumber = 1, .optionsPage = 1,
       .page = INT32_MIN},
      {.name = "Icon128IsPngFormat", .file = [] { return IconBuilder(1).Add(IconPage::Bitmap(128, 128, 8)).Build(); },
       .format = FMT_ICO_PNG, .width = 128, .height = 128},
      {.name = "Icon256IsPngFormat", .file = [] { return IconBuilder(1).Add(IconPage::Bitmap(256, 256, 32)).Build(); },
       .format = FMT_ICO_PNG, .width = 256, .height = 256},
      {.name = "Icon256RowsHighIsPngFormat",
       .file = [] { return IconBuilder(1).Add(IconPage::Bitmap(200, 256, 8)).Build(); }, .format = FMT_ICO_PNG,
       .width = 200, .height = 256},
      {.name = "IconLargeLaterPageFoundByTheScan",
       .file = [] { return IconBuilder(1).Add(IconPage::Bitmap(32, 32, 4)).Add(IconPage::Bitmap(100, 256, 8)).Build(); },
       .format = FMT_ICO_PNG, .width = 32, .height = 32, .totalPages = 2},
      {.name = "IconPngLaterPageFoundByTheScan",
       .file = [] {
         // Page 1 is described, so width, height and depth are those of the 32 by 32 bitmap; only
         // the format comes from the PNG on page 2.
         return IconBuilder(1).Add(IconPage::Bitmap(32, 32, 4)).Add(IconPage::Png(testsupport::MinimalPng(8, 8))).Build();
       },
       .format = FMT_ICO_PNG, .width = 32, .height = 32, .bits = 4},
      {.name = "IconPngPage", .file = [] { return PngPageIcon(32); }, .format = FMT_ICO_PNG, .width = 300,
       .height = 200, .bits = 32, .view = VIEW_TOP_DOWN, .order = ORDER_BGR, .xDpi = 72, .yDpi = 72,
       .imageSize = 1200 * 200, .compression = "Deflate"},
      {.name = "IconPngPageDepthFromTheCallback", .file = [] { return PngPageIcon(0, 3, 5); }, .bits = 24,
       .imageSize = 12 * 5},
      // The host's own decoder on real PNG data: a resolution the data does not give stays 0.
      {.name = "IconPngPageThroughTheHostsDecoder",
       .file = [] { return IconBuilder(1).Add(IconPage::Png(testsupport::MinimalPng(20, 10, 3780), 0)).Build(); },
       .format = FMT_ICO_PNG, .width = 20, .height = 10, .bits = 32, .view = VIEW_TOP_DOWN, .xDpi = 96,
       .yDpi = 96, .imageSize = 80 * 10, .compression = "PNG", .describe = host::MemoryInfoCallback},
      {.name = "IconPngPageWithoutResolution",
       .file = [] { return IconBuilder(1).Add(IconPage::Png(testsupport::MinimalPng(3, 2), 24)).Build(); },
       .width = 3, .height = 2, .bits = 24, .xDpi = 0, .yDpi = 0, .describe = host::MemoryInfoCallback},
      {.name = "IconPngPageLongNameIsCut", .file = [] { return PngPageIcon(8); },
       .view = VIEW_TOP_DOWN, .compression = std::string(19, 'A'), .describe = DescribeWithLongName},
      {.name = "IconPngPageRefusedByTheKernel", .file = [] { return PngPageIcon(8); }, .result = -123,
       .describe = RefusePng},
      {.name = "IconPngPageWithoutCallback", .file = [] { return PngPageIcon(8); }, .result = ERR_BAD_PARAM,
       .describe = nullptr, .noAllocation = true},
      {.name = "IconPngLengthPastTheEnd",
       .file = [] { return IconBuilder(1).Add(WithEntryBytes(IconPage::Png(testsupport::FakePng(40)), 41)).Build(); },
       .result = ERR_READ, .noAllocation = true},
      {.name = "IconPngLengthNear4GiB",
       .file = [] { return IconBuilder(1).Add(WithEntryBytes(IconPage::Png(testsupport::FakePng(40)), 0xFFFFFFFF)).Build(); },
       .result = ERR_READ, .noAllocation = true},
      {.name = "IconPngLengthShorterThanItsSignature",
       .file = [] { return IconBuilder(1).Add(WithEntryBytes(IconPage::Png(testsupport::FakePng(40)), 4)).Build(); },
       .result = ERR_READ, .noAllocation = true},
      {.name = "IconPngDataNotDescribable",
       .file = [] { return IconBuilder(1).Add(IconPage::Png(testsupport::FakePng(12))).Build(); }, .result = ERR_FORMAT},
      {.name = "IconHeader12IsNoResult",
       .file = [] { IconPage p = IconPage::Bitmap(16, 16, 4); p.headerSize = 12; return IconBuilder(1).Add(p).Add(p).Build(); },
       .result = 0, .pageNumber = 2, .totalPages = 2, .optionsPage = 2, .page = 3},
      {.name = "IconOddStoredHeight", .file = [] { return IconBuilder(1).Add(Sized(IconPage::Bitmap(16, 16, 1), -33)).Build(); },
       .height = 16, .view = VIEW_TOP_DOWN},
      {.name = "IconTwoBitsIsNoIcon", .file = [] { return IconBuilder(1).Add(IconPage::Bitmap(16, 16, 2)).Build(); },
       .result = ERR_FORMAT},
      {.name = "IconCountZeroIsNoIcon", .file = [] { return IconBuilder(1).CountField(0).Add(IconPage::Bitmap(16, 16, 4)).Build(); },
       .result = ERR_FORMAT},
      {.name = "IconType3IsNoIcon", .file = [] { return IconBuilder(3).Add(IconPage::Bitmap(16, 16, 4)).Build(); },
       .result = ERR_FORMAT},
      {.name = "IconCountBeyondTheEntries",
       .file = [] { return IconBuilder(1).CountField(3).Add(IconPage::Bitmap(16, 16, 4)).Build(); },
       .result = ERR_READ, .totalPages = 3},
      {.name = "IconImageOffsetPastTheEnd",
       .file = [] { IconPage p = IconPage::Bitmap(16, 16, 4); p.entryImageOffset = 0xFFFFFFF0; return IconBuilder(1).Add(p).Build(); },
       .result = ERR_READ},
      {.name = "IconDirectoryOnly", .file = [] { Bytes b = ThreePageIcon(); b.resize(6); return b; },
       .result = ERR_READ, .totalPages = 3},
      {.name = "IconImageHeaderCut", .file = [] { Bytes b = IconBuilder(1).Add(IconPage::Bitmap(16, 16, 4)).Build(); b.resize(22 + 39); return b; },
       .result = ERR_READ},
      {.name = "Cursor", .file = [] { return IconBuilder(2).Add(IconPage::Bitmap(32, 32, 1)).Build(); },
       .format = FMT_CUR, .width = 32, .height = 32, .bits = 1, .totalPages = 1},
      {.name = "Cursor128StaysCursor", .file = [] { return IconBuilder(2).Add(IconPage::Bitmap(128, 128, 1)).Build(); },
       .format = FMT_CUR},
      {.name = "CursorOtherPagesAreNotScanned",
       .file = [] { return IconBuilder(2).Add(IconPage::Bitmap(32, 32, 1)).Add(IconPage::Png(testsupport::FakePng(30))).Build(); },
       .format = FMT_CUR},
      {.name = "CursorPngPageIsNoCursor", .file = [] { return IconBuilder(2).Add(IconPage::Png(testsupport::MinimalPng(4, 4))).Build(); },
       .result = ERR_FORMAT, .noAllocation = true},
  };
}

// Replaces GoogleTest's running numbers, so a test is called
// Bitmaps/Info.DescribesTheFile/Bm40Palette and can be picked with a filter.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Both tables run through the one test body of Info. The first argument is the prefix that keeps
// their test names apart, so a name may occur in both.
INSTANTIATE_TEST_SUITE_P(Bitmaps, Info, ::testing::ValuesIn(Bitmaps()), CaseName);
INSTANTIATE_TEST_SUITE_P(Icons, Info, ::testing::ValuesIn(Icons()), CaseName);

// ---------------------------------------------------------------------------------------------

class InfoRequests : public testsupport::KernelCheck {};

// Calls fltInfo directly, since RunInfoOn always fills in both records. One handle serves all
// three calls, so a refusal must leave the file open and usable.
TEST_F(InfoRequests, MissingRecordsAreRefused) {
  TempFile file(BmpBuilder().Build());
  std::vector<std::uint8_t> info(fi::kSize, 0), options(rec::file_options::kSize, 0);
  std::vector<std::uint8_t> request(rec::info_request::kSize, 0);
  const std::int64_t handle = FileOpen(file.Name16(), ZC_OPEN_READ, ZC_PERM_READ);
  ASSERT_NE(handle, -1);
  // The request starts zeroed, so whatever is not set here is a null pointer; the first call lacks
  // FileInfo and the callback.
  rec::Set<rec::info_request::File>(request.data(), handle);
  rec::Set<rec::info_request::Options>(request.data(), options.data());
  EXPECT_EQ(fltInfo(request.data()), ERR_BAD_PARAM);  // no FileInfo
  rec::Set<rec::info_request::FileInfo>(request.data(), info.data());
  rec::Set<rec::info_request::Options>(request.data(), nullptr);
  EXPECT_EQ(fltInfo(request.data()), ERR_BAD_PARAM);  // no Options
  // The refused call had a valid FileInfo, so this shows that it returned before describing
  // anything.
  EXPECT_EQ(rec::Get<fi::Format>(info.data()), 0);
  rec::Set<rec::info_request::Options>(request.data(), options.data());
  // The callback is still null and StructSize was never set, yet the query succeeds: a plain
  // bitmap needs neither.
  EXPECT_EQ(fltInfo(request.data()), SUCCESS);
  EXPECT_GE(FileClose(handle), 0);
}

// Covers the three ways out once a PNG page is reached: described, refused by the callback, and no
// memory for its data.
TEST_F(InfoRequests, PngPageDataIsFreedOnEveryExit) {
  TempFile file(PngPageIcon(32));
  for (MemoryInfoCallbackFn describe : {DescribeFakePng, RefusePng}) {
    // The snapshot is taken before the file is opened, so the comparison after the run covers the
    // handle as well as the memory.
    const ZcDiagCounts before = testsupport::Counts();
    (void)RunInfoOn(file, 1, describe);
    EXPECT_NOTHING_OUTSTANDING(before);
  }
  // Fails the first allocation of the next run. ERR_NOMEM must come back before the callback gets
  // a chance to describe anything.
  zcDiagFailNth(ZC_OP_MEMALLOC, 1);
  EXPECT_EQ(RunInfoOn(file, 1, DescribeFakePng).result, ERR_NOMEM);
  // Disarms the failure, so that it cannot hit a later call.
  zcDiagFailNth(-1, 0);
}

// Every read and seek failing in turn gives a code of the tables, never a crash or a leak; every
// read the query makes is tested.
TEST_F(InfoRequests, KernelFailuresAnswerCodes) {
  // Page 1 is small enough not to settle the format, so the scan has to go on to page 2, whose 256
  // pixels do. Page 3 is a PNG and settles the format itself, which is why describing it takes no
  // scan and only four reads.
  const Bytes icon = IconBuilder(1)
                         .Add(IconPage::Bitmap(32, 32, 4))
                         .Add(IconPage::Bitmap(256, 256, 8))
                         .Add(IconPage::Png(testsupport::MinimalPng(4, 4)))
                         .Build();
  TempFile file(icon);
  // Page 1: head, entry, signature, header, then the scan's entry and signature of page 1 and
  // entry, signature and header of page 2, which settles the format. Page 3 (PNG): head,
  // entry, signature, data.
  for (const auto& [page, reads] : {std::pair{1, 9}, std::pair{3, 4}}) {
    for (std::int32_t op : {ZC_OP_FILEREAD, ZC_OP_FILESEEK}) {
      // Goes beyond the largest read count, 9. For a higher number the armed failure never fires
      // and the query must succeed, which makes the count exact: one read more or less in the
      // query fails the test.
      for (std::int64_t nth = 1; nth <= 12; ++nth) {
        // Only reads or seeks are armed, so the open and close inside RunInfoOn are not affected.
        zcDiagFailNth(op, nth);
        const std::int32_t r = RunInfoOn(file, page, DescribeFakePng).result;
        // Disarmed before the checks and the next round, so each round has just its own failure.
        zcDiagFailNth(-1, 0);
        EXPECT_TRUE(r == SUCCESS || r == 0 || r == ERR_READ || r == ERR_FORMAT)
            << "page " << page << ", op " << op << " #" << nth << ": " << r;
        if (op == ZC_OP_FILEREAD) {
          // Only reads are held to an exact count. A failing seek just has to end in one of the
          // codes allowed above.
          EXPECT_EQ(r, nth <= reads ? ERR_READ : SUCCESS) << "page " << page << ", read #" << nth;
        }
      }
    }
  }
}

// Every prefix of a few valid files answers a code of the tables and leaves nothing behind.
TEST_F(InfoRequests, EveryPrefixOfAValidFileAnswersACode) {
  // One file for each path through the query: a palette bitmap, an array with bit fields, a long
  // header, and an icon with a bitmap and a PNG page.
  const std::vector<Bytes> files = {
      BmpBuilder(5, 3, 8).Build(),
      BmpBuilder(6, 2, 16).Compression(3).Masks(0xF800, 0x07E0, 0x1F).Array().Build(),
      BmpBuilder(3, 3, 24).HeaderSize(108).Build(),
      IconBuilder(1).Add(IconPage::Bitmap(8, 8, 4)).Add(IconPage::Png(testsupport::MinimalPng(4, 4), 32)).Build(),
  };
  // One temporary file is rewritten for every prefix instead of creating a new one each time.
  TempFile file({});
  for (const Bytes& whole : files) {
    // Both ends are included: 0 bytes is the empty file and the last round is the whole one.
    for (std::size_t n = 0; n <= whole.size(); ++n) {
      file.Write(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
      // Page 2 reaches the PNG page of the icon, so cuts within its data are covered as well.
      for (std::int32_t page : {1, 2}) {
        // Taken anew for each run, so a leak is reported at the prefix and page that caused it.
        const ZcDiagCounts before = testsupport::Counts();
        const std::int32_t r = RunInfoOn(file, page, DescribeFakePng).result;
        EXPECT_TRUE(r == SUCCESS || r == 0 || r == ERR_READ || r == ERR_FORMAT) << n << " bytes: " << r;
        EXPECT_NOTHING_OUTSTANDING(before);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Additions a kernel asks for: bit-field layouts described as the 32-bit rows the load delivers,
// with the masks, the header size and the file's own depth; larger icon page headers; a PNG
// page's own depth. Without the bits each file is described as it always was.

struct AdditionCase {
  std::string name;
  std::function<Bytes()> file;
  // The additions requested in FileOptions.Flags: none, all, or the icon page bit alone.
  std::uint32_t flags;
  // Unlike in Case, every field is compared, so a row must give a value for each; 0 means that the
  // query left the field at its zero start. bits is the depth of the delivered rows, which need
  // not be the file's.
  std::int32_t result, format, bits, order;
  std::uint32_t additions;  // file_info::Additions
  // The depth in the file itself. For a 16-bit bitmap with alpha it is 16 while bits is 32. It
  // stays 0 unless asked for, and the icon page bit alone does not fill it.
  std::int32_t storedBits;
  std::uint32_t headerSize, alphaMask;
  std::string compression;
};

class InfoAdditions : public testsupport::KernelCheck, public ::testing::WithParamInterface<AdditionCase> {};

// Every record field in question is compared after the result, including those that must stay 0
// when no additions were requested.
TEST_P(InfoAdditions, DescribeTheRowsTheLoadDelivers) {
  const AdditionCase& c = GetParam();
  Preset preset;
  preset.flags = c.flags;
  const InfoRun run = RunInfo(c.file(), 1, DescribeFakePng, preset);
  ASSERT_EQ(run.result, c.result);
  EXPECT_EQ(run.Get<fi::Format>(), c.format);
  EXPECT_EQ(run.Get<fi::BitsPerPixel>(), c.bits);
  EXPECT_EQ(run.Get<fi::Order>(), c.order);
  EXPECT_EQ(run.Get<fi::Additions>(), c.additions);
  EXPECT_EQ(run.Get<fi::StoredBitsPerPixel>(), c.storedBits);
  EXPECT_EQ(run.Get<fi::HeaderSize>(), c.headerSize);
  EXPECT_EQ(run.Get<fi::AlphaMask>(), c.alphaMask);
  EXPECT_EQ(NameOf(run.info), c.compression);
  // Each bitmap and icon bitmap in this table is 6 by 2, which the constants rely on. The depth is
  // the described one, not the stored one: the expanded 16-bit file counts 6 * 4 * 2 = 48 bytes,
  // while the 5-6-5 file, which stays at 16 bits, counts 12 * 2 = 24.
  if (c.result == SUCCESS && c.format != FMT_ICO_PNG) {
    EXPECT_EQ(run.Get<fi::ImageSize>(), static_cast<std::uint64_t>(testsupport::StrideOf(c.bits, 6) * 2));
  }
}

// A 6 by 2 bitmap with the given header size and masks. m must hold three masks, or four with
// alpha last; a shorter list would be read past its end.
Bytes Masked(std::uint32_t header, std::uint32_t compression, std::uint16_t bits,
             std::vector<std::uint32_t> m, bool array = false) {
  BmpBuilder b(6, 2, bits);
  b.HeaderSize(header).Compression(compression).Array(array);
  // The three-mask call leaves the alpha mask to the builder, and the cases that use it expect an
  // alpha mask of 0.
  if (m.size() == 4) b.Masks(m[0], m[1], m[2], m[3]); else b.Masks(m[0], m[1], m[2]);
  return b.Build();
}

// An icon with one 6 by 2 page at 8 bits and an enlarged bitmap header. Sizes 108 and 124 are
// described only when icon page additions are requested; 64 stays undescribed even then.
Bytes LargeHeaderIcon(std::uint32_t size) {
  IconPage p = IconPage::Bitmap(6, 2, 8);
  p.headerSize = size;
  return IconBuilder(1).Add(p).Build();
}

const std::string kKernels = "Kernel's own";
constexpr std::uint32_t kAll = OPT_ADDITIONS;
// The two bits are independent. Masks that differ from the plain 32-bit layout set only
// FILEINFO_EXPANDED when there is no alpha, and the plain layout with an alpha mask sets only
// FILEINFO_ALPHA.
constexpr std::uint32_t kExpandedAlpha = FILEINFO_EXPANDED | FILEINFO_ALPHA;

// Most files appear twice, with and without the request, so a change that leaks an addition into
// the old answers fails the "Without" row. 5-6-5 data is not expanded even when additions are
// requested: it keeps 16 bits and ORDER_565. The PNG rows store a depth of 500 in the directory, a
// value the callback never gives, so 500 or 24 shows at once which source was used.
INSTANTIATE_TEST_SUITE_P(
    Info, InfoAdditions,
    ::testing::Values(
        AdditionCase{"OtherMasksWithout", [] { return Masked(40, 3, 32, {0xFF000000u, 0xFF0000, 0xFF00}); }, 0,
                     SUCCESS, FMT_BMP, 32, ORDER_BGR, 0, 0, 0, 0, kKernels},
        AdditionCase{"OtherMasksWith", [] { return Masked(40, 3, 32, {0xFF000000u, 0xFF0000, 0xFF00}); }, kAll,
                     SUCCESS, FMT_BMP, 32, ORDER_BGR, FILEINFO_EXPANDED, 32, 40, 0, kKernels},
        AdditionCase{"SixteenBitAlphaWith", [] { return Masked(124, 3, 16, {0xF00, 0xF0, 0xF, 0xF000}); }, kAll,
                     SUCCESS, FMT_OS2, 32, ORDER_BGR, kExpandedAlpha, 16, 124, 0xF000, kKernels},
        AdditionCase{"SixteenBitAlphaWithout", [] { return Masked(124, 3, 16, {0xF00, 0xF0, 0xF, 0xF000}); }, 0,
                     SUCCESS, FMT_OS2, 16, ORDER_BGR, 0, 0, 0, 0, kKernels},
        AdditionCase{"AlphaInAnArrayWith", [] { return Masked(56, 3, 32, {0xFF000000u, 0xFF00, 0xFF, 0xFF0000}, true); },
                     kAll, SUCCESS, FMT_OS2, 32, ORDER_BGR, kExpandedAlpha, 32, 56, 0xFF0000, kKernels},
        AdditionCase{"PlainLayoutWithAlphaWith", [] { return Masked(108, 3, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}); },
                     kAll, SUCCESS, FMT_OS2, 32, ORDER_BGR, FILEINFO_ALPHA, 32, 108, 0xFF000000u, kKernels},
        AdditionCase{"FiveSixFiveWith", [] { return Masked(40, 3, 16, {0xF800, 0x7E0, 0x1F}); }, kAll, SUCCESS,
                     FMT_BMP, 16, ORDER_565, 0, 16, 40, 0, kKernels},
        // Compression 6 is run-length data to a kernel that did not ask, bit fields with alpha
        // to one that did.
        AdditionCase{"AlphaBitfieldsWithout", [] { return Masked(40, 6, 32, {0xFF00, 0xFF0000, 0xFF000000u, 0xFF}); },
                     0, SUCCESS, FMT_BMP_RLE, 32, ORDER_BGR, 0, 0, 0, 0, "Run Length"},
        AdditionCase{"AlphaBitfieldsWith", [] { return Masked(40, 6, 32, {0xFF00, 0xFF0000, 0xFF000000u, 0xFF}); },
                     kAll, SUCCESS, FMT_BMP, 32, ORDER_BGR, kExpandedAlpha, 32, 40, 0xFF, kKernels},
        AdditionCase{"PlainBitmapWith", [] { return BmpBuilder(6, 2, 8).Build(); }, kAll, SUCCESS, FMT_BMP, 8,
                     ORDER_PALETTE, 0, 8, 40, 0, kKernels},
        AdditionCase{"IconPageHeader124Without", [] { return LargeHeaderIcon(124); }, 0, DESCRIBED_ONLY, 0, 0, 0, 0,
                     0, 0, 0, kKernels},
        AdditionCase{"IconPageHeader124With", [] { return LargeHeaderIcon(124); }, OPT_ADD_ICON_PAGES, SUCCESS,
                     FMT_ICO, 8, ORDER_PALETTE, 0, 0, 0, 0, kKernels},
        AdditionCase{"IconPageHeader108WithAll", [] { return LargeHeaderIcon(108); }, kAll, SUCCESS, FMT_ICO, 8,
                     ORDER_PALETTE, 0, 8, 108, 0, kKernels},
        AdditionCase{"IconPageHeader64StaysUndescribed", [] { return LargeHeaderIcon(64); }, kAll, DESCRIBED_ONLY, 0,
                     0, 0, 0, 0, 0, 0, kKernels},
        // A PNG page's depth: the directory's word, or the PNG's own when asked.
        AdditionCase{"PngPageDepthFromTheEntry", [] { return PngPageIcon(500, 6, 2); }, 0, SUCCESS, FMT_ICO_PNG,
                     500, ORDER_BGR, 0, 0, 0, 0, "Deflate"},
        AdditionCase{"PngPageDepthFromThePng", [] { return PngPageIcon(500, 6, 2); }, OPT_ADD_ICON_PAGES, SUCCESS,
                     FMT_ICO_PNG, 24, ORDER_BGR, 0, 0, 0, 0, "Deflate"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
