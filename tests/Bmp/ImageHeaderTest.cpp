// The one reading of information headers shared by the info query and the loader: kinds,
// fields as far as an extended header reaches, resolutions given, icon pages and directories.
#include "common/Bmp/ImageHeader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace lay = bmp::lay;
using Bytes = std::vector<std::uint8_t>;

// An information header of `size` bytes (its size field says `size`) holding the 40-byte
// header's fields: width 7, height -5, bit count 16, compression 3, resolutions 3780 and 2835,
// 9 colours used; bytes past `bytes` are not there.
Bytes Header(std::uint32_t size, std::size_t bytes) {
  // The fields are written into a full 64 bytes and the cut comes last, so each Set has room
  // whatever `bytes` is. m views the vector's storage and is not used after the resize.
  Bytes h(64, 0);
  const lay::MutableByteSpan m(h);
  lay::Set<lay::info_header::Size>(m, size);
  lay::Set<lay::info_header::Width>(m, 7);
  lay::Set<lay::info_header::Height>(m, -5);
  lay::Set<lay::info_header::BitCount>(m, 16);
  lay::Set<lay::info_header::Compression>(m, 3);
  lay::Set<lay::info_header::XPelsPerMeter>(m, 3780);
  lay::Set<lay::info_header::YPelsPerMeter>(m, 2835);
  lay::Set<lay::info_header::ClrUsed>(m, 9);
  h.resize(bytes);
  return h;
}

// One header and what its description must say. compression and colorsUsed are expected values,
// not inputs: Header stores 3 and 9 each time. name becomes part of the test's name, so it may
// hold just letters, digits and underscores.
struct HeaderCase {
  std::string name;
  std::uint32_t size;
  std::size_t bytes;
  lay::HeaderKind kind;
  bool hasBitCount;
  std::uint32_t compression;
  bool resolutionsGiven;
  std::uint32_t colorsUsed;
};

class DescribeInfoHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(DescribeInfoHeader, ReadsTheFieldsTheHeaderReaches) {
  const HeaderCase& c = GetParam();
  const bmp::ImageDescription d = bmp::DescribeInfoHeader(lay::ByteSpan(Header(c.size, c.bytes)));
  EXPECT_EQ(d.kind, c.kind);
  EXPECT_EQ(d.headerSize, c.size);
  // Header lays its fields out for the 40-byte form. A core header has 16-bit sizes at other
  // offsets, so 7 and -5 would not be read from it; CoreHeaderSizesAreUnsignedAndBottomUp checks
  // that form with bytes of its own.
  if (c.kind == lay::HeaderKind::NotBitmap || c.kind == lay::HeaderKind::Core) return;
  EXPECT_EQ(d.width, 7);
  EXPECT_EQ(d.height, -5);
  EXPECT_EQ(d.hasBitCount, c.hasBitCount);
  if (c.hasBitCount) {
    EXPECT_EQ(d.bitsPerPixel, 16);
  }
  EXPECT_EQ(d.compression, c.compression);
  EXPECT_EQ(d.xResolutionGiven, c.resolutionsGiven);
  EXPECT_EQ(d.yResolutionGiven, c.resolutionsGiven);
  if (c.resolutionsGiven) {
    EXPECT_EQ(d.xPelsPerMeter, 3780);
    EXPECT_EQ(d.yPelsPerMeter, 2835);
  }
  // The 9 stored by Header is expected back from the full 40-byte header alone. Extended headers
  // answer 0 even when all 64 bytes are there.
  EXPECT_EQ(d.colorsUsed, c.colorsUsed);
}

// The sizes sit on field edges: the bit count takes bytes 14 and 15, the compression 16 to 19, the
// resolutions 24 to 31. A header of 14 therefore ends before the bit count, one of 16 right after
// it, and one of 20 right after the compression.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DescribeInfoHeader,
    ::testing::Values(
        HeaderCase{"Windows", 40, 40, lay::HeaderKind::Windows, true, 3, true, 9},
        HeaderCase{"ExtendedOf64", 64, 64, lay::HeaderKind::Extended, true, 3, true, 0},
        HeaderCase{"ExtendedOf108ReadAs64", 108, 64, lay::HeaderKind::Extended, true, 3, true, 0},
        // Fields past the header's size are not its own, even where bytes stand there.
        HeaderCase{"ExtendedOf20HasNoResolution", 20, 64, lay::HeaderKind::Extended, true, 3, false, 0},
        HeaderCase{"ExtendedOf16HasNoCompression", 16, 64, lay::HeaderKind::Extended, true, 0, false, 0},
        HeaderCase{"ExtendedOf14HasNoBitCount", 14, 64, lay::HeaderKind::Extended, false, 0, false, 0},
        // A short read: what is missing reads as 0.
        HeaderCase{"WindowsCutAfterTheCompression", 40, 20, lay::HeaderKind::Windows, true, 3, false, 0},
        HeaderCase{"Core", 12, 12, lay::HeaderKind::Core, true, 0, false, 0},
        HeaderCase{"NotABitmap", 11, 40, lay::HeaderKind::NotBitmap, false, 0, false, 0}),
    [](const auto& info) { return info.param.name; });

