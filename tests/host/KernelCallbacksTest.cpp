// The host's kernel callbacks: the PNG describe and decode callbacks over PNG data of every
// colour type and over corrupt data, and the row callback's placement of rows.
#include "KernelCallbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "ZelcoreDiag.h"
#include "Bitmap.h"
#include "Png.h"
#include "Requests.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"
#include "tests/host/PngFixtures.h"

namespace {

using hosttest::EncodePng;
using Bytes = std::vector<std::uint8_t>;

// 3 x 2 RGBA, top row first.
const std::uint8_t kRgba[] = {255, 0,   0,  255, 0,  255, 0,  128, 0,   0,  255, 0,
                              10,  20,  30, 255, 40, 50,  60, 255, 70,  80, 90,  1};

// One row of the table behind PngCallbacks: format, pixels and colormap go into EncodePng, and the
// rest is what the two callbacks must answer. PngCases fills the rows by position, so the field
// order must stay in step with its initialisers.
struct PngCase {
  const char* name;
  std::uint32_t format;
  Bytes pixels;
  Bytes colormap;
  std::int32_t bits;   // bit depth x channels, as MemoryInfoCallback reports it
  std::int32_t order;  // 0 for palette and grey of 8 bits or fewer
  Bytes bgra;          // the decode, top row first
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

// Derives the direct-colour cases from kRgba and the palette cases from a small computed map,
// building each input beside its expected BGRA so the two cannot drift apart.
std::vector<PngCase> PngCases() {
  Bytes rgba(std::begin(kRgba), std::end(kRgba));
  Bytes rgb, grey, greyAlpha, bgraOfRgba, bgraOfRgb, bgraOfGrey, bgraOfGa;
  // One pass per pixel. Grey takes the red sample as it stands, with no luminance weighting: pixel
  // (10, 20, 30, 255) gives grey 10 and is expected back as 10, 10, 10, 255. Formats without alpha
  // expect 255 there.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
    grey.push_back(rgba[i]);
    greyAlpha.insert(greyAlpha.end(), {rgba[i], rgba[i + 3]});
    bgraOfRgba.insert(bgraOfRgba.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
    bgraOfRgb.insert(bgraOfRgb.end(), {rgba[i + 2], rgba[i + 1], rgba[i], 255});
    bgraOfGrey.insert(bgraOfGrey.end(), {rgba[i], rgba[i], rgba[i], 255});
    bgraOfGa.insert(bgraOfGa.end(), {rgba[i], rgba[i], rgba[i], rgba[i + 3]});
  }
  // 16-bit RGB: every sample v becomes v * 257 + 1; the decode keeps the high byte, v.
  Bytes rgb16;
  for (std::uint8_t v : rgb) {
    // For v = 10 this is 2571, or 0x0A0B, whose high byte is 10 again. 255 * 257 is already 65535,
    // so adding 1 there would wrap to 0; hence the exception.
    std::uint16_t s = static_cast<std::uint16_t>(v * 257 + (v < 255 ? 1 : 0));
    // Low byte first, which is how a 16-bit sample lies in memory on a little-endian machine.
    rgb16.insert(rgb16.end(), {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
  }
  // Palette: index i of a 6-entry map.
  Bytes indices = {0, 1, 2, 3, 4, 5};
  Bytes map;
  Bytes bgraOfMap;
  // Entry 5 is RGB (200, 50, 35), expected as 35, 50, 200, 255. The factors keep every value
  // within a byte for these six entries, and red differs from blue in all but entry 0, so swapped
  // channels show.
  for (int i = 0; i < 6; ++i) {
    map.insert(map.end(), {static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(200 - i * 30),
                           static_cast<std::uint8_t>(i * 7)});
    bgraOfMap.insert(bgraOfMap.end(), {static_cast<std::uint8_t>(i * 7),
                                       static_cast<std::uint8_t>(200 - i * 30),
                                       static_cast<std::uint8_t>(i * 40), 255});
  }
  Bytes mapAlpha;  // RGBA entries, entry 0 transparent: a tRNS chunk
  // Here i is a byte offset that steps by 3, so it is zero for entry 0 alone, and that entry alone
  // gets alpha 0.
  for (std::size_t i = 0; i < map.size(); i += 3)
    mapAlpha.insert(mapAlpha.end(), {map[i], map[i + 1], map[i + 2], static_cast<std::uint8_t>(i ? 255 : 0)});
  Bytes bgraOfMapAlpha = bgraOfMap;
  // Byte 3 is the alpha of the first pixel, the one that uses index 0. Its colour bytes stay as
  // they were, so the decode must keep the colour under a transparent pixel.
  bgraOfMapAlpha[3] = 0;
  return {
      {"Rgba8", PNG_FORMAT_RGBA, rgba, {}, 32, 1, bgraOfRgba},
      {"Rgb8", PNG_FORMAT_RGB, rgb, {}, 24, 1, bgraOfRgb},
      {"Grey8", PNG_FORMAT_GRAY, grey, {}, 8, 0, bgraOfGrey},
      {"GreyAlpha8", PNG_FORMAT_GA, greyAlpha, {}, 16, 1, bgraOfGa},
      {"Palette", PNG_FORMAT_RGB_COLORMAP, indices, map, 8, 0, bgraOfMap},
      {"PaletteWithTransparency", PNG_FORMAT_RGBA_COLORMAP, indices, mapAlpha, 8, 0, bgraOfMapAlpha},
      {"Rgb16", PNG_FORMAT_LINEAR_RGB, rgb16, {}, 48, 1, bgraOfRgb},
  };
}

// TEST_P needs a fixture that is both a test and a parameter holder; KernelCheck supplies the
// first half.
class PngCallbacks : public testsupport::KernelCheck,
                     public ::testing::WithParamInterface<PngCase> {};

// Encodes the case's pixels, describes the stream, decodes it and compares the decoded rows. The
// description follows the stored form (48 bits for Rgb16), while the decode is asked for 32-bit
// BGR whatever the source.
TEST_P(PngCallbacks, DescribeAndDecode) {
  const PngCase& c = GetParam();
  Bytes png = EncodePng(3, 2, c.format, c.pixels.data(), c.colormap);

  host::FileInfo info;
  ASSERT_EQ(host::MemoryInfoCallback(png.data(), info.get(), rec::file_info::kSize, png.size(), 0,
                                     nullptr),
            SUCCESS);
  namespace f = rec::file_info;
  EXPECT_EQ(rec::Get<f::Width>(info.get()), 3);
  EXPECT_EQ(rec::Get<f::Height>(info.get()), 2);
  // The simplified writer may store a palette image of a few colours in fewer bits.
  if (c.format & PNG_FORMAT_FLAG_COLORMAP)
    EXPECT_LE(rec::Get<f::BitsPerPixel>(info.get()), 8);
  else
    EXPECT_EQ(rec::Get<f::BitsPerPixel>(info.get()), c.bits);
  EXPECT_EQ(rec::Get<f::Order>(info.get()), c.order);
  EXPECT_EQ(rec::Get<f::ViewPerspective>(info.get()), VIEW_TOP_DOWN);
  EXPECT_EQ(info.CompressionName(), "PNG");

  host::Bitmap decoded;
  ASSERT_EQ(host::MemoryLoadCallback(png.data(), decoded.get(), rec::bitmap::kSize, 32, 1,
                                     png.size(), nullptr, nullptr),
            SUCCESS);
  // Reached only after a successful load, because ASSERT_EQ leaves the test on failure.
  decoded.Adopt();
  EXPECT_EQ(decoded.Width(), 3);
  EXPECT_EQ(decoded.Height(), 2);
  EXPECT_EQ(decoded.Bits(), 32);
  EXPECT_EQ(decoded.Order(), ORDER_BGR);
  EXPECT_EQ(decoded.ViewPerspective(), VIEW_TOP_DOWN);
  // Comparing the masked value with 1 also requires the ownership flag to be bit 0.
  EXPECT_EQ(rec::Get<rec::bitmap::Flags>(decoded.get()) & BITMAP_OWNS_STORAGE, 1u);
  Bytes got;
  for (int y = 0; y < 2; ++y) {
    Bytes row(static_cast<std::size_t>(decoded.BytesPerLine()));
    ASSERT_EQ(GetBitmapRow(decoded.get(), row.data(), y, decoded.BytesPerLine()), SUCCESS);
    // Three pixels of four bytes make 12; anything beyond that in the row is padding and is not
    // compared.
    got.insert(got.end(), row.begin(), row.begin() + 12);
  }
  EXPECT_EQ(got, c.bgra);
}

INSTANTIATE_TEST_SUITE_P(ColourTypes, PngCallbacks, ::testing::ValuesIn(PngCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class PngCallbacksData : public testsupport::KernelCheck {};

// The two values differ so that swapped axes would show. PNG stores whole pixels per metre, so 300
// per inch becomes 11811, which converts back to about 299.9994: the reader has to round, since
// truncating would give 299.
TEST_F(PngCallbacksData, ResolutionComesFromPhys) {
  testsupport::TempFile file({}, ".png");
  std::vector<std::uint8_t> px(4 * 2 * 2, 255);
  std::string error;
  ASSERT_TRUE(host::WritePngFile(file.Path(), 2, 2, px, 72, 300, &error)) << error;
  Bytes png = file.Read();
  host::FileInfo info;
  ASSERT_EQ(host::MemoryInfoCallback(png.data(), info.get(), rec::file_info::kSize, png.size(), 0,
                                     nullptr),
            SUCCESS);
  EXPECT_EQ(rec::Get<rec::file_info::XResolution>(info.get()), 72);
  EXPECT_EQ(rec::Get<rec::file_info::YResolution>(info.get()), 300);
  host::Bitmap decoded;
  ASSERT_EQ(host::MemoryLoadCallback(png.data(), decoded.get(), rec::bitmap::kSize, 32, 1,
                                     png.size(), nullptr, nullptr),
            SUCCESS);
  decoded.Adopt();
  EXPECT_EQ(rec::Get<rec::bitmap::XResolution>(decoded.get()), 72);
  EXPECT_EQ(rec::Get<rec::bitmap::YResolution>(decoded.get()), 300);
}

TEST_F(PngCallbacksData, DataThatIsNotPngIsAFormatError) {
  Bytes bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  host::FileInfo info;
  EXPECT_EQ(host::MemoryInfoCallback(bmp.data(), info.get(), rec::file_info::kSize, bmp.size(), 0,
                                     nullptr),
            ERR_FORMAT);
  // Null data of length zero must get the same answer as wrong data.
  EXPECT_EQ(host::MemoryInfoCallback(nullptr, info.get(), rec::file_info::kSize, 0, 0, nullptr),
            ERR_FORMAT);
  std::uint8_t record[rec::bitmap::kSize];
  // The non-zero fill makes the Flags check below meaningful: a zero there can only have been
  // written by the callback.
  std::memset(record, 0xA5, sizeof record);
  EXPECT_EQ(host::MemoryLoadCallback(bmp.data(), record, rec::bitmap::kSize, 32, 1, bmp.size(),
                                     nullptr, nullptr),
            ERR_FORMAT);
  EXPECT_EQ(rec::Get<rec::bitmap::Flags>(record), 0u);
}

// Every prefix and a spread of single-byte corruptions of a valid stream: the describe and the
// decode answer SUCCESS or ERR_FORMAT, and a failed decode leaves nothing allocated.
TEST_F(PngCallbacksData, CorruptDataFailsCleanly) {
  Bytes rgba(std::begin(kRgba), std::end(kRgba));
  Bytes png = EncodePng(3, 2, PNG_FORMAT_RGBA, rgba.data());
  std::vector<Bytes> inputs;
  // Starts with the empty input and stops one byte short of the whole stream, so each of these is
  // truncated.
  for (std::size_t n = 0; n < png.size(); ++n) inputs.emplace_back(png.begin(), png.begin() + n);
  // Begins after the 8-byte PNG signature, so these inputs still look like PNG and reach the chunk
  // parsing.
  for (std::size_t i = 8; i < png.size(); i += 3) {
    Bytes bad = png;
    // XOR with a non-zero value is certain to change the byte.
    bad[i] ^= 0x5A;
    inputs.push_back(bad);
  }
  for (const Bytes& data : inputs) {
    // Counted afresh for each input, so a leak is reported against the input that caused it.
    ZcDiagCounts before = testsupport::Counts();
    host::FileInfo info;
    std::int32_t r = host::MemoryInfoCallback(data.data(), info.get(), rec::file_info::kSize,
                                              data.size(), 0, nullptr);
    EXPECT_TRUE(r == SUCCESS || r == ERR_FORMAT) << r;
    std::uint8_t record[rec::bitmap::kSize];
    r = host::MemoryLoadCallback(data.data(), record, rec::bitmap::kSize, 32, 1, data.size(),
                                 nullptr, nullptr);
    // Some damage may still decode, so success is accepted, but the bitmap must then be freed or
    // the count below would not balance.
    if (r == SUCCESS) {
      FreeBitmap(record);
    } else {
      // A corrupted input keeps the full length, so a shorter size in this message means a prefix.
      EXPECT_EQ(r, ERR_FORMAT) << "prefix/corruption of " << data.size() << " bytes";
    }
    EXPECT_NOTHING_OUTSTANDING(before);
  }
}

// The stream is valid, so the failure can only come from the allocation made to fail; the test
// asks for an error without fixing which one.
TEST_F(PngCallbacksData, KernelFailureIsAnswered) {
  Bytes rgba(std::begin(kRgba), std::end(kRgba));
  Bytes png = EncodePng(3, 2, PNG_FORMAT_RGBA, rgba.data());
  std::uint8_t record[rec::bitmap::kSize] = {};
  // The kernel's own failures inside the decode are answered as they come, with nothing left.
  zcDiagFailNth(ZC_OP_ALLOCATEBITMAP, 1);
  EXPECT_NE(host::MemoryLoadCallback(png.data(), record, rec::bitmap::kSize, 32, 1, png.size(),
                                     nullptr, nullptr),
            SUCCESS);
}

// The row callback keeps every bitmap top row first.
class RowCallbackPlacement : public testsupport::KernelCheck,
                             public ::testing::WithParamInterface<std::int32_t> {};

// Delivers three marked rows in order, then two out of range, and reads the storage back to see
// where each landed.
TEST_P(RowCallbackPlacement, RowsLandByPerspective) {
  const std::int32_t view = GetParam();
  host::Bitmap bitmap;
  ASSERT_EQ(bitmap.Create(4, 3, 8), SUCCESS);
  // Set before any row is delivered, because the placement depends on it.
  rec::Set<rec::bitmap::ViewPerspective>(bitmap.get(), view);
  // Four 8-bit pixels fill four bytes without padding, so the 8-byte rows below are twice the
  // width and the cut falls right after the 3.
  ASSERT_EQ(bitmap.BytesPerLine(), 4);
  // Paired with the ReleaseBitmap at the end; the rows are written and read between the two.
  ASSERT_EQ(AccessBitmap(bitmap.get(), 0), SUCCESS);
  for (std::int32_t i = 0; i < 3; ++i) {
    // Rows longer than BytesPerLine are cut there.
    std::uint8_t row[8] = {static_cast<std::uint8_t>(10 + i), 1, 2, 3, 99, 99, 99, 99};
    EXPECT_EQ(host::RowCallback(nullptr, bitmap.get(), row, ROW_ALWAYS, i, 1, nullptr), SUCCESS);
  }
  // Outside the bitmap: skipped.
  std::uint8_t stray[4] = {77, 77, 77, 77};
  // Row 3 is one past the last and -1 one before the first. Both are answered with SUCCESS, and a
  // 77 in the check below would mean one had been stored.
  EXPECT_EQ(host::RowCallback(nullptr, bitmap.get(), stray, ROW_ALWAYS, 3, 1, nullptr), SUCCESS);
  EXPECT_EQ(host::RowCallback(nullptr, bitmap.get(), stray, ROW_ALWAYS, -1, 1, nullptr), SUCCESS);
  for (std::int32_t s = 0; s < 3; ++s) {
    std::uint8_t got[4] = {};
    ASSERT_EQ(GetBitmapRow(bitmap.get(), got, s, 4), SUCCESS);
    // With a bottom-up view storage row 0 holds the last row delivered, so it starts with 12; with
    // a top-down view it starts with 10.
    std::int32_t delivered = view == VIEW_BOTTOM_UP ? 2 - s : s;
    EXPECT_EQ(got[0], 10 + delivered) << "storage row " << s;
    EXPECT_EQ(got[3], 3);
  }
  EXPECT_EQ(ReleaseBitmap(bitmap.get(), 1, SUCCESS), SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Perspectives, RowCallbackPlacement,
                         ::testing::Values(VIEW_TOP_DOWN, VIEW_BOTTOM_UP),
                         [](const auto& info) {
                           return std::string(info.param == VIEW_TOP_DOWN ? "TopDown" : "BottomUp");
                         });

}  // namespace
