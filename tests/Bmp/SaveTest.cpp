// The save driver: the format, depth and size table, the routing of icon requests, the Flags
// bits, the row order, the checks of what the preparation made, the RLE tail and size fix-ups,
// the AND mask, FinishCallback on every path, leak-freedom under failure injection of every
// kernel call and callback, and save-then-load round trips through the exports.
#include "Bmp/Drivers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Codes.h"
#include "Display.h"
#include "Exports.h"
#include "Filter.h"
#include "FilterCalls.h"
#include "Records.h"
#include "Requests.h"
#include "SaveCallbacks.h"
#include "base/WinApi.h"
#include "support/InjectedCallbacks.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

namespace sr = rec::save_request;
namespace bm = rec::bitmap;
using Bytes = std::vector<std::uint8_t>;
using testsupport::TempFile;

std::uint32_t U32(const Bytes& b, std::size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}

std::int32_t Stride(std::int32_t bits, std::int32_t w) { return (bits * w + 31) / 32 * 4; }

// A kernel bitmap with patterned rows (and, at 8 bits or fewer, a patterned palette).
std::unique_ptr<host::Bitmap> MakeSource(std::int32_t w, std::int32_t h, std::int32_t bits,
                                         std::int32_t view = VIEW_BOTTOM_UP, bool is565 = false,
                                         std::uint8_t seed = 1) {
  auto b = std::make_unique<host::Bitmap>();
  EXPECT_EQ(b->Create(w, h, bits), SUCCESS);
  rec::Set<bm::ViewPerspective>(b->get(), view);
  if (is565) rec::Set<bm::Order>(b->get(), ORDER_565);
  Bytes row(static_cast<std::size_t>(Stride(bits, w)));
  for (std::int32_t r = 0; r < h; ++r) {
    for (std::size_t i = 0; i < row.size(); ++i)
      row[i] = static_cast<std::uint8_t>(seed + r * 13 + (i / 3) * 7 + ((i % 3) ? 0 : 100));
    PutBitmapRow(b->get(), row.data(), r, static_cast<std::int32_t>(row.size()));
  }
  if (bits <= 8) {
    Bytes pal(4 * 256);
    for (std::size_t i = 0; i < 256; ++i) {
      pal[4 * i] = static_cast<std::uint8_t>(i * 3 + seed);
      pal[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
      pal[4 * i + 2] = static_cast<std::uint8_t>(i * 11);
    }
    SetBitmapPalette(b->get(), pal.data(), 1 << bits);
  }
  return b;
}

// Wraps the host's callbacks: counts them, records the rows asked for, and can answer failures
// or spoil what the preparation made.
struct Probe {
  int prepares = 0;
  int finishes = 0;
  bool sameSlots = true;
  std::vector<std::int32_t> rows;
  std::int32_t prepareAnswer = SUCCESS;  // below 1: answered without preparing anything
  std::int32_t failFetchAt = -1;         // position in the row sequence
  std::int32_t fetchAnswer = -1234;
  std::uint32_t flagsAtPrepare = 0;
  int hide = -1;  // 0 converted, 1 row buffer, 2 palette block: stored as null
  void* hidden = nullptr;
  std::function<void(void*)> tamper;
  void* slots[3] = {};
  void* rowBuffer = nullptr;           // what the preparation stored in the row-buffer slot
  std::vector<const void*> buffers;    // the buffer each fetch was handed
};

std::int32_t ProbePrepare(void* source, void** converted, std::int32_t bits, std::uint32_t* flags,
                          void** row, std::int32_t one, void* cd, void* cd2, void** palette) {
  Probe& p = *static_cast<Probe*>(cd);
  ++p.prepares;
  p.flagsAtPrepare = *flags;
  p.slots[0] = converted;
  p.slots[1] = row;
  p.slots[2] = palette;
  if (p.prepareAnswer < 1) return p.prepareAnswer;
  const std::int32_t r = testsupport::InjectedPrepare(source, converted, bits, flags, row, one, cd, cd2, palette);
  if (r >= 1 && p.tamper) p.tamper(*converted);
  if (r >= 1) p.rowBuffer = *row;
  void** all[3] = {converted, row, palette};
  if (r >= 1 && p.hide >= 0) p.hidden = std::exchange(*all[p.hide], nullptr);
  return r;
}

std::int32_t ProbeFetch(void* source, void* converted, void* row, std::int32_t index, std::int32_t one,
                        std::uint32_t flags, void* cd, void* cd2, void* palette) {
  Probe& p = *static_cast<Probe*>(cd);
  p.rows.push_back(index);
  p.buffers.push_back(row);
  if (static_cast<std::int32_t>(p.rows.size()) - 1 == p.failFetchAt) return p.fetchAnswer;
  return testsupport::InjectedFetch(source, converted, row, index, one, flags, cd, cd2, palette);
}

// FinishCallback receives no callback data; the probe of the save running is found here.
Probe* g_probe = nullptr;

std::int32_t ProbeFinish(void* source, void** converted, std::uint32_t* flags, void** row, void** palette) {
  Probe& p = *g_probe;
  ++p.finishes;
  p.sameSlots = p.slots[0] == converted && p.slots[1] == row && p.slots[2] == palette;
  void** all[3] = {converted, row, palette};
  if (p.hide >= 0 && p.hidden) *all[p.hide] = std::exchange(p.hidden, nullptr);
  return testsupport::InjectedFinish(source, converted, flags, row, palette);
}

struct SaveCall {
  std::int32_t format = FMT_BMP;
  std::int32_t bits = 8;
  std::int32_t page = 1;
  std::uint32_t optionFlags = 0;
  std::uint32_t flags = 0;
  bool nullOptions = false;
  bool nullName = false;
  bool nullPrepare = false, nullFinish = false, nullFetch = false;
};

struct SaveOutcome {
  std::int32_t result = 0;
  std::int32_t format = 0;
  std::uint32_t flags = 0;
};

SaveOutcome Save(const TempFile& file, void* source, const SaveCall& c, Probe& probe) {
  g_probe = &probe;
  host::SaveSettings s;
  s.format = c.format;
  s.bitsPerPixel = c.bits;
  s.flags = c.flags;
  s.callerData = &probe;
  s.page = c.page;
  s.optionFlags = c.optionFlags;
  s.prepare = c.nullPrepare ? nullptr : &ProbePrepare;
  s.finish = c.nullFinish ? nullptr : &ProbeFinish;
  s.fetchRow = c.nullFetch ? nullptr : &ProbeFetch;
  host::SaveRequest req(file.Path16(), source, s);
  if (c.nullOptions) rec::Set<sr::Options>(req.get(), nullptr);
  if (c.nullName) rec::Set<sr::FileName>(req.get(), nullptr);
  SaveOutcome o;
  o.result = bmp::SaveImage(req.get());
  o.format = rec::Get<sr::Format>(req.get());
  o.flags = rec::Get<sr::Flags>(req.get());
  EXPECT_EQ(probe.finishes, probe.prepares) << "FinishCallback once after every PrepareCallback";
  EXPECT_TRUE(probe.sameSlots);
  return o;
}

bool Exists(const TempFile& f) { return std::filesystem::exists(f.Path()); }

// ---------------------------------------------------------------------------------------------
// The format, depth and size table. The source is a bare record: nothing before PrepareCallback
// reads more than its fields, and an accepted request shows as PrepareCallback's answer.

constexpr std::int32_t kReachedPrepare = -777;

struct ValidationCase {
  std::string name;
  std::int32_t format, bits, width, height;
  std::int32_t result;       // kReachedPrepare: accepted
  std::int32_t formatAfter;  // the request's Format afterwards
};

class SaveValidation : public testsupport::KernelCheck, public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(SaveValidation, AnswersTheTable) {
  const ValidationCase& c = GetParam();
  std::array<std::uint8_t, bm::kSize> source{};
  rec::Set<bm::Width>(source.data(), c.width);
  rec::Set<bm::Height>(source.data(), c.height);
  rec::Set<bm::ViewPerspective>(source.data(), VIEW_BOTTOM_UP);
  auto file = TempFile::Unused(".out");
  Probe probe;
  probe.prepareAnswer = kReachedPrepare;
  SaveCall call;
  call.format = c.format;
  call.bits = c.bits;
  const SaveOutcome o = Save(file, source.data(), call, probe);
  EXPECT_EQ(o.result, c.result);
  EXPECT_EQ(o.format, c.formatAfter);
  EXPECT_EQ(probe.prepares, c.result == kReachedPrepare ? 1 : 0);
  EXPECT_FALSE(Exists(file));
}

const ValidationCase kValidation[] = {
    {"Ico255Square", FMT_ICO, 8, 255, 255, kReachedPrepare, FMT_ICO},
    {"Ico256Wide", FMT_ICO, 8, 256, 255, ERR_TOO_LARGE, FMT_ICO},
    {"Ico256High", FMT_ICO, 8, 255, 256, ERR_TOO_LARGE, FMT_ICO},
    {"IcoDepthBeforeSize", FMT_ICO, 16, 999, 999, ERR_BAD_BPP, FMT_ICO},
    {"Ico32Bit", FMT_ICO, 32, 16, 16, ERR_BAD_BPP, FMT_ICO},
    {"Cur32Bit", FMT_CUR, 32, 16, 16, ERR_BAD_BPP, FMT_CUR},
    {"Cur24Bit", FMT_CUR, 24, 16, 16, kReachedPrepare, FMT_CUR},
    {"IcoPng257Wide", FMT_ICO_PNG, 32, 257, 16, ERR_TOO_LARGE, FMT_ICO_PNG},
    {"IcoPng16Bit", FMT_ICO_PNG, 16, 16, 16, ERR_BAD_BPP, FMT_ICO_PNG},
    // Reaches the PNG writer, which needs the kernel's encoder; this request has none.
    {"IcoPng256GoesToThePngWriter", FMT_ICO_PNG, 32, 256, 256, ERR_BAD_PARAM, FMT_ICO_PNG},
    {"Raw", FMT_RAW, 8, 4, 4, ERR_SAVE_UNSUPPORTED, FMT_RAW},
    {"RawRle4AnyDepth", FMT_RAW_RLE4, 2, 4, 4, ERR_SAVE_UNSUPPORTED, FMT_RAW_RLE4},
    {"RawRle8", FMT_RAW_RLE8, 8, 4, 4, ERR_SAVE_UNSUPPORTED, FMT_RAW_RLE8},
    {"RawBitfields", FMT_RAW_BITFIELDS, 16, 4, 4, ERR_SAVE_UNSUPPORTED, FMT_RAW_BITFIELDS},
    {"Bmp16", FMT_BMP, 16, 4, 4, kReachedPrepare, FMT_BMP},
    {"Bmp32", FMT_BMP, 32, 4, 4, kReachedPrepare, FMT_BMP},
    {"Bmp2Bit", FMT_BMP, 2, 4, 4, ERR_BAD_BPP, FMT_BMP},
    {"Bmp0Bit", FMT_BMP, 0, 4, 4, ERR_BAD_BPP, FMT_BMP},
    {"Bmp64Bit", FMT_BMP, 64, 4, 4, ERR_BAD_BPP, FMT_BMP},
    {"BmpNegativeDepth", FMT_BMP, -8, 4, 4, ERR_BAD_BPP, FMT_BMP},
    {"Os2_16", FMT_OS2, 16, 4, 4, ERR_BAD_BPP, FMT_OS2},
    {"Os2Core32", FMT_OS2_CORE, 32, 4, 4, ERR_BAD_BPP, FMT_OS2_CORE},
    {"Rle16", FMT_BMP_RLE, 16, 4, 4, ERR_BAD_BPP, FMT_BMP_RLE},
    {"Rle24BecomesBmp", FMT_BMP_RLE, 24, 4, 4, kReachedPrepare, FMT_BMP},
    {"Rle1BecomesBmp", FMT_BMP_RLE, 1, 4, 4, kReachedPrepare, FMT_BMP},
    {"Rle8StaysRle", FMT_BMP_RLE, 8, 4, 4, kReachedPrepare, FMT_BMP_RLE},
    {"Rle4StaysRle", FMT_BMP_RLE, 4, 4, 4, kReachedPrepare, FMT_BMP_RLE},
    {"UnknownCodeIsOs2", 1234, 24, 4, 4, kReachedPrepare, 1234},
    {"UnknownCode32", 1234, 32, 4, 4, ERR_BAD_BPP, 1234},
    {"NegativeWidth", FMT_BMP, 8, -1, 4, ERR_BAD_PARAM, FMT_BMP},
    {"NegativeHeight", FMT_ICO, 8, 4, -1, ERR_BAD_PARAM, FMT_ICO},
    {"CoreWidthAbove65535", FMT_OS2_CORE, 1, 65536, 1, ERR_TOO_LARGE, FMT_OS2_CORE},
    {"CoreHeightAbove65535", FMT_OS2_CORE, 1, 1, 65536, ERR_TOO_LARGE, FMT_OS2_CORE},
    {"Core65535", FMT_OS2_CORE, 1, 65535, 65535, kReachedPrepare, FMT_OS2_CORE},
    {"BmpAbove4GiB", FMT_BMP, 32, 32768, 32768, ERR_TOO_LARGE, FMT_BMP},
    {"BmpJustBelow4GiB", FMT_BMP, 32, 32768, 32767, kReachedPrepare, FMT_BMP},
    {"Os2LargestDimensions", FMT_OS2, 24, 0x7FFFFFFF, 0x7FFFFFFF, ERR_TOO_LARGE, FMT_OS2},
    // RLE streams may grow past the uncompressed size: the fields must hold the worst case.
    {"Rle8WorstCaseAbove4GiB", FMT_BMP_RLE, 8, 65536, 32768, ERR_TOO_LARGE, FMT_BMP_RLE},
    {"Rle8WorstCaseFits", FMT_BMP_RLE, 8, 65536, 32000, kReachedPrepare, FMT_BMP_RLE},
};

INSTANTIATE_TEST_SUITE_P(Table, SaveValidation, ::testing::ValuesIn(kValidation),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Requests the driver cannot serve, and what PrepareCallback made when it cannot be written.

class SaveDriver : public testsupport::KernelCheck {};

TEST_F(SaveDriver, NullPartsAreRefusedBeforeAnythingIsMade) {
  auto source = MakeSource(4, 4, 8);
  struct Case {
    const char* name;
    SaveCall call;
  };
  SaveCall icoNoOptions;
  icoNoOptions.format = FMT_ICO;
  icoNoOptions.nullOptions = true;
  SaveCall noName, noPrepare, noFinish, noFetch;
  noName.nullName = true;
  noPrepare.nullPrepare = true;
  noFinish.nullFinish = true;
  noFetch.nullFetch = true;
  for (const Case& c : {Case{"icon without options", icoNoOptions}, Case{"no file name", noName},
                        Case{"no PrepareCallback", noPrepare}, Case{"no FinishCallback", noFinish},
                        Case{"no FetchRowCallback", noFetch}}) {
    auto file = TempFile::Unused(".out");
    Probe probe;
    EXPECT_EQ(Save(file, source->get(), c.call, probe).result, ERR_BAD_PARAM) << c.name;
    EXPECT_EQ(probe.prepares, 0) << c.name;
    EXPECT_FALSE(Exists(file)) << c.name;
  }
  // A bitmap file needs no options.
  auto file = TempFile::Unused(".bmp");
  Probe probe;
  SaveCall bmpNoOptions;
  bmpNoOptions.nullOptions = true;
  EXPECT_EQ(Save(file, source->get(), bmpNoOptions, probe).result, SUCCESS);
  // A null source.
  Probe none;
  EXPECT_EQ(Save(file, nullptr, SaveCall{}, none).result, ERR_BAD_PARAM);
}

TEST_F(SaveDriver, PreparationsThatCannotBeWrittenAreRefusedBeforeTheFileIsOpened) {
  auto source = MakeSource(9, 4, 24);
  struct Case {
    const char* name;
    std::int32_t format, bits;
    int hide;
    std::function<void(void*)> tamper;
  };
  const Case cases[] = {
      {"null converted bitmap", FMT_BMP, 24, 0, nullptr},
      {"null row buffer", FMT_BMP, 24, 1, nullptr},
      {"null palette block at 8 bits", FMT_BMP, 8, 2, nullptr},
      {"wider converted bitmap", FMT_BMP, 24, -1, [](void* c) { rec::Set<bm::Width>(c, 10); }},
      {"narrower converted bitmap", FMT_BMP_RLE, 8, -1, [](void* c) { rec::Set<bm::Width>(c, 8); }},
      {"shorter converted bitmap", FMT_BMP, 24, -1, [](void* c) { rec::Set<bm::Height>(c, 3); }},
      {"BytesPerLine below the stride", FMT_BMP, 24, -1, [](void* c) { rec::Set<bm::BytesPerLine>(c, 27); }},
      {"negative BytesPerLine", FMT_ICO, 4, -1, [](void* c) { rec::Set<bm::BytesPerLine>(c, -4); }},
      {"RLE row beyond the row buffer", FMT_BMP_RLE, 8, -1, [](void* c) { rec::Set<bm::BytesPerLine>(c, 8); }},
  };
  for (const Case& c : cases) {
    auto file = TempFile::Unused(".out");
    Probe probe;
    probe.hide = c.hide;
    probe.tamper = c.tamper;
    SaveCall call;
    call.format = c.format;
    call.bits = c.bits;
    EXPECT_EQ(Save(file, source->get(), call, probe).result, ERR_BAD_PARAM) << c.name;
    EXPECT_EQ(probe.finishes, 1) << c.name;
    EXPECT_FALSE(Exists(file)) << c.name;
  }
}

TEST_F(SaveDriver, PrepareAnswerBelowOneIsTheResultAfterFinish) {
  auto source = MakeSource(4, 4, 8);
  for (const std::int32_t answer : {0, -1, -4242}) {
    auto file = TempFile::Unused(".out");
    Probe probe;
    probe.prepareAnswer = answer;
    EXPECT_EQ(Save(file, source->get(), SaveCall{}, probe).result, answer);
    EXPECT_EQ(probe.finishes, 1);
    EXPECT_FALSE(Exists(file));
  }
}

TEST_F(SaveDriver, FetchFailureOnTheThirdRowLeavesHeadersAndTwoRows) {
  auto source = MakeSource(5, 6, 8);
  auto file = TempFile::Unused(".bmp");
  Probe probe;
  probe.failFetchAt = 2;
  EXPECT_EQ(Save(file, source->get(), SaveCall{}, probe).result, -1234);
  EXPECT_EQ(file.Read().size(), 1078u + 2u * 8u);
  EXPECT_EQ(probe.rows.size(), 3u);
}

// Rows go out gathered in blocks of at least 64 KiB: an image of several blocks, whose rows do
// not divide a block, gives the bytes of one write per row in far fewer writes, and a fetch
// that fails part way leaves exactly the rows fetched before it.
TEST_F(SaveDriver, LargeImagesGoOutInBlocksWithTheRowsInOrder) {
  const std::int32_t w = 3001, h = 700;
  const auto stride = static_cast<std::size_t>(Stride(8, w));
  auto source = MakeSource(w, h, 8, VIEW_TOP_DOWN);
  auto file = TempFile::Unused(".bmp");
  Probe probe;
  zcDiagResetCalls();
  ASSERT_EQ(Save(file, source->get(), SaveCall{}, probe).result, SUCCESS);
  const std::int64_t writes = zcDiagCallCount(ZC_OP_FILEWRITE);
  const Bytes out = file.Read();
  const std::size_t offset = U32(out, 10);
  ASSERT_EQ(out.size(), offset + stride * h);
  Bytes row(stride);
  for (std::int32_t i = 0; i < h; ++i) {
    GetBitmapRow(source->get(), row.data(), h - 1 - i, static_cast<std::int32_t>(stride));  // bottom first
    ASSERT_TRUE(std::equal(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(offset + i * stride)))
        << "row " << i;
  }
  EXPECT_LE(writes, 3 + static_cast<std::int64_t>(stride * h / 65536) + 1) << "headers, then blocks";

  auto partial = TempFile::Unused(".bmp");
  Probe failing;
  failing.failFetchAt = 300;
  EXPECT_EQ(Save(partial, source->get(), SaveCall{}, failing).result, -1234);
  const Bytes part = partial.Read();
  ASSERT_EQ(part.size(), offset + stride * 300);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), out.begin()));
}

