// Files of under 1 KB whose headers claim huge images: `bmpf info` and `bmpf convert FILE
// out.png` each finish within a second and 100 MB, with a correct answer or one clear error
// line (exit status 1), and a refused conversion leaves no output behind.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/FileBuilders.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::Bytes;
using testsupport::BmpBuilder;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The instrumented builds run several times slower and keep shadow memory of their own.
constexpr double kSeconds = kSanitized ? 5.0 : 1.0;
// A run that goes far past the bound is stopped rather than waited for.
constexpr std::chrono::milliseconds kLimit{20000};
constexpr long kPeakKiB = (kSanitized ? 400 : 100) * 1024;

Bytes Rle(std::initializer_list<int> codes) {
  Bytes b;
  for (int c : codes) b.push_back(static_cast<std::uint8_t>(c));
  return b;
}

// Deltas of (255, 255) until the far corner, then the end of the bitmap.
Bytes DeltasToCorner(int count) {
  Bytes b;
  for (int i = 0; i < count; ++i) b.insert(b.end(), {0, 2, 255, 255});
  b.insert(b.end(), {0, 1});
  return b;
}

// An icon whose one directory entry claims 256 x 256 at 32 bits, with 20 bytes of image.
Bytes TinyIconClaimingBigPage() {
  Bytes b;
  testsupport::AppendU16(b, 0);
  testsupport::AppendU16(b, 1);
  testsupport::AppendU16(b, 1);
  b.insert(b.end(), {0, 0, 0, 0});  // 256 x 256, no palette, reserved
  testsupport::AppendU16(b, 1);
  testsupport::AppendU16(b, 32);
  testsupport::AppendU32(b, 20);
  testsupport::AppendU32(b, 22);
  testsupport::AppendU32(b, 40);  // an information header that stops short
  testsupport::AppendU32(b, 256);
  testsupport::AppendU32(b, 512);
  testsupport::AppendU16(b, 1);
  testsupport::AppendU16(b, 32);
  testsupport::AppendU32(b, 0);
  return b;
}

// An icon page whose information header claims 32768 x 32768 at 32 bits.
Bytes IconClaimingHugePage() {
  testsupport::IconPage page = testsupport::IconPage::Bitmap(4, 4, 32);
  page.width = 32768;
  page.height = 32768;
  page.xorRows = Bytes(64, 0x11);
  page.andMask = Bytes(16, 0);
  page.entryWidth = 0;
  page.entryHeight = 0;
  return testsupport::IconBuilder().Add(page).Build();
}

// A PNG stream of a 1 x 1 picture whose IHDR claims width x height, its checksum made right so
// that only the size is a lie.
Bytes PngClaiming(std::uint32_t width, std::uint32_t height) {
  Bytes b = testsupport::MinimalPng(1, 1);
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
    b[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
  }
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, b.data() + 12, 17));
  for (int i = 0; i < 4; ++i) b[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
  return b;
}

struct Bomb {
  const char* name;
  Bytes bytes;
};

std::vector<Bomb> Bombs() {
  return {
      {"rle8_23170_square_end_only", BmpBuilder(23170, 23170, 8).ClrUsed(2).Compression(1).Pixels(Rle({0, 1})).Build()},
      {"bpp8_536870912_by_1_no_data", BmpBuilder(536870912, 1, 8).ClrUsed(2).Pixels({}).Build()},
      {"rle8_1_by_2pow28", BmpBuilder(1, 1 << 28, 8).ClrUsed(2).Compression(1).Pixels(Rle({0, 1})).Build()},
      {"width0_max_rows", BmpBuilder(0, 0x7FFFFFFF, 8).ClrUsed(2).Pixels({}).Build()},
      {"rle8_deltas_to_corner", BmpBuilder(30000, 30000, 8).ClrUsed(2).Compression(1).Pixels(DeltasToCorner(100)).Build()},
      {"rle4_deltas_to_corner", BmpBuilder(30000, 30000, 4).Compression(2).Pixels(DeltasToCorner(100)).Build()},
      {"icon_256_in_20_bytes", TinyIconClaimingBigPage()},
      {"icon_page_32768_square", IconClaimingHugePage()},
      {"core_65535_square", BmpBuilder(65535, 65535, 24).HeaderSize(12).Pixels(Bytes(48, 0x7F)).Build()},
      // Under the default pixel limit, but with too little data for a picture of that size.
      {"rle8_11585_square_end_only", BmpBuilder(11585, 11585, 8).ClrUsed(2).Compression(1).Pixels(Rle({0, 1})).Build()},
      {"rle4_11585_square_end_only", BmpBuilder(11585, 11585, 4).Compression(2).Pixels(Rle({0, 1})).Build()},
      {"bpp24_8192_square_no_data", BmpBuilder(8192, 8192, 24).Pixels({}).Build()},
      {"png_16384_square", PngClaiming(16384, 16384)},
      {"png_8192_square", PngClaiming(8192, 8192)},
      {"icon_png_page_8192_by_16384", testsupport::IconBuilder().Add(testsupport::IconPage::Png(PngClaiming(8192, 16384))).Build()},
  };
}

