// WriteHeaders: the bytes of every header kind, the 5-6-5 masks, both palette forms and the icon
// directory, field by field; and a short write at every structure.
#include "Bmp/Headers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "Zelcore.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Puts a little-endian value together from four bytes; o + 3 must lie inside the vector, as
// nothing is checked here. The top byte is widened to unsigned before its shift, because a byte of
// 0x80 or more shifted left by 24 would not fit a signed int.
std::uint32_t U32(const Bytes& b, std::size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}
// Returns 32 bits rather than 16 so that the result compares directly with Field::value.
std::uint32_t U16(const Bytes& b, std::size_t o) { return b[o] | (b[o + 1] << 8); }

// A converted bitmap as the save driver hands it over: only the fields WriteHeaders reads.
std::array<std::uint8_t, rec::bitmap::kSize> Converted(std::int32_t w, std::int32_t h, std::int32_t bits,
                                                       std::int32_t order, std::int32_t dpi) {
  // The record starts as all zeros, so a field that is not set below reads as 0.
  std::array<std::uint8_t, rec::bitmap::kSize> r{};
  rec::Set<rec::bitmap::Width>(r.data(), w);
  rec::Set<rec::bitmap::Height>(r.data(), h);
  rec::Set<rec::bitmap::BitsPerPixel>(r.data(), bits);
  // Rows are padded to whole 32-bit words: 33 pixels at 1 bit give (33 + 31) / 32 * 4 = 8 bytes,
  // and 3 pixels at 24 bits give 103 / 32 * 4 = 12.
  rec::Set<rec::bitmap::BytesPerLine>(r.data(), static_cast<std::int32_t>((bits * w + 31) / 32 * 4));
  rec::Set<rec::bitmap::Order>(r.data(), order);
  // The headers hold pixels per metre, so the table expects dpi / 0.0254 rounded: 96 becomes 3780,
  // 72 becomes 2835, 300 becomes 11811, and 0 stays 0.
  rec::Set<rec::bitmap::XResolution>(r.data(), dpi);
  rec::Set<rec::bitmap::YResolution>(r.data(), dpi);
  return r;
}

