// The C API (bmpf.h) against the host library it is built on: descriptions and pixels equal
// the host's for every sample, saves and page edits read back as written, the save options do
// what they say, failures give the command's sentences and leave files alone, and 16 threads
// with a context each give the same results as one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Codes.h"
#include "bmpf.h"
#include "tests/host/Corpus.h"
#include "host/HostFixtures.h"
#include "FilterCalls.h"
#include "BitmapPixels.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::TempDir;

// Reads the whole file in binary mode, so line ends stay as stored. A file that cannot be opened
// gives an empty vector rather than an error, so callers first check that the save returned
// BMPF_OK.
Bytes FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A context on the filter beside the library, freed at the end of the test.
class Context {
 public:
  // Nothing is checked here: a context whose filter did not load shows up as a failing status in
  // the first call that uses it.
  Context() : ctx_(bmpf_context_new(nullptr)) {}
  // Two copies would hold the same pointer and free it twice, so the context has one owner.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { bmpf_context_free(ctx_); }
  bmpf_context* get() const { return ctx_; }
  // Copies the sentence into a string, so it stays readable after a later call on the same context
  // replaces or clears it.
  std::string Error() const { return bmpf_last_error(ctx_); }

 private:
  bmpf_context* ctx_;
};

// An RGBA picture as the C API takes and returns it here: 4 bytes a pixel, top row first, no
// padding between rows. The rgba vector must hold Stride() * height bytes, which the builders
// below and Load see to.
struct Picture {
  int width = 0, height = 0;
  Bytes rgba;
  std::size_t Stride() const { return static_cast<std::size_t>(width) * 4; }
  // No bounds check. In a picture 13 wide, At(2, 1) is byte (1 * 13 + 2) * 4 = 60; the cast comes
  // first so that the product is computed as size_t.
  std::uint8_t* At(int x, int y) { return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4; }
};

// Describes, then loads, page `page` of path.
bmpf_status Load(const Context& ctx, const std::string& path, int page, Picture* out, bmpf_info* info = nullptr) {
  // The description comes first because it gives the size the pixel buffer needs. If it fails,
  // neither out nor info is touched; if only the load fails, both already hold the described
  // values.
  bmpf_info described;
  bmpf_status s = bmpf_describe(ctx.get(), path.c_str(), page, &described);
  if (s != BMPF_OK) return s;
  if (info) *info = described;
  out->width = described.width;
  out->height = described.height;
  out->rgba.assign(out->Stride() * static_cast<std::size_t>(out->height), 0);
  return bmpf_load_rgba(ctx.get(), path.c_str(), page, out->rgba.data(), out->Stride(), out->rgba.size());
}

// A picture of few colours (4), opaque, with a pattern that tells rows and columns apart.
Picture Pattern(int width, int height, std::uint8_t alpha = 255) {
  // Four colours fit a 4-bit palette, so the same picture can go through 4-, 8-, 24- and 32-bit
  // saves and still be compared for equality.
  static const std::uint8_t kColours[4][3] = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {250, 250, 10}};
  Picture p{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The colour changes every 3 columns and shifts by 2 from one row to the next: row 0 starts
      // at colour 0 and turns to colour 1 at x = 3, row 1 starts at colour 2, row 2 at colour 0
      // again.
      const std::uint8_t* c = kColours[(x / 3 + y * 2) % 4];
      std::uint8_t* o = p.At(x, y);
      o[0] = c[0], o[1] = c[1], o[2] = c[2], o[3] = alpha;
    }
  return p;
}

// A picture of many colours: a gradient.
Picture Gradient(int width, int height) {
  Picture p{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* o = p.At(x, y);
      // Red runs from 0 at the left edge to 255 at the right, green likewise from top to bottom.
      // The divisors make a width or height of 1 a division by zero, so both must be at least 2.
      o[0] = static_cast<std::uint8_t>(x * 255 / (width - 1));
      o[1] = static_cast<std::uint8_t>(y * 255 / (height - 1));
      // Blue wraps once x + y reaches 64: at (39, 29) in the 40 by 30 picture, 68 * 4 = 272 is
      // stored as 16.
      o[2] = static_cast<std::uint8_t>((x + y) * 4);
      o[3] = 255;
    }
  return p;
}

// --- Descriptions and pixels equal the host's --------------------------------------------------

class SampleTest : public testing::TestWithParam<const char*> {};