TEST(ImageHeader, CoreHeaderSizesAreUnsignedAndBottomUp) {
  // Little-endian: size 12, width 0x1234, height 0xFFFF, one plane, 24 bits. Read as signed, the
  // height would be -1 and the image top-down; it must be 65535.
  const Bytes core = {12, 0, 0, 0, 0x34, 0x12, 0xFF, 0xFF, 1, 0, 24, 0};
  const bmp::ImageDescription d = bmp::DescribeInfoHeader(lay::ByteSpan(core));
  EXPECT_EQ(d.kind, lay::HeaderKind::Core);
  EXPECT_EQ(d.width, 0x1234);
  EXPECT_EQ(d.height, 0xFFFF);
  EXPECT_EQ(d.bitsPerPixel, 24);
  EXPECT_EQ(d.compression, lay::BI_RGB);
  EXPECT_FALSE(d.xResolutionGiven || d.yResolutionGiven);
}

TEST(ImageHeader, AWindowsHeaderGivesOnlyTheResolutionsThatAreNotZero) {
  Bytes h = Header(40, 40);
  // The vertical 2835 stays in place, which shows that each direction is judged by itself.
  lay::Set<lay::info_header::XPelsPerMeter>(lay::MutableByteSpan(h), 0);
  const bmp::ImageDescription d = bmp::DescribeInfoHeader(lay::ByteSpan(h));
  EXPECT_FALSE(d.xResolutionGiven);
  EXPECT_TRUE(d.yResolutionGiven);
}

TEST(ImageHeader, AnIconPageCountsItsColourRowsAndItsPaletteStandsBeforeThem) {
  Bytes h = Header(40, 40);
  const lay::MutableByteSpan m(h);
  // The stored height counts colour rows and mask rows together. Halving -65 by division gives
  // -32, while an arithmetic shift would give -33.
  lay::Set<lay::info_header::Height>(m, -65);
  lay::Set<lay::info_header::BitCount>(m, 4);
  const bmp::ImageDescription d = bmp::DescribeIconImage(lay::ByteSpan(h));
  EXPECT_EQ(d.storedHeight, -65);
  EXPECT_EQ(d.height, -32);  // truncated toward zero
  // Four bits allow 16 colours, but the header says 9 are used, so the pixels start at 1000 + 40 +
  // 36 = 1076.
  EXPECT_EQ(bmp::IconPixelOffset(1000, d), 1000 + 40 + 4 * 9);
  lay::Set<lay::info_header::BitCount>(m, 24);
  // m still views h, so the header now says 24 bits. The 9 used colours are still stored there but
  // no longer move the pixels.
  EXPECT_EQ(bmp::IconPixelOffset(1000, bmp::DescribeIconImage(lay::ByteSpan(h))), 1040);
  // The largest image offset does not wrap.
  EXPECT_EQ(bmp::IconPixelOffset(UINT32_MAX, bmp::DescribeIconImage(lay::ByteSpan(h))),
            std::int64_t{UINT32_MAX} + 40);
}

TEST(ImageHeader, StoredPaletteEntriesAreTheUsedCountWhenItIsSmaller) {
  // A used count of 0 stands for the full palette, 2 to the power of the bit count. A larger count
  // is cut to that: 300 at 4 bits gives 16.
  EXPECT_EQ(bmp::StoredPaletteEntries(8, 0), 256u);
  EXPECT_EQ(bmp::StoredPaletteEntries(8, 2), 2u);
  EXPECT_EQ(bmp::StoredPaletteEntries(4, 300), 16u);
  EXPECT_EQ(bmp::StoredPaletteEntries(1, 0xFFFFFFFFu), 2u);
}

TEST(ImageHeader, IconDirectoriesAndPages) {
  EXPECT_FALSE(bmp::ParseIconDirectory(lay::ByteSpan(Bytes{0, 0, 1, 0, 0, 0})));  // no page
  EXPECT_FALSE(bmp::ParseIconDirectory(lay::ByteSpan(Bytes{0, 0, 3, 0, 1, 0})));  // type 3
  EXPECT_FALSE(bmp::ParseIconDirectory(lay::ByteSpan(Bytes{1, 0, 1, 0, 1, 0})));  // reserved
  EXPECT_FALSE(bmp::ParseIconDirectory(lay::ByteSpan(Bytes{0, 0, 1, 0})));        // short
  // Three little-endian 16-bit fields: reserved 0, type 2 for a cursor, and a count of 7 + 1 × 256
  // = 263.
  const auto cursor = bmp::ParseIconDirectory(lay::ByteSpan(Bytes{0, 0, 2, 0, 7, 1}));
  ASSERT_TRUE(cursor);
  EXPECT_TRUE(cursor->cursor);
  EXPECT_EQ(cursor->count, 263);
  // Pages count from 1, so the answer lies between 1 and the count, whatever int was asked for.
  EXPECT_EQ(bmp::ClampIconPage(0, 5), 1u);
  EXPECT_EQ(bmp::ClampIconPage(INT_MIN, 5), 1u);
  EXPECT_EQ(bmp::ClampIconPage(3, 5), 3u);
  EXPECT_EQ(bmp::ClampIconPage(INT_MAX, 5), 5u);
}

}  // namespace