// An image of several blocks goes out in writes that end on the file's multiples of 512 KiB
// (the system's file cache takes such writes in whole pieces): the headers, a first write up to
// the first multiple, whole blocks, then the rest. Each write failing in turn shows where the
// one before it ended, and leaves the rows of the whole file before that.
TEST_F(SaveDriver, BlockWritesEndOnMultiplesOfTheBlock) {
  constexpr std::size_t kBlock = 512 * 1024;
  struct Case {
    const char* name;
    std::int32_t format, bits, w, h, view;
    std::uint32_t optionFlags;
  };
  const Case cases[] = {{"8-bit top-down", FMT_BMP, 8, 3001, 700, VIEW_TOP_DOWN, 0},
                        {"24-bit bottom-up, fetched into the block", FMT_BMP, 24, 1001, 900, VIEW_BOTTOM_UP,
                         OPT_ADD_FETCH_INTO},
                        {"RLE8", FMT_BMP_RLE, 8, 3001, 700, VIEW_TOP_DOWN, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MakeSource(c.w, c.h, c.bits, c.view);
    SaveCall call;
    call.format = c.format;
    call.bits = c.bits;
    call.optionFlags = c.optionFlags;
    auto whole = TempFile::Unused(".out");
    Probe probe;
    zcDiagResetCalls();
    ASSERT_EQ(Save(whole, source->get(), call, probe).result, SUCCESS);
    const std::int64_t writes = zcDiagCallCount(ZC_OP_FILEWRITE);
    const Bytes full = whole.Read();
    // Where the rows start, and where the gathered data ends (RLE: before its end code).
    const std::size_t rowsAt = U32(full, 10);
    const std::size_t dataEnd = full.size() - (c.format == FMT_BMP_RLE ? 2 : 0);
    ASSERT_GT(dataEnd - rowsAt, 3 * kBlock);
    std::size_t wholeBlocks = 0;
    for (std::int64_t n = 1; n <= writes; ++n) {
      auto part = TempFile::Unused(".out");
      Probe failing;
      zcDiagResetCalls();
      zcDiagFailNth(ZC_OP_FILEWRITE, n);
      EXPECT_EQ(Save(part, source->get(), call, failing).result, ERR_WRITE) << "write " << n;
      const Bytes got = part.Read();
      ASSERT_LE(got.size(), full.size());
      // (An RLE file's size fields are filled in at its end: the rows are compared.)
      if (got.size() > rowsAt) {
        EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(rowsAt), got.end(),
                               full.begin() + static_cast<std::ptrdiff_t>(rowsAt)))
            << "write " << n;
      }
      if (got.size() > rowsAt && got.size() < dataEnd) {
        EXPECT_EQ(got.size() % kBlock, 0u) << "write " << n << " follows one that ended at " << got.size();
        ++wholeBlocks;
      }
    }
    EXPECT_EQ(wholeBlocks, (dataEnd - 1) / kBlock - rowsAt / kBlock) << "one write per multiple passed";
  }
}

