/*
 * Checks the arithmetic and byte access of bmp::layout and bmp::lay on plain numbers and small
 * arrays, with no file or kernel involved. Conversions that need many inputs run as parameterised
 * tests: a struct pairs input with expected result, a fixture carries it into one TEST_P, and the
 * instantiation lists the values, limits of 32 bits included. The remaining tests check bounds,
 * header kinds and typed fields on local data. No state passes from one test to another, so they
 * can run in any order.
 */
#include "common/Bmp/Layouts.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>

namespace {

namespace L = bmp::layout;

// The stride is in bytes. Bits × width is rounded up to whole 32-bit units: 1 × 33 bits takes 64
// bits, or 8 bytes, and 24 × 3 = 72 bits takes 96, or 12 bytes.
struct StrideCase {
  std::uint32_t bits;
  std::int64_t width;
  std::uint64_t stride;
};

class RowStride : public ::testing::TestWithParam<StrideCase> {};

TEST_P(RowStride, PadsToFourBytesWithoutOverflow) {
  const StrideCase& c = GetParam();
  EXPECT_EQ(L::RowStride(c.bits, c.width), c.stride) << c.bits << " bits x " << c.width;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RowStride,
    ::testing::Values(StrideCase{1, 33, 8}, StrideCase{4, 3, 4}, StrideCase{24, 3, 12},
                      StrideCase{32, 1, 4}, StrideCase{24, 1, 4}, StrideCase{8, 5, 8},
                      StrideCase{1, 0, 0}, StrideCase{1, 32, 4}, StrideCase{16, 3, 8},
                      // Widths that overflow 32-bit arithmetic, and negative ones by magnitude.
                      StrideCase{32, INT32_MAX, 8589934588ull}, StrideCase{32, INT32_MIN, 8589934592ull},
                      StrideCase{24, -3, 12}, StrideCase{65535, INT32_MAX, 17591917600772ull}));

TEST(Layouts, ImageBytesIsTakenIn64BitsAndSaturates) {
  // This product is 4 × (2^31 - 1)², just below 2^64, so the exact value is still expected and not
  // the saturated one.
  EXPECT_EQ(L::ImageBytes(32, INT32_MAX, INT32_MAX), 8589934588ull * INT32_MAX);
  EXPECT_EQ(L::ImageBytes(8, 5, -3), 24u);
  // A row of about 2^60 bytes times 2^31 rows leaves 64 bits. The result stays at the maximum,
  // where a wrapped one could look like a small size.
  EXPECT_EQ(L::ImageBytes(0xFFFFFFFFu, INT32_MIN, INT32_MIN), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(L::MaskStride(33), 8u);
}

// The expected dpi is (ppm × 254 + 5000) / 10000 in whole numbers: 19 gives 9826 / 10000 = 0 and
// 20 gives 10080 / 10000 = 1.
struct DpiCase {
  std::int32_t ppm;
  std::int32_t dpi;
};

class DpiFromPixelsPerMetre : public ::testing::TestWithParam<DpiCase> {};

TEST_P(DpiFromPixelsPerMetre, RoundsAndTruncatesTowardZero) {
  EXPECT_EQ(L::DpiFromPixelsPerMetre(GetParam().ppm), GetParam().dpi) << GetParam().ppm;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DpiFromPixelsPerMetre,
    ::testing::Values(DpiCase{3780, 96}, DpiCase{2835, 72}, DpiCase{11811, 300}, DpiCase{19, 0},
                      DpiCase{20, 1}, DpiCase{0, 0}, DpiCase{-3780, -95},  // (-960120+5000)/10000
                      // ppm × 254 leaves 32 bits above 8.45 million.
                      DpiCase{8460000, 214884}, DpiCase{INT32_MAX, 54546085},
                      DpiCase{INT32_MIN, -54546084}));

// The expected ppm is dpi × 10000 / 254 rounded to the nearest: 150 dpi gives 5905.5 and becomes
// 5906. Negative input gives 0, and the result stops at INT32_MAX although its type is unsigned.
struct PpmCase {
  std::int32_t dpi;
  std::uint32_t ppm;
};

class PixelsPerMetreFromDpi : public ::testing::TestWithParam<PpmCase> {};

TEST_P(PixelsPerMetreFromDpi, RoundsAndStaysInTheFileField) {
  EXPECT_EQ(L::PixelsPerMetreFromDpi(GetParam().dpi), GetParam().ppm) << GetParam().dpi;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, PixelsPerMetreFromDpi,
    ::testing::Values(PpmCase{96, 3780}, PpmCase{72, 2835}, PpmCase{300, 11811}, PpmCase{150, 5906},
                      PpmCase{0, 0}, PpmCase{-5, 0},
                      // dpi × 10000 leaves 32 bits above 429496 dpi.
                      PpmCase{500000, 19685039}, PpmCase{INT32_MAX, INT32_MAX}));

TEST(Layouts, ResolutionSurvivesTheRoundTrip) {
  // Rounding to whole ppm is off by at most 0.5, which is 0.0127 dpi, too little to change the dpi
  // that comes back.
  for (std::int32_t dpi = 1; dpi <= 100000; ++dpi) {
    const auto ppm = static_cast<std::int32_t>(L::PixelsPerMetreFromDpi(dpi));
    ASSERT_EQ(L::DpiFromPixelsPerMetre(ppm), dpi);
  }
}

TEST(Layouts, ReadersStayInsideTheirSpan) {
  const std::uint8_t bytes[] = {0x42, 0x4D, 0x78, 0x56, 0x34, 0x12, 0xFF};
  const L::ByteSpan s(bytes);
  EXPECT_EQ(L::ReadU16(s, 0), L::kMagicBitmap);
  EXPECT_EQ(L::ReadU32(s, 2), 0x12345678u);
  // Offset 3 plus 4 bytes ends exactly at the span's 7 bytes, so this is the last offset at which
  // a 32-bit read succeeds.
  EXPECT_EQ(L::ReadU32(s, 3), 0xFF123456u);
  EXPECT_EQ(L::ReadI32(s, 3), static_cast<std::int32_t>(0xFF123456u));
  EXPECT_EQ(L::ReadU32(s, 4), 0u);  // would reach one byte past the end
  EXPECT_EQ(L::ReadU16(s, 6), 0u);
  EXPECT_EQ(L::ReadU8(s, 6), 0xFFu);
  EXPECT_EQ(L::ReadU16(s, SIZE_MAX), 0u);  // no wrap in the bounds test

  std::uint8_t out[6] = {};
  EXPECT_TRUE(L::WriteU32(out, 2, 0xA1B2C3D4));
  EXPECT_FALSE(L::WriteU32(out, 3, 1));
  EXPECT_FALSE(L::WriteU16(out, SIZE_MAX, 1));
  // The refused writes must not have changed a part of the value stored before them.
  EXPECT_EQ(L::ReadU32(L::ByteSpan(out), 2), 0xA1B2C3D4u);
}

TEST(Layouts, HeaderKinds) {
  EXPECT_EQ(L::ClassifyHeader(0), L::HeaderKind::NotBitmap);
  EXPECT_EQ(L::ClassifyHeader(11), L::HeaderKind::NotBitmap);
  EXPECT_EQ(L::ClassifyHeader(12), L::HeaderKind::Core);
  EXPECT_EQ(L::ClassifyHeader(13), L::HeaderKind::Extended);
  EXPECT_EQ(L::ClassifyHeader(40), L::HeaderKind::Windows);
  EXPECT_EQ(L::ClassifyHeader(64), L::HeaderKind::Extended);
  EXPECT_EQ(L::ClassifyHeader(0xFFFFFFFFu), L::HeaderKind::Extended);
  // A field counts as present once the header covers its last byte. The bit count takes bytes 14
  // and 15, so 15 bytes are too few.
  EXPECT_FALSE(L::ExtendedHasBitCount(15));
  EXPECT_TRUE(L::ExtendedHasBitCount(16));
  EXPECT_FALSE(L::ExtendedHasCompression(19));
  EXPECT_TRUE(L::ExtendedHasResolution(32));
  EXPECT_EQ(L::kMasksFileOffset, 54u);
  EXPECT_EQ(L::kArrayInfoHeaderOffset, 28u);
  // Pages count from 1. The first entry follows the 6-byte directory header, and entries are 16
  // bytes apart.
  EXPECT_EQ(L::IconEntryOffset(1), 6u);
  EXPECT_EQ(L::IconEntryOffset(65535), 6u + 16u * 65534u);
}

}  // namespace

namespace {

namespace lay = bmp::lay;
using U8At0 = lay::Field<std::uint8_t, 0>;
using U16At2 = lay::Field<std::uint16_t, 2>;
using I32At4 = lay::Field<std::int32_t, 4>;
using U32At8 = lay::Field<std::uint32_t, 8>;
using U32At10 = lay::Field<std::uint32_t, 10>;

TEST(Layouts, TypedFieldsTakeTheirWidthAndSignFromTheirType) {
  std::uint8_t bytes[16] = {0xFF, 0x80, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 0x78, 0x56, 0x34, 0x12};
  // The span covers 12 of the 16 bytes, so a field at 10 would leave the span but still lie in the
  // array.
  const lay::ByteSpan b(bytes, 12);
  EXPECT_EQ(lay::Get<U8At0>(b), 0xFF);
  EXPECT_EQ(lay::Get<U16At2>(b), 0x1234);
  EXPECT_EQ(lay::Get<I32At4>(b), -2);
  EXPECT_EQ(lay::Get<U32At8>(b), 0x12345678u);
  EXPECT_EQ(lay::Get<lay::info_header::Height>(b), 0x12345678);
  // A field that does not lie wholly in the span reads 0 and is not written.
  EXPECT_EQ(lay::Get<U32At10>(b), 0u);
  const lay::MutableByteSpan m(bytes, 12);
  EXPECT_FALSE(lay::Set<U32At10>(m, 0xAABBCCDD));
  EXPECT_EQ(bytes[10], 0x34);
  EXPECT_TRUE(lay::Set<lay::info_header::Width>(m, -3));
  EXPECT_EQ(lay::Get<lay::info_header::Width>(b), -3);
  EXPECT_TRUE(lay::Set<lay::icon_entry::ColorCount>(m, 16));
  EXPECT_EQ(bytes[2], 16);
}

}  // namespace