// The host library's own Describe, LoadPage and PageToRgba give the expected values; the C API
// must then match them from the path, and again from the file's bytes in memory.
TEST_P(SampleTest, DescriptionAndPixelsEqualTheHostLibrarys) {
  const std::string path = hosttest::Sample(GetParam());
  const host::Filter& filter = hosttest::TheFilter();
  host::PageInfo hostInfo;
  ASSERT_EQ(host::Describe(filter, path, 1, &hostInfo), SUCCESS);
  host::LoadedPage loaded;
  ASSERT_EQ(host::LoadPage(filter, path, 1, nullptr, &loaded), SUCCESS);
  host::RgbaImage expected;
  ASSERT_EQ(host::PageToRgba(loaded, &expected), SUCCESS);

  Context ctx;
  Picture got;
  bmpf_info info;
  ASSERT_EQ(Load(ctx, path, 1, &got, &info), BMPF_OK) << ctx.Error();
  EXPECT_EQ(info.width, hostInfo.width);
  EXPECT_EQ(info.height, hostInfo.height);
  EXPECT_EQ(info.bits_per_pixel, hostInfo.bitsPerPixel);
  EXPECT_EQ(info.x_dpi, hostInfo.xDpi);
  // The API gives the row order as a word where the host has a constant. It describes the file's
  // order only, since the pixels must equal the host's either way.
  EXPECT_STREQ(info.orientation, hostInfo.viewPerspective == VIEW_TOP_DOWN ? "top-down" : "bottom-up");
  EXPECT_EQ(got.rgba, expected.pixels);

  // The same bytes from memory, into a buffer with padding at the end of each row.
  const Bytes file = FileBytes(path);
  bmpf_info fromMemory;
  ASSERT_EQ(bmpf_describe_memory(ctx.get(), file.data(), file.size(), 1, &fromMemory), BMPF_OK) << ctx.Error();
  // The whole struct is compared byte for byte, so a field added later is covered too, provided
  // both calls fill it in the same way.
  EXPECT_EQ(std::memcmp(&fromMemory, &info, sizeof info), 0);
  const std::size_t stride = got.Stride() + 12;
  // The 0xAB filler shows whether a load writes past a row's pixels into the 12 extra bytes; the
  // loop below checks the first of those bytes in each row.
  Bytes padded(stride * static_cast<std::size_t>(got.height), 0xAB);
  ASSERT_EQ(bmpf_load_rgba_memory(ctx.get(), file.data(), file.size(), 1, padded.data(), stride, padded.size()),
            BMPF_OK);
  for (int y = 0; y < got.height; ++y) {
    ASSERT_EQ(std::memcmp(padded.data() + y * stride, got.At(0, y), got.Stride()), 0) << "row " << y;
    EXPECT_EQ(padded[y * stride + got.Stride()], 0xAB) << "padding of row " << y << " written";
  }
}

// Only page 1 of each sample is compared with the host; later pages of multi.ico are described in
// the next test.
INSTANTIATE_TEST_SUITE_P(Samples, SampleTest,
                         testing::Values("array.bmp", "arrow.cur", "multi.ico", "os2-core.bmp", "os2-v2.bmp",
                                         "pal4.bmp", "pal8-topdown.bmp", "pal8.bmp", "rgb1.bmp", "rgb16-565.bmp",
                                         "rgb24.bmp", "rgb32.bmp", "rle4.bmp", "rle8.bmp"));

TEST(CApiDescribe, NamesAsTheCommandShowsThem) {
  Context ctx;
  const struct {
    const char* sample;
    const char* format;
    const char* compression;
    int pages;
  } kCases[] = {{"rle8.bmp", "bmp-rle", "rle8", 1},   {"rle4.bmp", "bmp-rle", "rle4", 1},
                {"rgb24.bmp", "bmp", "none", 1},      {"os2-core.bmp", "os2-core", "none", 1},
                {"multi.ico", "ico", "none", 3},      {"arrow.cur", "cur", "none", 0}};
  for (const auto& c : kCases) {
    bmpf_info info;
    ASSERT_EQ(bmpf_describe(ctx.get(), hosttest::Sample(c.sample).c_str(), 1, &info), BMPF_OK) << c.sample;
    EXPECT_STREQ(info.format, c.format) << c.sample;
    EXPECT_STREQ(info.compression, c.compression) << c.sample;
    // A page count of 0 in the table means the count is not checked for that sample.
    if (c.pages) {
      EXPECT_EQ(info.pages, c.pages) << c.sample;
    }
  }
  // Each page its own form; the filter's code for the file stays in format_code.
  bmpf_info info;
  ASSERT_EQ(bmpf_describe(ctx.get(), hosttest::Sample("multi.ico").c_str(), 3, &info), BMPF_OK);
  EXPECT_STREQ(info.format, "ico-png");
  EXPECT_STREQ(info.compression, "png");
  EXPECT_EQ(info.format_code, 321);
  // A PNG page has no bitmap header to measure, hence 0, while page 2 of the same icon reports its
  // 40 bytes. Both pages share one format_code, so that field cannot tell them apart.
  EXPECT_EQ(info.header_size, 0);
  ASSERT_EQ(bmpf_describe(ctx.get(), hosttest::Sample("multi.ico").c_str(), 2, &info), BMPF_OK);
  EXPECT_STREQ(info.format, "ico");
  EXPECT_EQ(info.format_code, 321);
  EXPECT_EQ(info.header_size, 40);
}

// --- Saves read back as written ---------------------------------------------------------------

struct SaveCase {
  // The name passed to the save. What bmpf_describe must report afterwards is kept apart in
  // describedFormat and compression, because "bmp-rle" becomes rle8 or rle4 depending on the
  // depth.
  const char* format;
  // 0 leaves the depth to the library, and the test then does not check which one it chose.
  int bits;
  const char* describedFormat;
  const char* compression;
};