// A kernel that sets OPT_ADD_FETCH_INTO has plain rows fetched straight into the write block:
// the file is byte for byte the one the row buffer gives, for every depth, for rows that do not
// divide the block, for rows of 64 KiB and more (which still use the row buffer), and for icons,
// whose mask rows always use the row buffer. A fetch or a write that fails stops the save at the
// same point, with the same bytes in the file, as without the bit.
TEST_F(SaveDriver, RowsFetchedIntoTheBlockGiveTheSameFile) {
  struct Case {
    const char* name;
    std::int32_t format, bits, w, h, view;
  };
  const Case cases[] = {{"8-bit, rows across blocks", FMT_BMP, 8, 3001, 700, VIEW_TOP_DOWN},
                        {"24-bit bottom-up", FMT_BMP, 24, 1001, 300, VIEW_BOTTOM_UP},
                        {"32-bit", FMT_BMP, 32, 999, 200, VIEW_TOP_DOWN},
                        {"1-bit", FMT_BMP, 1, 77, 9, VIEW_TOP_DOWN},
                        {"4-bit", FMT_BMP, 4, 33, 5, VIEW_BOTTOM_UP},
                        {"16-bit", FMT_BMP, 16, 50, 7, VIEW_TOP_DOWN},
                        {"rows of 64 KiB and more", FMT_BMP, 24, 30000, 12, VIEW_TOP_DOWN},
                        {"icon", FMT_ICO, 8, 48, 48, VIEW_TOP_DOWN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = MakeSource(c.w, c.h, c.bits, c.view);
    SaveCall plain, into;
    plain.format = into.format = c.format;
    plain.bits = into.bits = c.bits;
    into.optionFlags = OPT_ADD_FETCH_INTO;
    auto expected = TempFile::Unused(".bmp"), got = TempFile::Unused(".bmp");
    Probe p0, p1;
    ASSERT_EQ(Save(expected, source->get(), plain, p0).result, SUCCESS);
    ASSERT_EQ(Save(got, source->get(), into, p1).result, SUCCESS);
    const Bytes want = expected.Read();
    EXPECT_TRUE(want == got.Read());
    EXPECT_EQ(p1.rows, p0.rows);
    for (const void* b : p0.buffers) EXPECT_EQ(b, p0.rowBuffer) << "without the bit: the row buffer";
    const auto intoBlock = std::count_if(p1.buffers.begin(), p1.buffers.end(),
                                         [&](const void* b) { return b != p1.rowBuffer; });
    if (Stride(c.bits, c.w) >= 65536)
      EXPECT_EQ(intoBlock, 0);
    else
      EXPECT_LE(c.h - intoBlock, 1 + static_cast<std::int64_t>(Stride(c.bits, c.w)) * c.h / (512 * 1024))
          << "the row buffer only for a row that finds the 512 KiB block full";

    // A fetch that fails half way, and each write in turn that fails.
    Probe f0, f1;
    f0.failFetchAt = f1.failFetchAt = c.h / 2;
    auto partial0 = TempFile::Unused(".bmp"), partial1 = TempFile::Unused(".bmp");
    EXPECT_EQ(Save(partial0, source->get(), plain, f0).result, -1234);
    EXPECT_EQ(Save(partial1, source->get(), into, f1).result, -1234);
    EXPECT_TRUE(partial0.Read() == partial1.Read());
    zcDiagResetCalls();
    Probe counted;
    ASSERT_EQ(Save(got, source->get(), into, counted).result, SUCCESS);
    const std::int64_t writes = zcDiagCallCount(ZC_OP_FILEWRITE);
    for (std::int64_t n = 1; n <= writes; ++n) {
      Probe w0, w1;
      auto short0 = TempFile::Unused(".bmp"), short1 = TempFile::Unused(".bmp");
      zcDiagResetCalls();
      zcDiagFailNth(ZC_OP_FILEWRITE, n);
      EXPECT_EQ(Save(short0, source->get(), plain, w0).result, ERR_WRITE) << "write " << n;
      zcDiagResetCalls();
      zcDiagFailNth(ZC_OP_FILEWRITE, n);
      EXPECT_EQ(Save(short1, source->get(), into, w1).result, ERR_WRITE) << "write " << n;
      EXPECT_EQ(w1.rows, w0.rows) << "write " << n;
      EXPECT_TRUE(short0.Read() == short1.Read()) << "write " << n;
    }
  }
}

TEST_F(SaveDriver, SetsTheFlagBitsBeforeAnyCallback) {
  struct Case {
    bool is565;
    std::int32_t sourceBits, bits;
    std::uint32_t flags;
  };
  for (const Case& c : {Case{true, 16, 24, SAVE_ORDER_565}, Case{true, 16, 8, SAVE_ORDER_565},
                        Case{true, 16, 16, SAVE_ORDER_565}, Case{false, 24, 24, SAVE_TRUE_COLOUR},
                        Case{false, 24, 16, SAVE_TRUE_COLOUR}, Case{false, 24, 8, 0u}}) {
    auto source = MakeSource(3, 2, c.sourceBits, VIEW_BOTTOM_UP, c.is565);
    auto file = TempFile::Unused(".bmp");
    Probe probe;
    SaveCall call;
    call.bits = c.bits;
    call.flags = 0x40;  // bits of the kernel's own stay
    const SaveOutcome o = Save(file, source->get(), call, probe);
    EXPECT_EQ(o.result, SUCCESS);
    EXPECT_EQ(o.flags, c.flags | 0x40u);
    EXPECT_EQ(probe.flagsAtPrepare, c.flags | 0x40u);
  }
}

TEST_F(SaveDriver, AsksForTheBottomRowFirst) {
  for (const std::int32_t view : {VIEW_BOTTOM_UP, VIEW_TOP_DOWN}) {
    auto source = MakeSource(3, 4, 24, view);
    auto file = TempFile::Unused(".bmp");
    Probe probe;
    SaveCall call;
    call.bits = 24;
    ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS);
    const std::vector<std::int32_t> expected =
        view == VIEW_BOTTOM_UP ? std::vector<std::int32_t>{0, 1, 2, 3} : std::vector<std::int32_t>{3, 2, 1, 0};
    EXPECT_EQ(probe.rows, expected);
    // The rows in the file are the converted rows in that order.
    const Bytes bytes = file.Read();
    ASSERT_EQ(bytes.size(), 54u + 4u * 12u);
    Bytes row(12);
    for (int i = 0; i < 4; ++i) {
      GetBitmapRow(source->get(), row.data(), expected[i], 9);
      EXPECT_TRUE(std::equal(row.begin(), row.begin() + 9, bytes.begin() + 54 + 12 * i)) << "row " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Icon routing. Page editing is not built yet: an edit of an existing file fails and leaves it
// as it was, while a missing file gets a fresh one-image file.

TEST_F(SaveDriver, IconRequestsRouteByTheirOptions) {
  auto source = MakeSource(16, 16, 8);
  const Bytes existing{0, 0, 1, 0, 1, 0, 9, 9, 9};
  struct Case {
    const char* name;
    std::int32_t format, bits, page;
    std::uint32_t optionFlags;
    bool fileExists;
    std::int32_t result;
    bool freshIcon;
  };
  for (const Case& c : {
           Case{"page 1 rewrites", FMT_ICO, 8, 1, 0, true, SUCCESS, true},
           Case{"page 3 without a file", FMT_ICO, 8, 3, 0, false, SUCCESS, true},
           Case{"insert without a file", FMT_CUR, 4, 1, OPT_INSERT_PAGE, false, SUCCESS, true},
           Case{"replace into an empty file", FMT_ICO, 8, 1, OPT_REPLACE_PAGE, true, SUCCESS, true},
           // A directory whose table runs past the end of the file is no icon to edit: it is
           // refused and left as it was.
           Case{"insert into a broken directory", FMT_ICO, 8, 1, OPT_INSERT_PAGE, true, ERR_FORMAT, false},
           Case{"page 2 of a broken directory", FMT_CUR, 8, 2, 0, true, ERR_FORMAT, false},
           // A PNG page needs the kernel's encoder; this request has none.
           Case{"PNG icon without an encoder", FMT_ICO_PNG, 32, 1, OPT_INSERT_PAGE, false, ERR_BAD_PARAM, false},
       }) {
    auto file = TempFile::Unused(".ico");
    const bool empty = c.optionFlags == OPT_REPLACE_PAGE;
    if (c.fileExists) file.Write(empty ? Bytes{} : existing);
    Probe probe;
    SaveCall call;
    call.format = c.format;
    call.bits = c.bits;
    call.page = c.page;
    call.optionFlags = c.optionFlags;
    EXPECT_EQ(Save(file, source->get(), call, probe).result, c.result) << c.name;
    const Bytes bytes = file.Read();
    if (c.freshIcon) {
      ASSERT_GE(bytes.size(), 22u) << c.name;
      EXPECT_EQ(bytes[2], c.format == FMT_CUR ? 2 : 1) << c.name;
      EXPECT_EQ(bytes[4], 1) << c.name;
      EXPECT_EQ(bytes.size(), 22u + U32(bytes, 14)) << c.name;
    } else {
      EXPECT_EQ(probe.prepares, 0) << c.name;
      EXPECT_EQ(bytes, c.fileExists ? existing : Bytes{}) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The RLE tail: the end-of-bitmap code, then bfSize and biSizeImage from the real length.

TEST_F(SaveDriver, RleSizesMatchTheFileWritten) {
  for (const std::int32_t bits : {8, 4}) {
    // Realistic content: long runs, short literals, an odd width.
    auto source = MakeSource(301, 7, bits);
    Bytes row(static_cast<std::size_t>(Stride(bits, 301)));
    for (std::int32_t r = 0; r < 7; ++r) {
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i < 200 ? r : i * 5);
      PutBitmapRow(source->get(), row.data(), r, static_cast<std::int32_t>(row.size()));
    }
    auto file = TempFile::Unused(".bmp");
    Probe probe;
    SaveCall call;
    call.format = FMT_BMP_RLE;
    call.bits = bits;
    ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS);
    const Bytes bytes = file.Read();
    const std::size_t offBits = bits == 8 ? 1078 : 118;
    ASSERT_GT(bytes.size(), offBits + 4);
    EXPECT_EQ(U32(bytes, 2), bytes.size());
    EXPECT_EQ(U32(bytes, 10), offBits);
    EXPECT_EQ(U32(bytes, 34), bytes.size() - offBits);
    EXPECT_EQ(U32(bytes, 30), bits == 8 ? 1u : 2u);
    const Bytes tail(bytes.end() - 4, bytes.end());
    EXPECT_EQ(tail, (Bytes{0, 0, 0, 1}));  // the last row's end of line, the end of bitmap
  }
}

TEST_F(SaveDriver, RleFixUpsThatFailAreReported) {
  auto source = MakeSource(8, 2, 8);
  for (const int op : {ZC_OP_FILEWRITE, ZC_OP_FILESEEK}) {
    auto file = TempFile::Unused(".bmp");
    Probe probe;
    SaveCall call;
    call.format = FMT_BMP_RLE;
    zcDiagResetCalls();
    ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS);
    const std::int64_t calls = zcDiagCallCount(op);
    // The last calls of each kind are the fix-ups: current position, bfSize, biSizeImage.
    for (std::int64_t n = calls; n > calls - (op == ZC_OP_FILEWRITE ? 2 : 3); --n) {
      Probe again;
      zcDiagResetCalls();
      zcDiagFailNth(op, n);
      EXPECT_EQ(Save(file, source->get(), call, again).result, op == ZC_OP_FILEWRITE ? ERR_WRITE : ERR_SEEK)
          << "call " << n;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The AND mask, with and without MaskFromBitmap.

std::uint8_t MaskPattern(std::int32_t row, std::int32_t b) { return static_cast<std::uint8_t>(row * 37 + b * 5 + 1); }
int g_fakeMasks = 0;

std::int32_t FakeMaskFromBitmap(void* source, void* mask, std::uint32_t size) {
  ++g_fakeMasks;
  const std::int32_t w = rec::Get<bm::Width>(source), h = rec::Get<bm::Height>(source);
  if (InitBitmap(mask, size, w, h, 1) != SUCCESS) return ERR_NOMEM;
  if (AllocateBitmap(mask, 1) != SUCCESS) {
    FreeBitmap(mask);
    return ERR_NOMEM;
  }
  rec::Set<bm::ViewPerspective>(mask, rec::Get<bm::ViewPerspective>(source));
  const std::int32_t stride = rec::Get<bm::BytesPerLine>(mask);
  Bytes row(static_cast<std::size_t>(stride));
  for (std::int32_t r = 0; r < h; ++r) {
    for (std::int32_t b = 0; b < stride; ++b) row[b] = MaskPattern(r, b);
    PutBitmapRow(mask, row.data(), r, stride);
  }
  return SUCCESS;
}
std::int32_t FakeApplyMask(void*, std::int32_t, void*, std::int32_t) { return SUCCESS; }

class SaveMask : public testsupport::KernelCheck {
 protected:
  void SetUp() override {
    void* table[bmp::kDisplaySlots] = {};
    BindDisplay(table);
    savedApply_ = table[bmp::kApplyMaskSlot];
    savedMask_ = table[bmp::kMaskFromBitmapSlot];
    KernelCheck::SetUp();
  }
  void TearDown() override {
    KernelCheck::TearDown();
#if defined(_WIN32)
    if (display_) FreeLibrary(display_);
#endif
    if (savedApply_ && savedMask_) {
      zcRegisterDisplay(savedApply_, savedMask_);
    } else {
      zcUnregisterDisplay();
    }
  }
  // The fake display functions for one test.
  void RegisterFakes() {
#if defined(_WIN32)
    // Once loaded, the display library stays mapped on Linux (its C++ unique symbols keep it),
    // so a save's load of it does not run its registration again over the fakes. FreeLibrary
    // does unmap it on Windows: hold it for the test, as a host does (the reference is taken
    // before the kernel check's snapshot and dropped after its comparison).
    if (!display_) {
      const std::u16string display = testsupport::Utf16(std::string(BMPF_BIN_DIR) + "/ZELVIEW.DLL");
      display_ = LoadLibraryW(display.c_str());
      before_.libraryRefs += display_ ? 1 : 0;
    }
#endif
    zcRegisterDisplay(reinterpret_cast<void*>(&FakeApplyMask), reinterpret_cast<void*>(&FakeMaskFromBitmap));
  }
  void* savedApply_ = nullptr;
  void* savedMask_ = nullptr;
#if defined(_WIN32)
  HMODULE display_ = nullptr;
#endif
};

TEST_F(SaveMask, WithoutMaskFromBitmapEveryPixelIsOpaque) {
  zcUnregisterDisplay();
  zcDiagFailNth(ZC_OP_LOADLIBRARY, 1);
  auto source = MakeSource(40, 3, 4);
  auto file = TempFile::Unused(".ico");
  Probe probe;
  SaveCall call;
  call.format = FMT_ICO;
  call.bits = 4;
  ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS);
  const Bytes bytes = file.Read();
  const std::size_t colour = 22 + 40 + 64 + 3 * 20;
  ASSERT_EQ(bytes.size(), colour + 3 * 8);
  // 40 pixels are the first 5 bytes of each 8-byte mask row: all clear, all opaque.
  for (std::size_t i = colour; i < bytes.size(); ++i)
    if ((i - colour) % 8 < 5) {
      EXPECT_EQ(bytes[i], 0) << i;
    }
}

TEST_F(SaveMask, MaskFromBitmapReachesTheFileInvertedInRowOrder) {
  RegisterFakes();
  for (const std::int32_t view : {VIEW_BOTTOM_UP, VIEW_TOP_DOWN}) {
    g_fakeMasks = 0;
    auto source = MakeSource(33, 4, 1, view);
    auto file = TempFile::Unused(".cur");
    Probe probe;
    SaveCall call;
    call.format = FMT_CUR;
    call.bits = 1;
    ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS);
    EXPECT_EQ(g_fakeMasks, 1);
    const Bytes bytes = file.Read();
    const std::size_t mask = 22 + 40 + 8 + 4 * 8;
    ASSERT_EQ(bytes.size(), mask + 4 * 8);
    for (std::int32_t i = 0; i < 4; ++i) {
      const std::int32_t r = view == VIEW_BOTTOM_UP ? i : 3 - i;
      // Every byte of the mask row goes out inverted, its padding included.
      for (std::int32_t b = 0; b < 8; ++b)
        EXPECT_EQ(bytes[mask + 8 * i + b], static_cast<std::uint8_t>(~MaskPattern(r, b))) << i << " " << b;
    }
  }
}

// The display library's own MaskFromBitmap: a 32-bit source's alpha reaches the AND mask.
TEST_F(SaveMask, AlphaOfTheSourceBecomesTheAndMask) {
  zcUnregisterDisplay();  // the save loads the display library itself
  auto source = MakeSource(9, 2, 32);
  Bytes row(36);
  for (std::int32_t r = 0; r < 2; ++r) {
    for (int x = 0; x < 9; ++x) {
      row[4 * x] = static_cast<std::uint8_t>(x * 20);
      row[4 * x + 3] = (x + r) % 3 == 0 ? 0 : 255;  // every third pixel transparent
    }
    PutBitmapRow(source->get(), row.data(), r, 36);
  }
  auto file = TempFile::Unused(".ico");
  Probe probe;
  SaveCall call;
  call.format = FMT_ICO;
  call.bits = 24;
  ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS);
  const Bytes bytes = file.Read();
  const std::size_t mask = 22 + 40 + 2 * 28;
  ASSERT_EQ(bytes.size(), mask + 2 * 4);
  for (std::int32_t r = 0; r < 2; ++r) {
    for (int x = 0; x < 9; ++x) {
      const bool transparent = ((bytes[mask + 4 * r + x / 8] >> (7 - x % 8)) & 1) != 0;
      EXPECT_EQ(transparent, (x + r) % 3 == 0) << "row " << r << " pixel " << x;
    }
  }
}

// Only icons and cursors write an AND mask, so only they build the mask bitmap; without it
// they fail before the file is opened.
TEST_F(SaveMask, OnlyIconsAndCursorsBuildTheMaskAndFailWithoutIt) {
  zcRegisterDisplay(reinterpret_cast<void*>(&FakeApplyMask), reinterpret_cast<void*>(&FakeMaskFromBitmap));
  auto source = MakeSource(8, 8, 8);
  for (const std::int32_t format : {FMT_BMP, FMT_BMP_RLE, FMT_OS2, FMT_OS2_CORE}) {
    g_fakeMasks = 0;
    auto file = TempFile::Unused(".bmp");
    Probe probe;
    SaveCall call;
    call.format = format;
    ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS) << format;
    EXPECT_EQ(g_fakeMasks, 0) << format;
  }
  for (const std::int32_t format : {FMT_ICO, FMT_CUR}) {
    SaveCall call;
    call.format = format;
    g_fakeMasks = 0;
    auto file = TempFile::Unused(".ico");
    Probe probe;
    ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS) << format;
    EXPECT_EQ(g_fakeMasks, 1) << format;
    // The mask record's allocation is the first MemAlloc after the preparation's three.
    auto fresh = TempFile::Unused(".ico");
    Probe failing;
    zcDiagResetCalls();
    zcDiagFailNth(ZC_OP_MEMALLOC, 4);
    EXPECT_EQ(Save(fresh, source->get(), call, failing).result, ERR_NOMEM) << format;
    zcDiagFailNth(-1, 0);
    EXPECT_FALSE(Exists(fresh)) << format;
  }
}

// ---------------------------------------------------------------------------------------------
// Failure injection: every counted kernel call and callback of a save fails in turn. Each save
// then fails (or, where the failure is one the driver may ignore, succeeds) and leaves nothing
// outstanding, with FinishCallback called once after PrepareCallback.

struct InjectCase {
  std::string name;
  std::int32_t format, bits, sourceBits;
};

class SaveInjection : public testsupport::KernelCheck, public ::testing::WithParamInterface<InjectCase> {};

TEST_P(SaveInjection, EveryFailureIsCleanedUp) {
  const InjectCase& c = GetParam();
  auto source = MakeSource(21, 5, c.sourceBits, VIEW_TOP_DOWN);
  auto file = TempFile::Unused(".out");
  SaveCall call;
  call.format = c.format;
  call.bits = c.bits;
  const ZcDiagCounts before = testsupport::Counts();
  for (int op = 0; op < ZC_OP_COUNT; ++op) {
    Probe clean;
    zcDiagResetCalls();
    ASSERT_EQ(Save(file, source->get(), call, clean).result, SUCCESS);
    const std::int64_t calls = zcDiagCallCount(op);
    for (std::int64_t n = 1; n <= calls; ++n) {
      Probe probe;
      zcDiagResetCalls();
      zcDiagFailNth(op, n);
      const std::int32_t result = Save(file, source->get(), call, probe).result;
      zcDiagFailNth(-1, 0);
      // Tolerated: no display library (a plain mask), and FinishCallback's own answer.
      const bool tolerated = op == ZC_OP_LOADLIBRARY || (op == ZC_OP_CALLBACK && n == calls);
      if (!tolerated) {
        EXPECT_NE(result, SUCCESS) << "op " << op << " call " << n << " of " << calls;
      }
      EXPECT_LE(probe.prepares, 1);
      EXPECT_NOTHING_OUTSTANDING(before);
    }
  }
}

const InjectCase kInject[] = {
    {"Bmp8Quantized", FMT_BMP, 8, 24},    {"Bmp16", FMT_BMP, 16, 16},
    {"Bmp32", FMT_BMP, 32, 32},           {"Rle8", FMT_BMP_RLE, 8, 8},
    {"Rle4", FMT_BMP_RLE, 4, 8},          {"Os2Core4", FMT_OS2_CORE, 4, 4},
    {"Os2Info2_24", FMT_OS2, 24, 8},      {"Icon4", FMT_ICO, 4, 32},
    {"Cursor1", FMT_CUR, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Formats, SaveInjection, ::testing::ValuesIn(kInject),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// Save, then load through the exports: the same pixels (and palette) for every format and depth
// the table accepts, where the depth holds the source.

struct TripCase {
  std::string name;
  std::int32_t format, bits;
  bool is565;
  std::int32_t width, height, view;
  std::uint32_t optionFlags = 0;
};

class SaveRoundTrip : public testsupport::KernelCheck, public ::testing::WithParamInterface<TripCase> {};

TEST_P(SaveRoundTrip, LoadGivesTheSourcePixels) {
  const TripCase& c = GetParam();
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  auto source = MakeSource(c.width, c.height, c.bits, c.view, c.is565, 7);
  if (c.format == FMT_BMP_RLE) {
    // Long runs as well as literals.
    Bytes row(static_cast<std::size_t>(Stride(c.bits, c.width)));
    for (std::int32_t r = 0; r < c.height; r += 2) {
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i < row.size() / 2 ? r : i);
      PutBitmapRow(source->get(), row.data(), r, static_cast<std::int32_t>(row.size()));
    }
  }
  auto file = TempFile::Unused(".out");
  host::SaveSettings s;
  s.format = c.format;
  s.bitsPerPixel = c.bits;
  s.prepare = &testsupport::InjectedPrepare;
  s.finish = &testsupport::InjectedFinish;
  s.fetchRow = &testsupport::InjectedFetch;
  s.optionFlags = c.optionFlags;
  host::SaveRequest req(file.Path16(), source->get(), s);
  ASSERT_EQ(filter->Save(req.get()), SUCCESS);

  host::LoadedPage page;
  ASSERT_EQ(host::LoadPage(*filter, file.Path(), 1, nullptr, &page), SUCCESS);
  host::Bitmap& loaded = *page.bitmap;
  ASSERT_EQ(loaded.Width(), c.width);
  ASSERT_EQ(loaded.Height(), c.height);
  ASSERT_EQ(loaded.Bits(), c.bits);
  const std::size_t whole = static_cast<std::size_t>(c.bits * c.width / 8);
  const int restBits = (c.bits * c.width) % 8;
  Bytes want(static_cast<std::size_t>(Stride(c.bits, c.width))), got(want.size());
  for (std::int32_t y = 0; y < c.height; ++y) {
    // The loaded bitmap holds its rows top first.
    const std::int32_t sourceRow = c.view == VIEW_BOTTOM_UP ? c.height - 1 - y : y;
    GetBitmapRow(source->get(), want.data(), sourceRow, static_cast<std::int32_t>(want.size()));
    GetBitmapRow(loaded.get(), got.data(), y, static_cast<std::int32_t>(got.size()));
    ASSERT_TRUE(std::equal(want.begin(), want.begin() + whole, got.begin())) << "row " << y;
    if (restBits) {
      const std::uint8_t keep = static_cast<std::uint8_t>(0xFF00u >> restBits);
      ASSERT_EQ(want[whole] & keep, got[whole] & keep) << "row " << y;
    }
  }
  if (c.bits <= 8) {
    const std::uint8_t* a = rec::Get<bm::Palette>(source->get());
    const std::uint8_t* b = rec::Get<bm::Palette>(loaded.get());
    for (int e = 0; e < (1 << c.bits); ++e)
      for (int k = 0; k < 3; ++k) ASSERT_EQ(a[4 * e + k], b[4 * e + k]) << "entry " << e;
  }
}

std::vector<TripCase> TripCases() {
  std::vector<TripCase> out;
  const struct {
    const char* name;
    std::int32_t format;
    std::vector<std::int32_t> depths;
  } formats[] = {
      {"Bmp", FMT_BMP, {1, 4, 8, 16, 24, 32}}, {"Rle", FMT_BMP_RLE, {4, 8}},
      {"Os2", FMT_OS2, {1, 4, 8, 24}},         {"Os2Core", FMT_OS2_CORE, {1, 4, 8, 24}},
      {"Ico", FMT_ICO, {1, 4, 8, 24}},         {"Cur", FMT_CUR, {1, 4, 8, 24}},
  };
  for (const auto& f : formats) {
    for (const std::int32_t d : f.depths) {
      out.push_back({std::string(f.name) + std::to_string(d), f.format, d, false, 37, 5, VIEW_BOTTOM_UP});
      out.push_back({std::string(f.name) + std::to_string(d) + "TopDown", f.format, d, false, 19, 4, VIEW_TOP_DOWN});
    }
  }
  out.push_back({"Bmp16As565", FMT_BMP, 16, true, 37, 5, VIEW_BOTTOM_UP});
  // 32-bit icon and cursor pages, for a kernel that asks for them.
  out.push_back({"Ico32", FMT_ICO, 32, false, 37, 5, VIEW_BOTTOM_UP, OPT_ADD_ICON_32});
  out.push_back({"Cur32TopDown", FMT_CUR, 32, false, 19, 4, VIEW_TOP_DOWN, OPT_ADD_ICON_32 | OPT_ADD_ENTRY_DEPTH});
  out.push_back({"Ico255", FMT_ICO, 8, false, 255, 255, VIEW_BOTTOM_UP});
  out.push_back({"Cur255x1", FMT_CUR, 24, false, 255, 1, VIEW_TOP_DOWN});
  out.push_back({"Rle8Wide", FMT_BMP_RLE, 8, false, 601, 9, VIEW_BOTTOM_UP});
  out.push_back({"Rle4Odd", FMT_BMP_RLE, 4, false, 301, 9, VIEW_TOP_DOWN});
  // Past the output block: rows that do not divide it, and RLE rows whose longest stream is
  // longer than the whole block (written straight to the file).
  out.push_back({"Bmp24ManyBlocks", FMT_BMP, 24, false, 3001, 70, VIEW_TOP_DOWN});
  out.push_back({"Rle8RowsPastTheBlock", FMT_BMP_RLE, 8, false, 300001, 3, VIEW_BOTTOM_UP});
  out.push_back({"Rle4RowsPastTheBlock", FMT_BMP_RLE, 4, false, 600001, 3, VIEW_TOP_DOWN});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveRoundTrip, ::testing::ValuesIn(TripCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// Additions a kernel asks for in the options: 32-bit icon and cursor pages, and directory
// entries that carry planes 1 and the page's bit count (a cursor's keep its hot spot).

struct EntryCase {
  std::string name;
  std::int32_t format, bits;
  std::uint32_t optionFlags;
  std::int32_t result;
  std::uint16_t planes, bitCount;  // of the entry written
};

class SaveAdditions : public testsupport::KernelCheck, public ::testing::WithParamInterface<EntryCase> {};

std::uint16_t U16(const Bytes& b, std::size_t o) { return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8)); }

TEST_P(SaveAdditions, FreshFilesAndAppendedPagesFollowTheBits) {
  const EntryCase& c = GetParam();
  auto source = MakeSource(6, 3, c.bits == 32 ? 32 : 24);
  auto file = TempFile::Unused(c.format == FMT_CUR ? ".cur" : ".ico");
  Probe probe;
  SaveCall call;
  call.format = c.format;
  call.bits = c.bits;
  call.optionFlags = c.optionFlags;
  ASSERT_EQ(Save(file, source->get(), call, probe).result, c.result);
  if (c.result != SUCCESS) {
    EXPECT_FALSE(Exists(file));
    return;
  }
  Bytes bytes = file.Read();
  EXPECT_EQ(U16(bytes, 6 + 4), c.planes);
  EXPECT_EQ(U16(bytes, 6 + 6), c.bitCount);
  EXPECT_EQ(U16(bytes, 22 + 14), c.bits);  // biBitCount
  // The same page appended as page 2 gets the same entry.
  call.optionFlags |= OPT_INSERT_PAGE;
  call.page = 2;
  Probe again;
  ASSERT_EQ(Save(file, source->get(), call, again).result, SUCCESS);
  bytes = file.Read();
  ASSERT_EQ(U16(bytes, 4), 2);
  EXPECT_EQ(U16(bytes, 22 + 4), c.planes);
  EXPECT_EQ(U16(bytes, 22 + 6), c.bitCount);
}

const EntryCase kEntryCases[] = {
    {"Ico32Refused", FMT_ICO, 32, OPT_ADD_ENTRY_DEPTH, ERR_BAD_BPP, 0, 0},
    {"Cur32Refused", FMT_CUR, 32, OPT_ADDITIONS & ~OPT_ADD_ICON_32, ERR_BAD_BPP, 0, 0},
    {"Ico32", FMT_ICO, 32, OPT_ADD_ICON_32, SUCCESS, 0, 0},
    {"Ico32WithItsDepth", FMT_ICO, 32, OPT_ADD_ICON_32 | OPT_ADD_ENTRY_DEPTH, SUCCESS, 1, 32},
    {"Ico8", FMT_ICO, 8, 0, SUCCESS, 0, 0},
    {"Ico8WithItsDepth", FMT_ICO, 8, OPT_ADD_ENTRY_DEPTH, SUCCESS, 1, 8},
    {"Ico1WithItsDepth", FMT_ICO, 1, OPT_ADDITIONS, SUCCESS, 1, 1},
    {"CursorKeepsItsHotSpot", FMT_CUR, 24, OPT_ADDITIONS, SUCCESS, 0, 0},
    {"Cur32KeepsItsHotSpot", FMT_CUR, 32, OPT_ADDITIONS, SUCCESS, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, SaveAdditions, ::testing::ValuesIn(kEntryCases),
                         [](const auto& info) { return info.param.name; });

// A 32-bit page's alpha reaches the AND mask through the display library, so that readers that
// ignore the alpha still see the shape; the colour rows keep the alpha bytes.
TEST_F(SaveMask, ThirtyTwoBitIconPageKeepsItsAlphaAndGetsTheMask) {
  zcUnregisterDisplay();
  auto source = MakeSource(9, 2, 32);
  Bytes row(36);
  for (std::int32_t r = 0; r < 2; ++r) {
    for (int x = 0; x < 9; ++x) {
      row[4 * x] = static_cast<std::uint8_t>(x * 20);
      row[4 * x + 3] = x % 2 == 0 ? 0 : static_cast<std::uint8_t>(100 + x);
    }
    PutBitmapRow(source->get(), row.data(), r, 36);
  }
  auto file = TempFile::Unused(".ico");
  Probe probe;
  SaveCall call;
  call.format = FMT_ICO;
  call.bits = 32;
  call.optionFlags = OPT_ADD_ICON_32;
  ASSERT_EQ(Save(file, source->get(), call, probe).result, SUCCESS);
  const Bytes bytes = file.Read();
  const std::size_t colour = 22 + 40, mask = colour + 2 * 36;
  ASSERT_EQ(bytes.size(), mask + 2 * 4);
  EXPECT_EQ(U32(bytes, 22 + 8), 4u);  // biHeight: colour and mask rows
  for (std::int32_t r = 0; r < 2; ++r) {
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(bytes[colour + 36 * r + 4 * x + 3], x % 2 == 0 ? 0 : 100 + x);
      const bool transparent = ((bytes[mask + 4 * r + x / 8] >> (7 - x % 8)) & 1) != 0;
      EXPECT_EQ(transparent, x % 2 == 0) << "row " << r << " pixel " << x;
    }
  }
}

}  // namespace