// 8 bytes the writer skips, then 256 entries whose every byte (reserved included) is distinct.
Bytes PaletteBlock() {
  Bytes b(8 + 1024);
  // A marker value: a writer that started at the block's first byte instead of its ninth would put
  // 0xEE into the palette.
  for (std::size_t i = 0; i < 8; ++i) b[i] = 0xEE;
  // Neighbouring bytes differ by 7 modulo 256, so a palette shifted by one byte, or a reserved
  // byte taken for a colour, shows up in the comparison.
  for (std::size_t i = 0; i < 1024; ++i) b[8 + i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// One expected little-endian value, with its offset counted from the start of the file.
struct Field {
  std::size_t offset;
  int width;  // 1, 2 or 4
  std::uint32_t value;
};

struct HeaderCase {
  std::string name;
  // Here order is the Order of the converted bitmap, which the plan is settled to; the plan itself
  // is first made for ORDER_565 in every case.
  std::int32_t kind, depth, width, height, order, dpi;
  std::size_t length;         // bytes written in all
  std::size_t paletteOffset;  // where the palette starts (0: none)
  // True where a palette entry takes 3 bytes in the file instead of 4. It is read only when
  // paletteOffset is not 0, so it has no effect on Os2Core24.
  bool triples;
  // A byte covered neither by this list nor by the palette must be 0, so a header field left out
  // here is tested as a zero.
  std::vector<Field> fields;
};

class WriteHeadersTable : public testsupport::KernelCheck,
                          public ::testing::WithParamInterface<HeaderCase> {};

// Runs the plan, settle and write steps on a new file and returns whatever reached it, also after
// a failed write, so that callers can look at a partial file. The code from WriteHeaders goes out
// through result.
Bytes Write(const HeaderCase& c, std::int32_t* result) {
  auto file = testsupport::TempFile::Unused(".bin");
  const auto conv = Converted(c.width, c.height, c.depth, c.order, c.dpi);
  const Bytes block = PaletteBlock();
  const std::int64_t h = FileOpen(file.Name16(), 0x102, 0x80);
  EXPECT_NE(h, -1);
  bmp::HeaderPlan plan = bmp::PlanHeaders(c.width, c.height, c.depth, c.kind, ORDER_565);
  // Moves the plan from Order 7 to the case's own Order. For Bmp16Plain this has to take the 12
  // mask bytes away again, so the pixels start at 54 and not at 66.
  bmp::SettleOrder(&plan, c.order);
  *result = bmp::WriteHeaders(h, plan, conv.data(), block.data());
  // The handle is closed before the file is read back by name.
  FileClose(h);
  return file.Read();
}

TEST_P(WriteHeadersTable, WritesEveryFieldAndNothingElse) {
  const HeaderCase& c = GetParam();
  std::int32_t result = 0;
  const Bytes out = Write(c, &result);
  ASSERT_EQ(result, SUCCESS);
  // Fatal on a mismatch, because the loops below index the output by the offsets of the case.
  ASSERT_EQ(out.size(), c.length);
  // Every byte not named by a field or the palette is 0.
  std::vector<bool> named(out.size(), false);
  for (const Field& f : c.fields) {
    const std::uint32_t got = f.width == 1 ? out[f.offset] : f.width == 2 ? U16(out, f.offset) : U32(out, f.offset);
    EXPECT_EQ(got, f.value) << "field at offset " << f.offset;
    for (int i = 0; i < f.width; ++i) named[f.offset + i] = true;
  }
  const Bytes block = PaletteBlock();
  if (c.paletteOffset != 0) {
    // The palette is always full for its depth: 2 entries at 1 bit, 16 at 4 bits, 256 at 8 bits.
    const std::size_t entries = std::size_t{1} << c.depth;
    for (std::size_t e = 0; e < entries; ++e) {
      const std::size_t size = c.triples ? 3 : 4;
      for (std::size_t k = 0; k < size; ++k) {
        const std::size_t at = c.paletteOffset + size * e + k;
        ASSERT_LT(at, out.size());
        // Source entries are 4 bytes apart even when the file holds triples; k then stops at 2 and
        // the reserved byte is dropped. Entry 1 of Os2Core8 is read at block byte 12 and expected
        // at file byte 26 + 3 = 29.
        EXPECT_EQ(out[at], block[8 + 4 * e + k]) << "palette entry " << e << " byte " << k;
        named[at] = true;
      }
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!named[i]) {
      EXPECT_EQ(out[i], 0) << "unnamed byte at " << i;
    }
  }
}

// BITMAPFILEHEADER fields: type, size, offset.
std::vector<Field> FileHeader(std::uint32_t size, std::uint32_t offBits) {
  // 0x4D42 is stored low byte first, which gives the letters BM. The reserved bytes 6 to 9 are not
  // listed and so must be 0.
  return {{0, 2, 0x4D42}, {2, 4, size}, {10, 4, offBits}};
}
std::vector<Field> Concat(std::vector<Field> a, const std::vector<Field>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// BITMAPINFOHEADER (or the first 40 bytes of the 64-byte one) at `at`.
std::vector<Field> Info(std::size_t at, std::uint32_t size, std::int32_t w, std::uint32_t h, std::uint32_t bits,
                        std::uint32_t compression, std::uint32_t image, std::uint32_t ppm) {
  // The header starts at 14 behind a file header and at 22 behind an icon directory of one entry
  // (6 + 16). Icons pass twice their height, 64 for 32 rows, because the colour rows and the mask
  // rows are counted together. The bytes from at + 32 on are not listed and so must be 0.
  return {{at, 4, size},      {at + 4, 4, static_cast<std::uint32_t>(w)}, {at + 8, 4, h},
          {at + 12, 2, 1},    {at + 14, 2, bits},  {at + 16, 4, compression},
          {at + 20, 4, image}, {at + 24, 4, ppm},  {at + 28, 4, ppm}};
}

// The lengths stop where the pixels would begin, while the size fields count the pixels too. Bmp8
// writes 14 + 40 + 1024 = 1078 bytes and states 1078 + 5000 = 6078. Icon1Bit32 states 40 + 8 + 256
// = 304, with 128 bytes of colour rows and 128 of mask. CorePaletteStopsAtTheThirdEntry picks its
// case by position, so new rows belong behind Os2Core8.
const HeaderCase kCases[] = {
    {"Bmp8", HDR_BMP, 8, 100, 50, ORDER_PALETTE, 96, 1078, 54, false,
     Concat(FileHeader(6078, 1078), Info(14, 40, 100, 50, 8, 0, 5000, 3780))},
    {"Bmp24", HDR_BMP, 24, 3, 2, ORDER_BGR, 72, 54, 0, false,
     Concat(FileHeader(78, 54), Info(14, 40, 3, 2, 24, 0, 24, 2835))},
    {"Bmp16With565Masks", HDR_BMP, 16, 3, 2, ORDER_565, 300, 66, 0, false,
     Concat(Concat(FileHeader(66 + 16, 66), Info(14, 40, 3, 2, 16, 3, 16, 11811)),
            {{54, 4, 0xF800}, {58, 4, 0x07E0}, {62, 4, 0x001F}})},
    {"Bmp16Plain", HDR_BMP, 16, 3, 2, ORDER_BGR, 0, 54, 0, false,
     Concat(FileHeader(70, 54), Info(14, 40, 3, 2, 16, 0, 16, 0))},
    // Order 7 means masks only at 16 bits: never in front of a palette, never at 24 bits.
    {"Bmp24IgnoresOrder7", HDR_BMP, 24, 3, 2, ORDER_565, 96, 54, 0, false,
     Concat(FileHeader(78, 54), Info(14, 40, 3, 2, 24, 0, 24, 3780))},
    {"Bmp8IgnoresOrder7", HDR_BMP, 8, 4, 1, ORDER_565, 96, 1078, 54, false,
     Concat(FileHeader(1082, 1078), Info(14, 40, 4, 1, 8, 0, 4, 3780))},
    {"Bmp1", HDR_BMP, 1, 33, 2, ORDER_PALETTE, 96, 62, 54, false,
     Concat(FileHeader(62 + 16, 62), Info(14, 40, 33, 2, 1, 0, 16, 3780))},
    {"Os2Core8", HDR_OS2_CORE, 8, 10, 3, ORDER_PALETTE, 96, 794, 26, true,
     Concat(FileHeader(794 + 36, 794), {{14, 4, 12}, {18, 2, 10}, {20, 2, 3}, {22, 2, 1}, {24, 2, 8}})},
    {"Os2Core24", HDR_OS2_CORE, 24, 1, 1, ORDER_BGR, 96, 26, 0, true,
     Concat(FileHeader(30, 26), {{14, 4, 12}, {18, 2, 1}, {20, 2, 1}, {22, 2, 1}, {24, 2, 24}})},
    {"Os2Info2_8", HDR_OS2, 8, 5, 2, ORDER_PALETTE, 96, 1102, 78, false,
     Concat(FileHeader(1102 + 16, 1102), Info(14, 64, 5, 2, 8, 0, 16, 3780))},
    {"Os2Info2_4", HDR_OS2, 4, 5, 2, ORDER_PALETTE, 72, 142, 78, false,
     Concat(FileHeader(142 + 8, 142), Info(14, 64, 5, 2, 4, 0, 8, 2835))},
    {"UnknownKindIsOs2", 9, 24, 1, 1, ORDER_BGR, 96, 78, 0, false,
     Concat(FileHeader(82, 78), Info(14, 64, 1, 1, 24, 0, 4, 3780))},
    {"Rle8", HDR_BMP_RLE, 8, 4, 2, ORDER_PALETTE, 96, 1078, 54, false,
     Concat(FileHeader(1078 + 8, 1078), Info(14, 40, 4, 2, 8, 1, 8, 3780))},
    {"Rle4", HDR_BMP_RLE, 4, 4, 2, ORDER_PALETTE, 96, 118, 54, false,
     Concat(FileHeader(118 + 8, 118), Info(14, 40, 4, 2, 4, 2, 8, 3780))},
    {"Icon1Bit32", HDR_ICO, 1, 32, 32, ORDER_PALETTE, 96, 70, 62, false,
     Concat({{2, 2, 1}, {4, 2, 1}, {6, 1, 32}, {7, 1, 32}, {8, 1, 2}, {14, 4, 304}, {18, 4, 22}},
            Info(22, 40, 32, 64, 1, 0, 256, 0))},
    {"Icon8Bit32", HDR_ICO, 8, 32, 32, ORDER_PALETTE, 96, 1086, 62, false,
     Concat({{2, 2, 1}, {4, 2, 1}, {6, 1, 32}, {7, 1, 32}, {14, 4, 2216}, {18, 4, 22}},
            Info(22, 40, 32, 64, 8, 0, 1152, 0))},
    {"Icon4Bit3x5", HDR_ICO, 4, 3, 5, ORDER_PALETTE, 96, 126, 62, false,
     Concat({{2, 2, 1}, {4, 2, 1}, {6, 1, 3}, {7, 1, 5}, {8, 1, 16}, {14, 4, 64 + 40 + 40}, {18, 4, 22}},
            Info(22, 40, 3, 10, 4, 0, 40, 0))},
    {"Cursor24Bit255Wide", HDR_CUR, 24, 255, 1, ORDER_BGR, 96, 62, 0, false,
     Concat({{2, 2, 2}, {4, 2, 1}, {6, 1, 255}, {7, 1, 1}, {14, 4, 40 + 768 + 32}, {18, 4, 22}},
            Info(22, 40, 255, 2, 24, 0, 800, 0))},
};

INSTANTIATE_TEST_SUITE_P(Kinds, WriteHeadersTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Each structure is one write (the core palette one write per entry); a short write ends the
// operation at once, whichever it is.
class WriteHeadersShort : public testsupport::KernelCheck {};

// A first run without failures counts the writes of each case; then each write in turn is made to
// fail.
TEST_F(WriteHeadersShort, EveryWriteFallingShortStopsAtOnce) {
  for (const HeaderCase& c : kCases) {
    std::int32_t result = 0;
    zcDiagResetCalls();
    Write(c, &result);
    const std::int64_t writes = zcDiagCallCount(ZC_OP_FILEWRITE);
    // Every kind writes at least two structures. A count of 0 would leave the inner loop empty and
    // the test would pass without checking anything.
    ASSERT_GE(writes, 2) << c.name;
    for (std::int64_t n = 1; n <= writes; ++n) {
      zcDiagResetCalls();
      zcDiagFailNth(ZC_OP_FILEWRITE, n);
      Write(c, &result);
      EXPECT_EQ(result, ERR_WRITE) << c.name << " write " << n;
      // The failing call is counted too, so a count of exactly n shows that no write followed it.
      EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEWRITE), n) << c.name << " write " << n;
    }
  }
}

TEST_F(WriteHeadersShort, CorePaletteStopsAtTheThirdEntry) {
  const HeaderCase& core = kCases[7];
  ASSERT_EQ(core.kind, HDR_OS2_CORE);
  zcDiagFailNth(ZC_OP_FILEWRITE, 2 + 3);  // file header, core header, then entries 1, 2, 3
  std::int32_t result = 0;
  const Bytes out = Write(core, &result);
  EXPECT_EQ(result, ERR_WRITE);
  // The two headers and two whole entries are there, 32 bytes in all; the third entry left nothing
  // behind.
  EXPECT_EQ(out.size(), 14u + 12u + 2u * 3u);
}

TEST(PlanHeaders, RefusesSizesTheFieldsCannotHold) {
  // The core header stores width and height in 16 bits each, so 65535 is the largest value either
  // can hold.
  EXPECT_TRUE(bmp::HeadersCanHold(bmp::PlanHeaders(65535, 65535, 1, HDR_OS2_CORE, 0)));
  EXPECT_FALSE(bmp::HeadersCanHold(bmp::PlanHeaders(65536, 1, 1, HDR_OS2_CORE, 0)));
  EXPECT_FALSE(bmp::HeadersCanHold(bmp::PlanHeaders(1, 65536, 1, HDR_OS2_CORE, 0)));
  // 32 bits × 32768 × 32767 = 4 GiB − 128 KiB of pixels, plus headers: fits; one more row does not.
  EXPECT_TRUE(bmp::HeadersCanHold(bmp::PlanHeaders(32768, 32767, 32, HDR_BMP, 0)));
  // 131072 bytes a row times 32768 rows is exactly 2^32, one more than a 32-bit size field can
  // hold.
  EXPECT_FALSE(bmp::HeadersCanHold(bmp::PlanHeaders(32768, 32768, 32, HDR_BMP, 0)));
  // The pixels come to 2^64 - 2^34 + 4 bytes, whose low 32 bits are just 4: a size cut to 32 bits
  // before the check would look tiny and pass.
  EXPECT_FALSE(bmp::HeadersCanHold(bmp::PlanHeaders(0x7FFFFFFF, 0x7FFFFFFF, 32, HDR_OS2, 0)));
  EXPECT_FALSE(bmp::HeadersCanHold(bmp::PlanHeaders(-1, 1, 8, HDR_BMP, 0)));
}

}  // namespace

namespace {

// A plan made before the conversion (Order 7) and settled to the converted Order is the plan
// made for that Order, for every kind and depth: the save computes its plan once.
TEST(PlanHeaders, SettledPlanIsThePlanOfTheConvertedOrder) {
  for (std::int32_t kind = HDR_BMP; kind <= HDR_ICO; ++kind) {
    for (std::int32_t depth : {1, 4, 8, 16, 24, 32}) {
      for (std::int32_t order : {ORDER_PALETTE, ORDER_BGR, ORDER_565}) {
        // A width of 37 makes the row padding count: at 1 bit a row takes 8 bytes, and at 24 bits
        // 111 bytes are padded to 112.
        bmp::HeaderPlan settled = bmp::PlanHeaders(37, 11, depth, kind, ORDER_565);
        bmp::SettleOrder(&settled, order);
        const bmp::HeaderPlan direct = bmp::PlanHeaders(37, 11, depth, kind, order);
        const auto where = ::testing::Message() << "kind " << kind << " depth " << depth << " order " << order;
        EXPECT_EQ(settled.colourEntries, direct.colourEntries) << where;
        EXPECT_EQ(settled.writesMasks, direct.writesMasks) << where;
        EXPECT_EQ(settled.stride, direct.stride) << where;
        EXPECT_EQ(settled.maskStride, direct.maskStride) << where;
        EXPECT_EQ(settled.imageSize, direct.imageSize) << where;
        EXPECT_EQ(settled.pixelOffset, direct.pixelOffset) << where;
        EXPECT_EQ(settled.fileSize, direct.fileSize) << where;
        EXPECT_EQ(settled.bytesInRes, direct.bytesInRes) << where;
      }
    }
  }
}

}  // namespace