class SaveTest : public testing::TestWithParam<SaveCase> {};

// Saves one picture to a file, loads it back, then saves it again into memory and requires the
// same bytes as the file. The output name has no extension, so the format argument alone decides
// what is written.
TEST_P(SaveTest, ReadsBackAsWrittenAndMemoryGivesTheFilesBytes) {
  const SaveCase& c = GetParam();
  TempDir dir("bmpf-capi");
  const std::string out = dir / "out";
  Context ctx;
  Picture p = Pattern(13, 7);
  ASSERT_EQ(bmpf_save_rgba(ctx.get(), out.c_str(), c.format, c.bits, p.rgba.data(), p.width, p.height, p.Stride(),
                           nullptr),
            BMPF_OK)
      << ctx.Error();
  Picture back;
  bmpf_info info;
  ASSERT_EQ(Load(ctx, out, 1, &back, &info), BMPF_OK) << ctx.Error();
  EXPECT_STREQ(info.format, c.describedFormat);
  EXPECT_STREQ(info.compression, c.compression);
  if (c.bits) {
    EXPECT_EQ(info.bits_per_pixel, c.bits);
  }
  // Exact equality holds at the low depths only because the pattern has four colours and is
  // opaque; a gradient would lose colours at 4 bits, and partial alpha would not survive an icon
  // mask.
  EXPECT_EQ(back.rgba, p.rgba);

  // On success the call hands over a block that the caller must give back with bmpf_free, not free
  // or delete.
  void* bytes = nullptr;
  std::size_t n = 0;
  ASSERT_EQ(bmpf_save_rgba_memory(ctx.get(), c.format, c.bits, p.rgba.data(), p.width, p.height, p.Stride(), nullptr,
                                  &bytes, &n),
            BMPF_OK)
      << ctx.Error();
  const Bytes file = FileBytes(out);
  ASSERT_EQ(n, file.size());
  EXPECT_EQ(std::memcmp(bytes, file.data(), n), 0);
  bmpf_free(bytes);
}

// RGB rows (3 bytes a pixel, a stride wider than the row) write what RGBA rows of the same
// picture at alpha 255 write, to a file and into memory, whichever path the format takes: the
// rows themselves (bitmaps without a mask at 16, 24 and 32 bits) or the picture made RGBA.
TEST(SaveRgb, WritesWhatTheRgbaSaveWritesForTheOpaquePicture) {
  TempDir dir("bmpf-capi-rgb");
  Context ctx;
  const Picture p = Gradient(37, 11);
  // A row is 37 * 3 = 111 bytes and the stride 116. The 5 spare bytes hold 0xCC, so a save that
  // took the rows as packed would shift the picture and write different bytes.
  const std::size_t stride = 37 * 3 + 5;
  Bytes rgb(stride * 11, 0xCC);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x)
      std::memcpy(rgb.data() + y * stride + 3 * x, p.rgba.data() + (static_cast<std::size_t>(y) * 37 + x) * 4, 3);
  struct Case {
    const char* format;
    int bits;
  };
  // Depths that lose colours are fine here, since the RGB output is compared with the RGBA output
  // and not with the original gradient.
  for (const Case c : {Case{"bmp", 0}, Case{"bmp", 24}, Case{"bmp", 32}, Case{"bmp", 16}, Case{"os2", 24},
                       Case{"os2-core", 24}, Case{"bmp-rle", 8}, Case{"bmp", 4}, Case{"png", 0}, Case{"ico", 0},
                       Case{"cur", 24}}) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.bits));
    const std::string a = dir / "rgba", b = dir / "rgb";
    ASSERT_EQ(bmpf_save_rgba(ctx.get(), a.c_str(), c.format, c.bits, p.rgba.data(), 37, 11, p.Stride(), nullptr),
              BMPF_OK)
        << ctx.Error();
    ASSERT_EQ(bmpf_save_rgb(ctx.get(), b.c_str(), c.format, c.bits, rgb.data(), 37, 11, stride, nullptr), BMPF_OK)
        << ctx.Error();
    EXPECT_EQ(FileBytes(b), FileBytes(a));
    void* bytes = nullptr;
    std::size_t n = 0;
    ASSERT_EQ(bmpf_save_rgb_memory(ctx.get(), c.format, c.bits, rgb.data(), 37, 11, stride, nullptr, &bytes, &n),
              BMPF_OK)
        << ctx.Error();
    const Bytes file = FileBytes(a);
    ASSERT_EQ(n, file.size());
    EXPECT_EQ(std::memcmp(bytes, file.data(), n), 0);
    bmpf_free(bytes);
  }
  // A stride of 110 is one byte short of the 111-byte row and is refused; the sentence must speak
  // of RGB pixels, not RGBA.
  EXPECT_EQ(bmpf_save_rgb(ctx.get(), (dir / "x").c_str(), "bmp", 24, rgb.data(), 37, 11, 37 * 3 - 1, nullptr),
            BMPF_ERR_ARGUMENT);
  EXPECT_NE(ctx.Error().find("RGB pixels"), std::string::npos) << ctx.Error();
  EXPECT_EQ(bmpf_save_rgb(ctx.get(), (dir / "x").c_str(), "bmp", 24, nullptr, 37, 11, stride, nullptr),
            BMPF_ERR_ARGUMENT);
}