TEST(BmpfBombs, FinishQuicklyInLittleMemory) {
  testsupport::TempDir dir("bmpf-bomb");
  for (const Bomb& bomb : Bombs()) {
    SCOPED_TRACE(bomb.name);
    ASSERT_LT(bomb.bytes.size(), 1024u);
    const fs::path file = dir.Path() / (std::string(bomb.name) + (bomb.name[0] == 'i' ? ".ico" : ".bmp"));
    const fs::path png = dir.Path() / (std::string(bomb.name) + ".png");
    testsupport::WriteFileBytes(file, bomb.bytes);

    const testsupport::ChildResult info = testsupport::RunBmpfChild({"info", file.string()}, kLimit);
    EXPECT_LT(info.seconds, kSeconds);
    EXPECT_LT(info.peakKiB, kPeakKiB);
    EXPECT_TRUE(info.status == 0 || (info.status == 1 && testsupport::OneErrorLine(info.err))) << info.err;

    const testsupport::ChildResult convert = testsupport::RunBmpfChild({"convert", file.string(), png.string()}, kLimit);
    EXPECT_LT(convert.seconds, kSeconds);
    EXPECT_LT(convert.peakKiB, kPeakKiB);
    EXPECT_EQ(convert.status, 1) << convert.out;
    EXPECT_TRUE(testsupport::OneErrorLine(convert.err)) << convert.err;
    EXPECT_FALSE(fs::exists(png));
  }
}

// The limit names itself and the page's size, and can be raised or lifted.
TEST(BmpfBombs, PixelLimitIsAnOption) {
  testsupport::TempDir dir("bmpf-bomb");
  const fs::path file = dir.Path() / "wide.bmp";
  testsupport::WriteFileBytes(file, BmpBuilder(20000, 10000, 8).ClrUsed(2).Pixels({}).Build());
  const testsupport::ChildResult refused =
      testsupport::RunBmpfChild({"convert", file.string(), (dir.Path() / "a.png").string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("--max-pixels"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("20000 x 10000"), std::string::npos) << refused.err;

  const fs::path small = dir.Path() / "small.bmp";
  testsupport::WriteFileBytes(small, BmpBuilder(40, 30, 8).Build());
  const testsupport::ChildResult tight = testsupport::RunBmpfChild(
      {"convert", small.string(), (dir.Path() / "b.png").string(), "--max-pixels", "1199"});
  EXPECT_EQ(tight.status, 1);
  const testsupport::ChildResult enough = testsupport::RunBmpfChild(
      {"convert", small.string(), (dir.Path() / "c.png").string(), "--max-pixels", "1200"});
  EXPECT_EQ(enough.status, 0) << enough.err;
  const testsupport::ChildResult none = testsupport::RunBmpfChild(
      {"convert", small.string(), (dir.Path() / "d.png").string(), "--max-pixels", "0"});
  EXPECT_EQ(none.status, 0) << none.err;

  // A PNG source is held to the same limit.
  const fs::path png = dir.Path() / "small.png";
  testsupport::WriteFileBytes(png, testsupport::MinimalPng(40, 30));
  for (const char* to : {"e.bmp", "e.ico"}) {
    const testsupport::ChildResult pngTight = testsupport::RunBmpfChild(
        {"convert", png.string(), (dir.Path() / to).string(), "--max-pixels", "1199"});
    EXPECT_EQ(pngTight.status, 1) << to;
    EXPECT_NE(pngTight.err.find("40 x 30"), std::string::npos) << pngTight.err;
    EXPECT_EQ(testsupport::RunBmpfChild({"convert", png.string(), (dir.Path() / to).string(), "--max-pixels", "1200"}).status, 0);
  }
}

}  // namespace
#endif