// Outputs of a megabyte and more come back as a block of their own (a mapping the library
// unmaps): the same bytes as the file, writable, freed by bmpf_free as the small ones are.
TEST(SaveMemory, LargeOutputsAreTheFilesBytesInAWritableBlock) {
  TempDir dir("bmpf-capi-large");
  Context ctx;
  // Sized to pass a megabyte even at 24 bits: 700 * 3 * 520 = 1,092,000 bytes of pixels against
  // 1,048,576.
  const Picture p = Pattern(700, 520);
  for (const int bits : {24, 32}) {
    SCOPED_TRACE(bits);
    const std::string out = dir / ("large" + std::to_string(bits) + ".bmp");
    ASSERT_EQ(bmpf_save_rgba(ctx.get(), out.c_str(), "bmp", bits, p.rgba.data(), p.width, p.height, p.Stride(), nullptr),
              BMPF_OK)
        << ctx.Error();
    void* bytes = nullptr;
    std::size_t n = 0;
    ASSERT_EQ(bmpf_save_rgba_memory(ctx.get(), "bmp", bits, p.rgba.data(), p.width, p.height, p.Stride(), nullptr,
                                    &bytes, &n),
              BMPF_OK)
        << ctx.Error();
    const Bytes file = FileBytes(out);
    // Guards the test itself: with a smaller picture it would still pass but no longer reach the
    // large-block case.
    ASSERT_GT(file.size(), std::size_t{1} << 20);
    ASSERT_EQ(n, file.size());
    EXPECT_EQ(std::memcmp(bytes, file.data(), n), 0);
    // Writing the last byte checks that the block is writable to its end; the comparison after
    // bmpf_free checks that the change did not reach the saved file.
    static_cast<std::uint8_t*>(bytes)[n - 1] ^= 0xFF;  // the caller's to change
    bmpf_free(bytes);
    EXPECT_EQ(FileBytes(out), file);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, SaveTest,
                         testing::Values(SaveCase{"bmp", 0, "bmp", "none"}, SaveCase{"bmp", 24, "bmp", "none"},
                                         SaveCase{"bmp", 8, "bmp", "none"}, SaveCase{"bmp-rle", 8, "bmp-rle", "rle8"},
                                         SaveCase{"bmp-rle", 4, "bmp-rle", "rle4"}, SaveCase{"os2", 8, "os2", "none"},
                                         SaveCase{"os2-core", 24, "os2-core", "none"},
                                         SaveCase{"ico", 0, "ico", "none"}, SaveCase{"ico", 4, "ico", "none"},
                                         SaveCase{"ico-png", 0, "ico-png", "png"}, SaveCase{"cur", 8, "cur", "none"}),
                         [](const testing::TestParamInfo<SaveCase>& i) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, so {"bmp-rle", 8} becomes bmp_rle_8. Two cases with the same
                           // format and depth would collide.
                           std::string name = std::string(i.param.format) + "_" + std::to_string(i.param.bits);
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST(CApiSave, PngKeepsAlpha) {
  TempDir dir("bmpf-capi");
  Context ctx;
  // Every pixel has alpha 77, a value that neither dropping alpha nor a one-bit mask could give
  // back.
  Picture p = Pattern(5, 4, 77);
  const std::string out = dir / "a.png";
  ASSERT_EQ(bmpf_save_rgba(ctx.get(), out.c_str(), "png", 0, p.rgba.data(), p.width, p.height, p.Stride(), nullptr),
            BMPF_OK);
  Picture back;
  bmpf_info info;
  ASSERT_EQ(Load(ctx, out, 1, &back, &info), BMPF_OK) << ctx.Error();
  EXPECT_STREQ(info.format, "png");
  EXPECT_EQ(info.bits_per_pixel, 32);
  EXPECT_EQ(back.rgba, p.rgba);
}

// --- Save options --------------------------------------------------------------------------

TEST(CApiOptions, AlphaThresholdDecidesTheIconMask) {
  TempDir dir("bmpf-capi");
  Context ctx;
  Picture p = Pattern(8, 8);
  p.At(1, 1)[3] = 100;  // below the default threshold
  p.At(2, 2)[3] = 0;
  const std::string out = dir / "a.ico";
  for (int threshold : {128, 50}) {
    // The struct holds indeterminate values until the init call, so that call must come before any
    // single option is set.
    bmpf_save_options o;
    bmpf_save_options_init(&o);
    o.alpha_threshold = threshold;
    ASSERT_EQ(bmpf_save_rgba(ctx.get(), out.c_str(), "ico", 24, p.rgba.data(), 8, 8, p.Stride(), &o), BMPF_OK)
        << ctx.Error();
    Picture back;
    ASSERT_EQ(Load(ctx, out, 1, &back), BMPF_OK);
    // A 24-bit icon has only an on/off mask. Alpha 100 is below 128 and becomes fully transparent,
    // but is not below 50 and becomes fully opaque; alpha 0 stays transparent at both thresholds.
    EXPECT_EQ(back.At(1, 1)[3], threshold == 128 ? 0 : 255) << threshold;
    EXPECT_EQ(back.At(2, 2)[3], 0) << threshold;
    EXPECT_EQ(back.At(3, 3)[3], 255) << threshold;
  }
}

TEST(CApiOptions, MaskLessOutputsCompositeOverTheBackground) {
  TempDir dir("bmpf-capi");
  Context ctx;
  Picture p = Pattern(4, 2);
  std::uint8_t* half = p.At(0, 0);
  half[0] = 255, half[1] = 0, half[2] = 0, half[3] = 128;  // half-transparent red
  p.At(1, 0)[3] = 0;
  bmpf_save_options o = BMPF_SAVE_OPTIONS_DEFAULT;
  // Written as 0xRRGGBB, so this is pure blue.
  o.background_rgb = 0x0000FF;
  const std::string out = dir / "a.bmp";
  ASSERT_EQ(bmpf_save_rgba(ctx.get(), out.c_str(), "bmp", 24, p.rgba.data(), 4, 2, p.Stride(), &o), BMPF_OK);
  Picture back;
  ASSERT_EQ(Load(ctx, out, 1, &back), BMPF_OK);
  // Red at alpha 128 over blue: red is 255 * 128 / 255 = 128, and blue keeps the remaining 127.
  // The result is opaque because a 24-bit bitmap has nowhere to store alpha.
  const std::uint8_t expectHalf[4] = {128, 0, 127, 255};
  EXPECT_EQ(Bytes(back.At(0, 0), back.At(0, 0) + 4), Bytes(expectHalf, expectHalf + 4));
  const std::uint8_t expectBackground[4] = {0, 0, 255, 255};
  EXPECT_EQ(Bytes(back.At(1, 0), back.At(1, 0) + 4), Bytes(expectBackground, expectBackground + 4));
}

TEST(CApiOptions, CursorHotspotIsWrittenAndDescribed) {
  TempDir dir("bmpf-capi");
  Context ctx;
  Picture p = Pattern(16, 16);
  bmpf_save_options o = BMPF_SAVE_OPTIONS_DEFAULT;
  o.hotspot_x = 3;
  o.hotspot_y = 11;
  const std::string out = dir / "a.cur";
  ASSERT_EQ(bmpf_save_rgba(ctx.get(), out.c_str(), "cur", 0, p.rgba.data(), 16, 16, p.Stride(), &o), BMPF_OK)
      << ctx.Error();
  bmpf_info info;
  ASSERT_EQ(bmpf_describe(ctx.get(), out.c_str(), 1, &info), BMPF_OK);
  EXPECT_EQ(info.hotspot_x, 3);
  EXPECT_EQ(info.hotspot_y, 11);
  const Bytes file = FileBytes(out);
  ASSERT_GE(file.size(), 22u);
  // The first directory entry starts at byte 6, after the file header, and holds the hot spot as
  // two little-endian 16-bit values at bytes 10 and 12. Both numbers are below 256, so the low
  // bytes are enough.
  EXPECT_EQ(file[10], 3);
  EXPECT_EQ(file[12], 11);
  // Into memory, where the hot spot is set in the scratch output itself: the file's bytes.
  void* bytes = nullptr;
  std::size_t n = 0;
  ASSERT_EQ(bmpf_save_rgba_memory(ctx.get(), "cur", 0, p.rgba.data(), 16, 16, p.Stride(), &o, &bytes, &n), BMPF_OK)
      << ctx.Error();
  EXPECT_EQ(Bytes(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + n), file);
  bmpf_free(bytes);

  // An appended page gets its own hot spot; the first keeps its own.
  Picture small = Pattern(8, 8);
  // 7 is the last column of an 8-pixel-wide page, so this also covers the edge of the range.
  o.hotspot_x = 7;
  o.hotspot_y = 0;
  // Position -1 appends, so the new page is page 2 and the 16 by 16 cursor remains page 1.
  ASSERT_EQ(bmpf_page_insert(ctx.get(), out.c_str(), -1, small.rgba.data(), 8, 8, small.Stride(), 0, &o), BMPF_OK)
      << ctx.Error();
  ASSERT_EQ(bmpf_describe(ctx.get(), out.c_str(), 2, &info), BMPF_OK);
  EXPECT_EQ(info.pages, 2);
  EXPECT_EQ(info.width, 8);
  EXPECT_EQ(info.hotspot_x, 7);
  ASSERT_EQ(bmpf_describe(ctx.get(), out.c_str(), 1, &info), BMPF_OK);
  EXPECT_EQ(info.hotspot_x, 3);
  EXPECT_EQ(info.hotspot_y, 11);
}

TEST(CApiOptions, DitherPercentReachesTheQuantizer) {
  Context ctx;
  // All 1200 pixels have different colours, far more than the 16 a 4-bit palette holds, so the
  // quantizer has to approximate and dithering has something to change.
  Picture p = Gradient(40, 30);
  Bytes outputs[2];
  for (int i = 0; i < 2; ++i) {
    bmpf_save_options o = BMPF_SAVE_OPTIONS_DEFAULT;
    o.dither_percent = i == 0 ? 0 : 100;
    void* bytes = nullptr;
    std::size_t n = 0;
    ASSERT_EQ(bmpf_save_rgba_memory(ctx.get(), "bmp", 4, p.rgba.data(), p.width, p.height, p.Stride(), &o, &bytes, &n),
              BMPF_OK)
        << ctx.Error();
    outputs[i].assign(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + n);
    bmpf_free(bytes);
    bmpf_info info;
    ASSERT_EQ(bmpf_describe_memory(ctx.get(), outputs[i].data(), outputs[i].size(), 1, &info), BMPF_OK);
    EXPECT_EQ(info.bits_per_pixel, 4);
  }
  // Checks only that the setting has an effect, not what the dithered picture looks like.
  EXPECT_NE(outputs[0], outputs[1]);
}

// --- Page edits -------------------------------------------------------------------------------

TEST(CApiPages, InsertReplaceDeleteBuildAndTrimAnIcon) {
  TempDir dir("bmpf-capi");
  Context ctx;
  const std::string icon = dir / "a.ico";
  Picture big = Pattern(32, 32), middle = Pattern(24, 24), small = Pattern(16, 16);
  ASSERT_EQ(bmpf_save_rgba(ctx.get(), icon.c_str(), "ico", 0, big.rgba.data(), 32, 32, big.Stride(), nullptr), BMPF_OK);
  ASSERT_EQ(bmpf_page_insert(ctx.get(), icon.c_str(), -1, small.rgba.data(), 16, 16, small.Stride(), 8, nullptr),
            BMPF_OK)
      << ctx.Error();
  // Position 2 puts the new page before the present page 2, so the widths go from 32, 16 to 32,
  // 24, 16.
  ASSERT_EQ(bmpf_page_insert(ctx.get(), icon.c_str(), 2, middle.rgba.data(), 24, 24, middle.Stride(), 4, nullptr),
            BMPF_OK)
      << ctx.Error();
  const int widths[] = {32, 24, 16};
  for (int page = 1; page <= 3; ++page) {
    Picture back;
    bmpf_info info;
    ASSERT_EQ(Load(ctx, icon, page, &back, &info), BMPF_OK) << ctx.Error();
    EXPECT_EQ(info.pages, 3);
    EXPECT_EQ(info.width, widths[page - 1]);
    // The pages have different depths (chosen by the library, 4 and 8 bits), yet each equals its
    // pattern, as four colours fit them all.
    EXPECT_EQ(back.rgba, Pattern(widths[page - 1], widths[page - 1]).rgba) << "page " << page;
  }

  bmpf_save_options png = BMPF_SAVE_OPTIONS_DEFAULT;
  png.png_page = 1;
  // Alpha 90 is below the default mask threshold, so as an ordinary icon page this picture would
  // come back fully transparent. Only a page stored as PNG returns it unchanged.
  Picture translucent = Pattern(24, 24, 90);
  ASSERT_EQ(bmpf_page_replace(ctx.get(), icon.c_str(), 2, translucent.rgba.data(), 24, 24, translucent.Stride(), 0,
                              &png),
            BMPF_OK)
      << ctx.Error();
  Picture back;
  ASSERT_EQ(Load(ctx, icon, 2, &back), BMPF_OK);
  EXPECT_EQ(back.rgba, translucent.rgba) << "a PNG page keeps its alpha";

  // Pages are renumbered after each delete, so deleting page 1 twice takes 32, 24, 16 to 24, 16
  // and then to 16 alone.
  ASSERT_EQ(bmpf_page_delete(ctx.get(), icon.c_str(), 1), BMPF_OK) << ctx.Error();
  ASSERT_EQ(bmpf_page_delete(ctx.get(), icon.c_str(), 1), BMPF_OK) << ctx.Error();
  const Bytes before = FileBytes(icon);
  // The last page cannot be deleted, and the refusal must leave the icon's bytes as they were.
  EXPECT_EQ(bmpf_page_delete(ctx.get(), icon.c_str(), 1), BMPF_ERR_ONLY_PAGE);
  EXPECT_EQ(FileBytes(icon), before);
  bmpf_info info;
  ASSERT_EQ(bmpf_describe(ctx.get(), icon.c_str(), 1, &info), BMPF_OK);
  EXPECT_EQ(info.pages, 1);
  EXPECT_EQ(info.width, 16);
}

// --- Failures -------------------------------------------------------------------------------

TEST(CApiErrors, SentencesAreTheCommandsAndFilesStayAsTheyWere) {
  TempDir dir("bmpf-capi");
  Context ctx;
  const std::string missing = dir / "missing.bmp";
  bmpf_info info;
  EXPECT_EQ(bmpf_describe(ctx.get(), missing.c_str(), 1, &info), BMPF_ERR_OPEN);
  // The sentence is the path, the reason, then the code's name and number in brackets. It is
  // compared whole, so any change of wording has to be made here too.
  EXPECT_EQ(ctx.Error(), missing + ": cannot open the file (ERR_OPEN -10)");

  const std::string text = dir / "text.bmp";
  { std::ofstream(text) << "not an image at all"; }
  EXPECT_EQ(bmpf_describe(ctx.get(), text.c_str(), 1, &info), BMPF_ERR_FORMAT);
  EXPECT_EQ(ctx.Error(), text + ": not a bitmap, icon or cursor file (ERR_FORMAT -9)");

  const std::string sample = hosttest::Sample("rgb24.bmp");
  ASSERT_EQ(bmpf_describe(ctx.get(), sample.c_str(), 1, &info), BMPF_OK);
  EXPECT_EQ(ctx.Error(), "") << "a success clears the sentence";
  Bytes small(16);
  // The stride is right for the picture but 16 bytes cannot hold it, which gives BMPF_ERR_BUFFER.
  EXPECT_EQ(bmpf_load_rgba(ctx.get(), sample.c_str(), 1, small.data(), 4 * info.width, small.size()), BMPF_ERR_BUFFER);
  EXPECT_NE(ctx.Error().find("BMPF_ERR_BUFFER -1001"), std::string::npos) << ctx.Error();
  // Here the stride of 4 is too short for a row and the buffer is too small as well; the stride
  // decides the status.
  EXPECT_EQ(bmpf_load_rgba(ctx.get(), sample.c_str(), 1, small.data(), 4, small.size()), BMPF_ERR_ARGUMENT);

  // A failed save leaves an existing file byte for byte as it was.
  const std::string kept = dir / "kept.bmp";
  { std::ofstream(kept, std::ios::binary) << "precious"; }
  Picture p = Pattern(4, 4);
  EXPECT_EQ(bmpf_save_rgba(ctx.get(), kept.c_str(), "bmp-rle", 3, p.rgba.data(), 4, 4, p.Stride(), nullptr),
            BMPF_ERR_BAD_BPP);
  EXPECT_EQ(bmpf_save_rgba(ctx.get(), kept.c_str(), "tiff", 0, p.rgba.data(), 4, 4, p.Stride(), nullptr),
            BMPF_ERR_ARGUMENT);
  EXPECT_NE(ctx.Error().find("unknown format 'tiff'"), std::string::npos) << ctx.Error();
  // Four RGBA pixels need 16 bytes a row, so a stride of 8 is refused; the next call has a proper
  // stride but no pixels.
  EXPECT_EQ(bmpf_save_rgba(ctx.get(), kept.c_str(), "bmp", 0, p.rgba.data(), 4, 4, 8, nullptr), BMPF_ERR_ARGUMENT);
  EXPECT_EQ(bmpf_save_rgba(ctx.get(), kept.c_str(), "bmp", 0, nullptr, 4, 4, 16, nullptr), BMPF_ERR_ARGUMENT);
  // The page edit has to read the existing file first, and "precious" is no image, so the status
  // is about the format and not the arguments.
  EXPECT_EQ(bmpf_page_insert(ctx.get(), kept.c_str(), -1, p.rgba.data(), 4, 4, p.Stride(), 0, nullptr),
            BMPF_ERR_FORMAT);
  EXPECT_EQ(FileBytes(kept), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  // The two are text.bmp and kept.bmp; missing.bmp was never created, not even by the failed
  // describe.
  EXPECT_EQ(entries, 2u) << "no temporary file left behind";

  // Both outputs start with values other than null and 0, so the checks below prove that a failed
  // call resets them. A caller may therefore pass out to bmpf_free whatever the status.
  void* out = &entries;
  std::size_t n = 99;
  EXPECT_EQ(bmpf_save_rgba_memory(ctx.get(), "bmp", 5, p.rgba.data(), 4, 4, p.Stride(), nullptr, &out, &n),
            BMPF_ERR_BAD_BPP);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(CApiErrors, AContextWithoutItsFilterSaysWhy) {
  bmpf_context* ctx = bmpf_context_new("/nonexistent/libbmpfilter.so");
  // A filter that cannot be loaded still yields a context, which carries the reason. Callers must
  // look at bmpf_last_error or the next status, not just test for null, and must free the context
  // all the same.
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(std::string(bmpf_last_error(ctx)).find("BMPF_ERR_LIBRARY"), std::string::npos) << bmpf_last_error(ctx);
  bmpf_info info;
  EXPECT_EQ(bmpf_describe(ctx, hosttest::Sample("rgb24.bmp").c_str(), 1, &info), BMPF_ERR_LIBRARY);
  bmpf_context_free(ctx);
  EXPECT_EQ(bmpf_describe(nullptr, "x", 1, &info), BMPF_ERR_ARGUMENT);
  // Without a context there is nowhere to keep a sentence, yet the call still returns a text that
  // is not empty.
  EXPECT_STRNE(bmpf_last_error(nullptr), "");
}

TEST(CApiRaw, HeaderlessPalettedRows) {
  TempDir dir("bmpf-capi");
  const std::string raw = dir / "rows.raw";
  // Two rows of four 8-bit indices, each row padded to 4 bytes, bottom row first.
  { std::ofstream(raw, std::ios::binary).write("\x00\x01\x01\x00\x01\x00\x00\x01", 8); }
  // Two entries of 4 bytes, black and white, so an index of 1 reads as 255 in every colour
  // channel.
  const std::uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  bmpf_raw_geometry g = {4, 2, 8, 0, "raw", palette, 2, nullptr};
  Context ctx;
  Bytes rgba(4 * 4 * 2);
  ASSERT_EQ(bmpf_load_raw_rgba(ctx.get(), raw.c_str(), &g, rgba.data(), 16, rgba.size()), BMPF_OK) << ctx.Error();
  // The file's second row is 1 0 0 1, so the top row starts white, then black (bytes 0 and 4). The
  // first row, 0 1 1 0, becomes the bottom one and starts at byte 16: black, then white at byte
  // 20.
  EXPECT_EQ(rgba[0], 255) << "the top row is the file's second";
  EXPECT_EQ(rgba[4], 0);
  EXPECT_EQ(rgba[16], 0);
  EXPECT_EQ(rgba[20], 255);
  g.format = "raw-jpeg";
  EXPECT_EQ(bmpf_load_raw_rgba(ctx.get(), raw.c_str(), &g, rgba.data(), 16, rgba.size()), BMPF_ERR_ARGUMENT);
}

// --- Threads -------------------------------------------------------------------------------

// What one thread does with its own context: save a picture in four formats, edit an icon, and
// read everything back; the results, as bytes.
Bytes Work(const std::string& dir, int seed) {
  Context ctx;
  Bytes result;
  // The size varies with the seed, 9 to 13 wide and 6 to 8 high, so results mixed up between
  // threads would mostly differ in length as well as content.
  Picture p = Pattern(9 + seed % 5, 6 + seed % 3);
  for (const char* format : {"bmp-rle", "os2", "ico", "cur"}) {
    const std::string out = dir + "/" + std::to_string(seed) + "." + format;
    // BMPF_OK is 0, so any other status ends the work with an empty result, which the caller takes
    // as failure.
    if (bmpf_save_rgba(ctx.get(), out.c_str(), format, 8, p.rgba.data(), p.width, p.height, p.Stride(), nullptr))
      return {};
    if (std::string(format) == "ico" &&
        bmpf_page_insert(ctx.get(), out.c_str(), -1, p.rgba.data(), p.width, p.height, p.Stride(), 4, nullptr))
      return {};
    Picture back;
    if (Load(ctx, out, 1, &back)) return {};
    // Both the decoded pixels and the raw file go into the result, so a difference in either the
    // reading or the writing shows.
    result.insert(result.end(), back.rgba.begin(), back.rgba.end());
    const Bytes file = FileBytes(out);
    result.insert(result.end(), file.begin(), file.end());
  }
  return result;
}

TEST(CApiThreads, SixteenContextsOnSixteenThreadsMatchOneAtATime) {
  constexpr int kThreads = 16;
  // Separate folders keep the parallel run from reading files the serial run left. The paths are
  // not part of the results, so the two runs can still be compared.
  TempDir serialDir("bmpf-capi-serial"), parallelDir("bmpf-capi-parallel");
  std::vector<Bytes> serial(kThreads), parallel(kThreads);
  for (int i = 0; i < kThreads; ++i) serial[i] = Work(serialDir.Path().string(), i);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Each thread writes only its own element of a vector that is not resized meanwhile, so no
      // lock is needed. Every round overwrites the result, and the last one is compared after the
      // joins.
      for (int round = 0; round < 3; ++round) parallel[i] = Work(parallelDir.Path().string(), i);
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    // Two failed runs would both be empty and compare equal, so the serial result must first be
    // shown to hold something.
    ASSERT_FALSE(serial[i].empty()) << i;
    EXPECT_EQ(parallel[i], serial[i]) << "thread " << i;
  }
}

// One version: the library's, its header's macros and the command's --version line.
TEST(CApiVersion, LibraryHeaderAndCommandAgree) {
  const std::string version = bmpf_version();
  EXPECT_EQ(version, BMPF_VERSION_STRING);
  EXPECT_EQ(version, std::to_string(BMPF_VERSION_MAJOR) + "." + std::to_string(BMPF_VERSION_MINOR) + "." +
                         std::to_string(BMPF_VERSION_PATCH));
  const hosttest::RunResult r = hosttest::RunBmpf({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // filter's part of the line open.
  EXPECT_EQ(r.out.rfind("bmpf " + version + " (filter: ", 0), 0u) << r.out;
}

}  // namespace
