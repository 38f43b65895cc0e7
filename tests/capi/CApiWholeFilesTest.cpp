// The C API's whole-file calls: icons built from pictures, conversions file to file that keep
// every page, the page list, and a load that answers the size it needs. Each is checked for what
// it writes and for its refusals, which leave the target as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bmpf.h"
#include "host/HostFixtures.h"
#include "support/FileBuilders.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// Owns one bmpf_context from construction to the end of the scope. Copying is deleted because two
// owners would free the same handle twice.
class Context {
 public:
  Context() : ctx_(bmpf_context_new(nullptr)) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() { bmpf_context_free(ctx_); }
  bmpf_context* get() const { return ctx_; }
  // Returns a copy of the sentence, so a text taken here stays as it was when a later call on the
  // same context fails or succeeds.
  std::string Error() const { return bmpf_last_error(ctx_); }

 private:
  bmpf_context* ctx_;
};

// A square picture of four colours, its top-left quarter transparent when `hole`.
Bytes Pattern(int size, bool hole = false) {
  static const std::uint8_t kColours[4][3] = {{255, 0, 0}, {0, 128, 0}, {0, 0, 255}, {250, 250, 10}};
  Bytes p(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Stripes three pixels wide that move on by two colours with each row: x = 7, y = 1 gives 7
      // / 3 + 2 = 4, and 4 % 4 picks the first colour, red.
      const std::uint8_t* c = kColours[(x / 3 + y * 2) % 4];
      std::uint8_t* o = p.data() + (static_cast<std::size_t>(y) * size + x) * 4;
      const bool clear = hole && x < size / 2 && y < size / 2;
      // A clear pixel is zero in all four bytes, colour included. The icon tests compare whole
      // buffers, so a colour left under alpha 0 here would have to survive the round trip too.
      o[0] = clear ? 0 : c[0], o[1] = clear ? 0 : c[1], o[2] = clear ? 0 : c[2], o[3] = clear ? 0 : 255;
    }
  return p;
}

// The picture only points into `rgba`, so the buffer must outlive it and must not be resized
// meanwhile; a temporary passed here would leave a dangling pointer. Rows are tightly packed: a
// size of 16 gives a stride of 64 bytes.
bmpf_picture PictureOf(const Bytes& rgba, int size) {
  return bmpf_picture{rgba.data(), size, size, static_cast<std::size_t>(size) * 4};
}

// Asks twice: with no room for entries, the call has to refuse with BMPF_ERR_BUFFER and still give
// the count, which then sizes the vector for the second call. The checks are EXPECT because an
// ASSERT cannot be used in a function that returns a value.
std::vector<bmpf_page_entry> Pages(const Context& ctx, const std::string& path) {
  std::size_t count = 0;
  EXPECT_EQ(bmpf_pages(ctx.get(), path.c_str(), nullptr, 0, sizeof(bmpf_page_entry), &count), BMPF_ERR_BUFFER)
      << ctx.Error();
  std::vector<bmpf_page_entry> pages(count);
  EXPECT_EQ(bmpf_pages(ctx.get(), path.c_str(), pages.data(), pages.size(), sizeof(bmpf_page_entry), &count), BMPF_OK)
      << ctx.Error();
  return pages;
}

// The RGBA of a page, through the sized load (a first call for the size, a second for pixels).
Bytes Load(const Context& ctx, const std::string& path, int page, int* width = nullptr, int* height = nullptr) {
  std::int32_t w = -1, h = -1;
  EXPECT_EQ(bmpf_load_rgba_sized(ctx.get(), path.c_str(), page, nullptr, 0, 0, &w, &h), BMPF_ERR_BUFFER) << ctx.Error();
  // Sized from what the refused first call reported, four bytes a pixel and no padding between
  // rows: a page of 16 x 16 takes 1024 bytes at a stride of 64.
  Bytes rgba(static_cast<std::size_t>(w) * h * 4);
  EXPECT_EQ(bmpf_load_rgba_sized(ctx.get(), path.c_str(), page, rgba.data(), static_cast<std::size_t>(w) * 4,
                                 rgba.size(), &w, &h),
            BMPF_OK)
      << ctx.Error();
  if (width) *width = w;
  if (height) *height = h;
  return rgba;
}

TEST(CApiLoadSized, AnswersTheSizeThenFillsAsTheLoadDoes) {
  Context ctx;
  const std::string multi = hosttest::Sample("multi.ico");
  // The three pages differ in form: two are stored as bitmaps and the last as PNG data, so both
  // ways of decoding are compared.
  for (int page = 1; page <= 3; ++page) {
    int w = 0, h = 0;
    const Bytes sized = Load(ctx, multi, page, &w, &h);
    bmpf_info info;
    ASSERT_EQ(bmpf_describe(ctx.get(), multi.c_str(), page, &info), BMPF_OK);
    EXPECT_EQ(w, info.width);
    EXPECT_EQ(h, info.height);
    // The plain load is given a buffer of the size the sized load answered, so it also confirms
    // that this size is enough for it.
    Bytes plain(sized.size());
    ASSERT_EQ(bmpf_load_rgba(ctx.get(), multi.c_str(), page, plain.data(), static_cast<std::size_t>(w) * 4, plain.size()),
              BMPF_OK);
    EXPECT_EQ(sized, plain) << "page " << page;
  }
  // A buffer one byte short is refused with the size still given; a failing load gives 0 x 0.
  std::int32_t w = -1, h = -1;
  // Page 1 is 16 x 16 and needs 1024 bytes; this is 1023, with a stride of 64 that is right in
  // itself, so only the total can be the reason for the refusal.
  Bytes small(16 * 16 * 4 - 1);
  EXPECT_EQ(bmpf_load_rgba_sized(ctx.get(), multi.c_str(), 1, small.data(), 64, small.size(), &w, &h), BMPF_ERR_BUFFER);
  // Both sides in one number: 16 * 100 + 16 = 1616.
  EXPECT_EQ(w * 100 + h, 1616);
  // With a null buffer a page that exists would answer BMPF_ERR_BUFFER, so the missing page has to
  // be noticed before the buffer is looked at.
  EXPECT_EQ(bmpf_load_rgba_sized(ctx.get(), multi.c_str(), 9, nullptr, 0, 0, &w, &h), BMPF_ERR_BAD_PAGE);
  // The call before left 16 and 16 in these, so the zeros must have been written by the failing
  // call itself.
  EXPECT_EQ(w + h, 0);
}

// What a load left in the context: the sentence, the warning and the report.
struct LoadAnswer {
  bmpf_status status = BMPF_OK;
  std::string error, warning;
  bmpf_read_report report{};
  Bytes rgba;
  // The size and the pixels keep these empty values when the sized load fails, which is what the
  // one-call load has to answer for the same failure.
  std::int32_t width = 0, height = 0;
};

// Must run straight after the load it describes, since the context holds the outcome of its latest
// call. The texts are copied into the answer, so later loads on the context don't change it.
LoadAnswer Answer(const Context& ctx, bmpf_status status) {
  LoadAnswer a;
  a.status = status;
  a.error = ctx.Error();
  a.warning = bmpf_last_warning(ctx.get());
  EXPECT_EQ(bmpf_last_report(ctx.get(), &a.report, sizeof a.report), BMPF_OK);
  return a;
}

// The sized load, twice (size, then pixels), as a caller of it does.
LoadAnswer SizedLoad(const Context& ctx, const std::string& path, int page) {
  std::int32_t w = 0, h = 0;
  bmpf_status s = bmpf_load_rgba_sized(ctx.get(), path.c_str(), page, nullptr, 0, 0, &w, &h);
  // BMPF_ERR_BUFFER is the good outcome of a size request. Any other status is the failure of the
  // page itself and is returned at once, with 0 x 0 and no pixels.
  if (s != BMPF_ERR_BUFFER) return Answer(ctx, s);
  Bytes rgba(static_cast<std::size_t>(w) * h * 4);
  s = bmpf_load_rgba_sized(ctx.get(), path.c_str(), page, rgba.data(), static_cast<std::size_t>(w) * 4, rgba.size(),
                           &w, &h);
  // Taken after the second call only, so the answer holds what the pixel load left and not the
  // refusal that the size request provoked.
  LoadAnswer a = Answer(ctx, s);
  a.rgba = std::move(rgba);
  a.width = w;
  a.height = h;
  return a;
}

// Loads in one call, where the library allocates the pixels. They are copied into the answer and
// the block is given back with bmpf_free, so the caller of this function has nothing to release.
LoadAnswer AllocLoad(const Context& ctx, const std::string& path, int page) {
  // Its own address serves as a start value that is not null: a failing call that leaves the
  // pointer unwritten is then caught by the null check below. It is never read through.
  std::uint8_t* block = reinterpret_cast<std::uint8_t*>(&block);  // must come back NULL on failure
  // Starting at -1 rather than 0 makes the 0 x 0 of a failure something the call must write.
  std::int32_t w = -1, h = -1;
  const bmpf_status s = bmpf_load_rgba_alloc(ctx.get(), path.c_str(), page, &block, &w, &h);
  LoadAnswer a = Answer(ctx, s);
  a.width = w;
  a.height = h;
  if (s == BMPF_OK) {
    EXPECT_NE(block, nullptr);
    // The block has no stride of its own to report: its rows follow each other at w * 4 bytes, so
    // w * h * 4 bytes are the whole picture.
    a.rgba.assign(block, block + static_cast<std::size_t>(w) * h * 4);
  } else {
    EXPECT_EQ(block, nullptr) << path;
    EXPECT_EQ(w + h, 0) << path;
  }
  // Reached on both paths: it releases the pixels after a success and is handed a null pointer
  // after a failure.
  bmpf_free(block);
  return a;
}

// Compares every part with EXPECT, so one run shows all the differences of a case, each labelled
// with `what`.
void ExpectSameAnswer(const LoadAnswer& got, const LoadAnswer& want, const std::string& what) {
  EXPECT_EQ(got.status, want.status) << what << ": " << got.error;
  EXPECT_EQ(got.error, want.error) << what;
  EXPECT_EQ(got.warning, want.warning) << what;
  // The whole struct is compared byte by byte, so a field added to the report is covered without a
  // change here.
  EXPECT_EQ(std::memcmp(&got.report, &want.report, sizeof got.report), 0) << what;
  EXPECT_EQ(got.width, want.width) << what;
  EXPECT_EQ(got.height, want.height) << what;
  // The vectors are compared inside EXPECT_TRUE so that a mismatch does not print pixel bytes into
  // the log.
  EXPECT_TRUE(got.rgba == want.rgba) << what;
}

// The one-call load gives what the sized load gives, pixels, sentence, warning and report alike,
// for pages that load (every form of page, one above 256 x 256, data cut short) and for every
// kind of failure, strict reading included.
TEST(CApiLoadAlloc, AnswersAsTheSizedLoadForEveryPageAndFailure) {
  using testsupport::BmpBuilder;
  using testsupport::IconBuilder;
  using testsupport::IconPage;
  testsupport::TempDir dir("bmpf-capi-alloc");
  // Writes the bytes under the test's folder and returns the path, so each file can be built and
  // named in one expression.
  const auto write = [&](const char* name, const Bytes& bytes) {
    const std::string path = dir / name;
    testsupport::WriteFileBytes(path, bytes);
    return path;
  };
  // RLE8 whose data stops after one run, without an end code: read with the rest blank.
  const std::string cut = write("cut.bmp", BmpBuilder(8, 4, 8).Compression(1).Pixels({2, 5}).Build());
  // An icon's directory has one byte for each side, where 0 stands for 256, so the true size of a
  // 300 x 260 page is found only in its PNG data.
  const std::string large = write("large.ico", IconBuilder().Add(IconPage::Png(testsupport::MinimalPng(300, 260))).Build());
  const std::string text = write("text.bmp", Bytes{'h', 'e', 'l', 'l', 'o'});
  struct Case {
    std::string path;
    int page;
    bool strict;
  };
  // The cut bitmap is listed twice, with strict reading off and on. The failures are a page past
  // the end of an icon and of a bitmap, a file that is no picture, a path that does not exist and
  // a folder given as a file.
  std::vector<Case> cases = {
      {hosttest::Sample("multi.ico"), 1, false}, {hosttest::Sample("multi.ico"), 2, false},
      {hosttest::Sample("multi.ico"), 3, false}, {hosttest::Sample("arrow.cur"), 1, false},
      {large, 1, false},                         {cut, 1, false},
      {cut, 1, true},                            {hosttest::Sample("multi.ico"), 9, false},
      {hosttest::Sample("rgb24.bmp"), 2, false}, {text, 1, false},
      {dir / "missing.bmp", 1, false},           {dir.Path().string(), 1, false},
  };
  for (const char* sample : {"array.bmp", "os2-core.bmp", "os2-v2.bmp", "pal4.bmp", "pal8-topdown.bmp", "pal8.bmp",
                             "rgb1.bmp", "rgb16-565.bmp", "rgb24.bmp", "rgb32.bmp", "rle4.bmp", "rle8.bmp"})
    cases.push_back({hosttest::Sample(sample), 1, false});
  // One context for each way of loading. With a shared one, the second load could pass the
  // comparison on a sentence, warning or report that the first had left there.
  Context sized, alloc;
  for (const Case& c : cases) {
    const std::string what = c.path + " page " + std::to_string(c.page) + (c.strict ? " strict" : "");
    // Strictness stays set in a context from one load to the next, so both contexts get it for
    // every case, off as well as on.
    bmpf_set_strict(sized.get(), c.strict ? 1 : 0);
    bmpf_set_strict(alloc.get(), c.strict ? 1 : 0);
    const LoadAnswer want = SizedLoad(sized, c.path, c.page);
    ExpectSameAnswer(AllocLoad(alloc, c.path, c.page), want, what);
  }
  // The pages that load are all there, and the cut one reports where its data ended.
  EXPECT_EQ(AllocLoad(alloc, large, 1).width * 1000 + AllocLoad(alloc, large, 1).height, 300260);
  // Set explicitly, so that this check does not depend on which case came last in the table. The
  // cut file has to load here.
  bmpf_set_strict(alloc.get(), 0);
  const LoadAnswer cutAnswer = AllocLoad(alloc, cut, 1);
  EXPECT_EQ(cutAnswer.status, BMPF_OK);
  EXPECT_EQ(cutAnswer.report.truncated, 1);
  EXPECT_FALSE(cutAnswer.warning.empty());
  // Missing pointers are the caller's mistake.
  std::uint8_t* block = nullptr;
  std::int32_t w = 0, h = 0;
  // Each of these four calls has one null among otherwise usable arguments, so the refusal can
  // come only from that one: the block, the width, the path, then the context.
  EXPECT_EQ(bmpf_load_rgba_alloc(alloc.get(), cut.c_str(), 1, nullptr, &w, &h), BMPF_ERR_ARGUMENT);
  EXPECT_EQ(bmpf_load_rgba_alloc(alloc.get(), cut.c_str(), 1, &block, nullptr, &h), BMPF_ERR_ARGUMENT);
  EXPECT_EQ(bmpf_load_rgba_alloc(alloc.get(), nullptr, 1, &block, &w, &h), BMPF_ERR_ARGUMENT);
  EXPECT_EQ(bmpf_load_rgba_alloc(nullptr, cut.c_str(), 1, &block, &w, &h), BMPF_ERR_ARGUMENT);
  // None of the refusals stored a block, so there is nothing to free.
  EXPECT_EQ(block, nullptr);
}

// The palette indices of a page, through bmpf_load_indexed (a first call for the size).
bmpf_status LoadIndexed(const Context& ctx, const std::string& path, int page, Bytes* indices, bmpf_indexed_info* info) {
  // The refused size request still fills `info` with the width and height, which the buffer below
  // is made from. On any other status the function returns at once and `indices` keeps its earlier
  // contents.
  const bmpf_status s = bmpf_load_indexed(ctx.get(), path.c_str(), page, nullptr, 0, 0, info);
  if (s != BMPF_ERR_BUFFER) return s;
  // One byte a pixel, whatever the depth in the file. The filler 0xEE is 238, an index the small
  // test bitmap does not use, so a pixel the load skips shows up in the comparison.
  indices->assign(static_cast<std::size_t>(info->width) * info->height, 0xEE);
  return bmpf_load_indexed(ctx.get(), path.c_str(), page, indices->data(), static_cast<std::size_t>(info->width),
                           indices->size(), info);
}

// A bitmap of 8 bits, 5 x 2 (rows padded to 8 bytes), whose palette names one colour twice:
// indices that no RGBA decode can give back.
Bytes TwinColourBitmap() {
  // Entries are stored blue, green, red and a zero byte. Entries 0 and 2 are equal on purpose:
  // anything that went through colours would turn one index into the other.
  const std::uint8_t palette[3][4] = {{10, 20, 30, 0}, {200, 100, 50, 0}, {10, 20, 30, 0}};
  const std::uint8_t rows[2][8] = {{0, 1, 2, 2, 0, 0, 0, 0}, {2, 2, 1, 0, 1, 0, 0, 0}};  // bottom row first
  // 14 + 40 bytes of headers, 12 of palette and 16 of rows: 82 bytes in all. Header fields not
  // written below stay 0, among them the compression, which makes the rows plain.
  Bytes f(14 + 40 + sizeof palette + sizeof rows, 0);
  // Writes the low `n` bytes of `v`, lowest first, as the format stores its numbers: 66 in four
  // bytes becomes 42 00 00 00 in hex.
  const auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  f[0] = 'B', f[1] = 'M';
  put(2, static_cast<std::uint32_t>(f.size()), 4);
  // Where the rows begin: 14 + 40 + 12 = 66, the same place the second memcpy writes them to.
  put(10, 14 + 40 + sizeof palette, 4);
  // The header size, width 5, height 2, one plane, 8 bits and three palette colours. The height is
  // positive, which means that the bottom row comes first in the file.
  put(14, 40, 4), put(18, 5, 4), put(22, 2, 4), put(26, 1, 2), put(28, 8, 2), put(46, 3, 4);
  std::memcpy(f.data() + 54, palette, sizeof palette);
  std::memcpy(f.data() + 54 + sizeof palette, rows, sizeof rows);
  return f;
}

TEST(CApiLoadIndexed, IndicesAsStoredWithTheirPalette) {
  Context ctx;
  testsupport::TempDir dir("bmpf-capi-indexed");
  const std::string twin = dir / "twin.bmp";
  testsupport::WriteFileBytes(twin, TwinColourBitmap());
  Bytes indices;
  {
    bmpf_indexed_info info;
    ASSERT_EQ(LoadIndexed(ctx, twin, 1, &indices, &info), BMPF_OK) << ctx.Error();
    // The top row comes first, so the second stored row leads, and the three padding bytes of each
    // row are gone. The 2s and 0s stay apart although they name the same colour.
    EXPECT_EQ(indices, (Bytes{2, 2, 1, 0, 1, 0, 1, 2, 2, 0}));
    EXPECT_EQ(info.bits_per_pixel, 8);
    // The file has three colours, but the palette answered covers every index that 8 bits can
    // hold.
    EXPECT_EQ(info.colours, 256);
    // Three bytes an entry in the order red, green, blue, so the stored 10, 20, 30 comes back as
    // 30, 20, 10, and the twin entry is kept in its place.
    EXPECT_EQ(Bytes(info.palette, info.palette + 9), (Bytes{30, 20, 10, 50, 100, 200, 30, 20, 10}));
    // The first byte of entry 3, the first one the file does not define: such entries are filled
    // with zeros.
    EXPECT_EQ(info.palette[9], 0);
  }
  // Every palette sample, bitmaps and an icon page: the palette's colours at the indices are
  // what the RGBA load shows wherever the page is opaque.
  const struct {
    const char* sample;
    // A `bits` of 0 leaves the depth unchecked for that sample.
    int page, bits;
  } kSamples[] = {{"rgb1.bmp", 1, 1},        {"pal4.bmp", 1, 4}, {"rle4.bmp", 1, 4},       {"pal8.bmp", 1, 8},
                  {"pal8-topdown.bmp", 1, 8}, {"rle8.bmp", 1, 8}, {"os2-core.bmp", 1, 0}, {"multi.ico", 1, 4}};
  for (const auto& c : kSamples) {
    const std::string path = hosttest::Sample(c.sample);
    bmpf_indexed_info info;
    const bmpf_status s = LoadIndexed(ctx, path, c.page, &indices, &info);
    bmpf_info described;
    ASSERT_EQ(bmpf_describe(ctx.get(), path.c_str(), c.page, &described), BMPF_OK);
    // What is right depends on the depth that bmpf_describe gives: above 8 bits a page has no
    // palette and must be refused, and there are no indices to compare.
    if (described.bits_per_pixel > 8) {
      EXPECT_EQ(s, BMPF_ERR_BAD_BPP) << c.sample;
      continue;
    }
    ASSERT_EQ(s, BMPF_OK) << c.sample << ": " << ctx.Error();
    if (c.bits) {
      EXPECT_EQ(info.bits_per_pixel, c.bits) << c.sample;
    }
    const Bytes rgba = Load(ctx, path, c.page);
    // Four RGBA bytes for each index. The loop below walks both buffers with one counter, so it
    // may run only if this holds.
    ASSERT_EQ(rgba.size(), indices.size() * 4) << c.sample;
    for (std::size_t i = 0; i < indices.size(); ++i) {
      // Checked before the index is used to address the palette, three bytes an entry.
      ASSERT_LT(indices[i], info.colours) << c.sample;
      if (rgba[4 * i + 3] != 255) continue;
      // Pixel 5 with index 2, for example, compares palette bytes 6 to 8 with RGBA bytes 20 to 22.
      ASSERT_EQ(Bytes(info.palette + 3 * indices[i], info.palette + 3 * indices[i] + 3),
                Bytes(rgba.begin() + 4 * i, rgba.begin() + 4 * i + 3))
          << c.sample << " pixel " << i;
    }
  }
  // Pages without a palette, a page the file lacks, and a short buffer.
  bmpf_indexed_info info;
  // The order matters: the check after the loop reads the sentence of the last refusal, so the
  // page stored as PNG data has to come second.
  for (const auto& [sample, page] : {std::pair{"rgb24.bmp", 1}, std::pair{"multi.ico", 3}})
    EXPECT_EQ(LoadIndexed(ctx, hosttest::Sample(sample), page, &indices, &info), BMPF_ERR_BAD_BPP) << sample;
  EXPECT_NE(ctx.Error().find("PNG data"), std::string::npos) << ctx.Error();
  EXPECT_EQ(LoadIndexed(ctx, hosttest::Sample("multi.ico"), 4, &indices, &info), BMPF_ERR_BAD_PAGE);
  // The 5 x 2 page needs 10 bytes, so 9 is one too few at the right stride of 5.
  Bytes small(9);
  EXPECT_EQ(bmpf_load_indexed(ctx.get(), twin.c_str(), 1, small.data(), 5, small.size(), &info), BMPF_ERR_BUFFER);
  // 5 * 10 + 2 = 52: the size is answered along with the refusal.
  EXPECT_EQ(info.width * 10 + info.height, 52);
  // A stride of 4 cannot hold a row of 5. The buffer is too short as well, so the answer shows
  // that the stride is judged first.
  EXPECT_EQ(bmpf_load_indexed(ctx.get(), twin.c_str(), 1, small.data(), 4, small.size(), &info), BMPF_ERR_ARGUMENT);
}

TEST(CApiPages, ListsSizeDepthFormBytesAndHotspot) {
  Context ctx;
  const std::vector<bmpf_page_entry> pages = Pages(ctx, hosttest::Sample("multi.ico"));
  ASSERT_EQ(pages.size(), 3u);
  const struct {
    int width, bits;
    const char* kind;
  } kExpected[] = {{16, 4, "bitmap"}, {32, 32, "bitmap"}, {48, 32, "png"}};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].page, static_cast<int>(i) + 1);
    EXPECT_EQ(pages[i].width, kExpected[i].width);
    // The pages are square, so the expected width serves for the height too.
    EXPECT_EQ(pages[i].height, kExpected[i].width);
    EXPECT_EQ(pages[i].bits_per_pixel, kExpected[i].bits);
    EXPECT_STREQ(pages[i].kind, kExpected[i].kind);
    EXPECT_GT(pages[i].bytes, 0u);
    EXPECT_EQ(pages[i].has_hotspot, 0);
  }
  const std::string arrow = hosttest::Sample("arrow.cur");
  const std::vector<bmpf_page_entry> cursor = Pages(ctx, arrow);
  ASSERT_EQ(cursor.size(), 1u);
  bmpf_info info;
  // The expected hot spot comes from bmpf_describe, so this checks that the two calls agree and
  // needs no numbers from the sample.
  ASSERT_EQ(bmpf_describe(ctx.get(), arrow.c_str(), 1, &info), BMPF_OK);
  EXPECT_EQ(cursor[0].has_hotspot, 1);
  EXPECT_EQ(cursor[0].hotspot_x, info.hotspot_x);
  EXPECT_EQ(cursor[0].hotspot_y, info.hotspot_y);
}

TEST(CApiPages, EntriesOfALaterLargerLayoutAndTooFewOfThem) {
  Context ctx;
  const std::string multi = hosttest::Sample("multi.ico");
  // A caller built with a larger entry: each entry filled as far as this one goes, the rest kept.
  struct Larger {
    // Has to be the first member: the library gets the address of the first entry and moves on by
    // sizeof(Larger) to reach the next one.
    bmpf_page_entry entry;
    std::uint32_t later;
  };
  // The marker sits right behind each entry, so a write beyond the entry's known fields would
  // change it.
  std::vector<Larger> larger(3, Larger{{}, 0xA5A5A5A5u});
  std::size_t count = 0;
  ASSERT_EQ(bmpf_pages(ctx.get(), multi.c_str(), &larger[0].entry, larger.size(), sizeof(Larger), &count), BMPF_OK);
  const std::vector<bmpf_page_entry> plain = Pages(ctx, multi);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::memcmp(&larger[i].entry, &plain[i], sizeof(bmpf_page_entry)), 0) << i;
    EXPECT_EQ(larger[i].later, 0xA5A5A5A5u) << i;
  }
  // Two entries for three pages: the call refuses, yet it fills the two it has room for and gives
  // the full count, so a caller can use what fits or ask again.
  std::vector<bmpf_page_entry> two(2);
  EXPECT_EQ(bmpf_pages(ctx.get(), multi.c_str(), two.data(), 2, sizeof(bmpf_page_entry), &count), BMPF_ERR_BUFFER);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(two[1].width, 32);
  EXPECT_NE(ctx.Error().find("the file has 3 pages"), std::string::npos) << ctx.Error();
  // An entry size below the library's own is refused, while a larger one is accepted above. The
  // count pointer is required as well.
  EXPECT_EQ(bmpf_pages(ctx.get(), multi.c_str(), two.data(), 2, sizeof(bmpf_page_entry) - 4, &count), BMPF_ERR_ARGUMENT);
  EXPECT_EQ(bmpf_pages(ctx.get(), multi.c_str(), two.data(), 2, sizeof(bmpf_page_entry), nullptr), BMPF_ERR_ARGUMENT);
  EXPECT_EQ(bmpf_pages(ctx.get(), hosttest::Sample("pal8.bmp").c_str(), two.data(), 2, sizeof(bmpf_page_entry), &count),
            BMPF_ERR_ARGUMENT);
  EXPECT_NE(ctx.Error().find("is a bitmap, not an icon or cursor"), std::string::npos) << ctx.Error();
  EXPECT_EQ(count, 0u);
}

TEST(CApiConvert, IconToIconKeepsEveryPageInItsOwnForm) {
  Context ctx;
  testsupport::TempDir dir("bmpf-capi-convert");
  const std::string multi = hosttest::Sample("multi.ico");
  const std::string copy = dir / "copy.ico";
  // Page 0 takes every page and bits 0 leaves each at its own depth, as the comparison below
  // shows; the options may be null.
  ASSERT_EQ(bmpf_convert(ctx.get(), multi.c_str(), copy.c_str(), "ico", 0, 0, nullptr), BMPF_OK) << ctx.Error();
  const std::vector<bmpf_page_entry> from = Pages(ctx, multi), to = Pages(ctx, copy);
  // ASSERT, because the loop and the check of the third page index both lists by the same number.
  ASSERT_EQ(to.size(), from.size());
  for (std::size_t i = 0; i < from.size(); ++i) {
    EXPECT_EQ(to[i].width, from[i].width) << i;
    EXPECT_EQ(to[i].bits_per_pixel, from[i].bits_per_pixel) << i;
    EXPECT_EQ(Load(ctx, copy, static_cast<int>(i) + 1), Load(ctx, multi, static_cast<int>(i) + 1)) << i;
  }
  EXPECT_STREQ(to[2].kind, "png");

  // One page to a PNG file; a cursor's hot spot carried, or the one asked for.
  const std::string png = dir / "two.png";
  // A page number picks one page, and in the PNG file it becomes page 1.
  ASSERT_EQ(bmpf_convert(ctx.get(), multi.c_str(), png.c_str(), "png", 2, 0, nullptr), BMPF_OK) << ctx.Error();
  EXPECT_EQ(Load(ctx, png, 1), Load(ctx, multi, 2));
  const std::string arrow = hosttest::Sample("arrow.cur"), cur = dir / "a.cur";
  ASSERT_EQ(bmpf_convert(ctx.get(), arrow.c_str(), cur.c_str(), "cur", 0, 0, nullptr), BMPF_OK) << ctx.Error();
  EXPECT_EQ(Pages(ctx, cur)[0].hotspot_x, Pages(ctx, arrow)[0].hotspot_x);
  bmpf_save_options o;
  // Fills every option first. The struct starts out uninitialised, so setting only the hot spot
  // would pass indeterminate values for the rest.
  bmpf_save_options_init(&o);
  o.hotspot_x = 5, o.hotspot_y = 6;
  // The target exists from the conversion before, so this also shows that a success replaces it.
  // The hot spot 5, 6 wins over the cursor's own and reads back as 5 * 100 + 6 = 506.
  ASSERT_EQ(bmpf_convert(ctx.get(), arrow.c_str(), cur.c_str(), "cur", 0, 0, &o), BMPF_OK) << ctx.Error();
  EXPECT_EQ(Pages(ctx, cur)[0].hotspot_x * 100 + Pages(ctx, cur)[0].hotspot_y, 506);
  // A bitmap at another depth and compression.
  const std::string rle = dir / "rle.bmp";
  ASSERT_EQ(bmpf_convert(ctx.get(), hosttest::Sample("pal8.bmp").c_str(), rle.c_str(), "bmp-rle", 0, 8, nullptr),
            BMPF_OK)
      << ctx.Error();
  bmpf_info info;
  ASSERT_EQ(bmpf_describe(ctx.get(), rle.c_str(), 1, &info), BMPF_OK);
  EXPECT_STREQ(info.compression, "rle8");
  // Run-length coding changes only how the indices are stored, so the pixels must be equal, not
  // merely close.
  EXPECT_EQ(Load(ctx, rle, 1), Load(ctx, hosttest::Sample("pal8.bmp"), 1));
}

TEST(CApiConvert, RefusalsLeaveTheTargetAlone) {
  Context ctx;
  testsupport::TempDir dir("bmpf-capi-convert-bad");
  const std::string multi = hosttest::Sample("multi.ico"), bmp = hosttest::Sample("rgb24.bmp");
  const std::string target = dir / "out.bin";
  // The target exists beforehand with known contents, so a refusal that had already opened,
  // emptied or removed it would be seen.
  const Bytes before = {'k', 'e', 'e', 'p'};
  testsupport::WriteFileBytes(target, before);
  bmpf_save_options hot;
  bmpf_save_options_init(&hot);
  // A position that would suit a cursor, so the icon format is the only reason to refuse it.
  hot.hotspot_x = 1, hot.hotspot_y = 1;
  bmpf_save_options dither;
  bmpf_save_options_init(&dither);
  // One above 100 percent, the nearest value out of range.
  dither.dither_percent = 101;
  const struct {
    const char* name;
    std::string src;
    const char* format;
    int page, bits;
    const bmpf_save_options* options;
    bmpf_status status;
    // A fragment the error sentence must contain, which ties the refusal to the intended reason
    // where several cases share a status.
    const char* words;
  } kCases[] = {
      {"page out of range", multi, "png", 9, 0, nullptr, BMPF_ERR_BAD_PAGE, "page 9 asked, the file has 3 pages"},
      {"page of a bitmap", bmp, "png", 2, 0, nullptr, BMPF_ERR_BAD_PAGE, "the file has 1 page"},
      {"negative page", multi, "png", -1, 0, nullptr, BMPF_ERR_ARGUMENT, "pages count from 1"},
      {"unknown format", bmp, "gif", 0, 0, nullptr, BMPF_ERR_ARGUMENT, "unknown format 'gif'"},
      {"depth 5", bmp, "bmp", 0, 5, nullptr, BMPF_ERR_BAD_BPP, "bits 5"},
      {"depth for png", bmp, "png", 0, 8, nullptr, BMPF_ERR_BAD_BPP, "PNG files take bits 0"},
      {"16 bits icon", bmp, "ico", 0, 16, nullptr, BMPF_ERR_BAD_BPP, "not an icon or cursor depth"},
      {"hot spot of an icon", bmp, "ico", 0, 0, &hot, BMPF_ERR_ARGUMENT, "are for cursors"},
      {"dither", bmp, "bmp", 0, 8, &dither, BMPF_ERR_ARGUMENT, "dither_percent 101"},
      {"missing source", dir / "none.bmp", "bmp", 0, 0, nullptr, BMPF_ERR_OPEN, "none.bmp"},
  };
  // Each case has to give the status, name the reason and leave the target's bytes alone. A failed
  // check does not stop the cases after it.
  for (const auto& c : kCases) {
    EXPECT_EQ(bmpf_convert(ctx.get(), c.src.c_str(), target.c_str(), c.format, c.page, c.bits, c.options), c.status)
        << c.name << ": " << ctx.Error();
    EXPECT_NE(ctx.Error().find(c.words), std::string::npos) << c.name << ": " << ctx.Error();
    EXPECT_EQ(testsupport::ReadFileBytes(target), before) << c.name;
  }
  // A folder as the target fails when the file is to be created, with a source that is fine in
  // itself.
  EXPECT_EQ(bmpf_convert(ctx.get(), bmp.c_str(), dir.Path().string().c_str(), "bmp", 0, 0, nullptr), BMPF_ERR_CREATE);
  EXPECT_NE(ctx.Error().find("is a folder"), std::string::npos) << ctx.Error();
  EXPECT_EQ(bmpf_convert(ctx.get(), nullptr, target.c_str(), "bmp", 0, 0, nullptr), BMPF_ERR_ARGUMENT);
  EXPECT_EQ(bmpf_convert(ctx.get(), bmp.c_str(), target.c_str(), nullptr, 0, 0, nullptr), BMPF_ERR_ARGUMENT);
}

TEST(CApiMakeIcon, OnePagePerPictureOrPerSize) {
  Context ctx;
  testsupport::TempDir dir("bmpf-capi-make-icon");
  const Bytes p16 = Pattern(16), p32 = Pattern(32, true), p64 = Pattern(64);
  const bmpf_picture pictures[] = {PictureOf(p16, 16), PictureOf(p32, 32)};
  const std::string ico = dir / "two.ico";
  // With no sizes given, each picture becomes one page of its own size, in the order of the array.
  ASSERT_EQ(bmpf_make_icon(ctx.get(), ico.c_str(), "ico", 0, pictures, 2, nullptr, 0, nullptr), BMPF_OK) << ctx.Error();
  const std::vector<bmpf_page_entry> two = Pages(ctx, ico);
  ASSERT_EQ(two.size(), 2u);
  // 16 * 1000 + 32 = 16032, which fixes the order of the pages as well as their widths.
  EXPECT_EQ(two[0].width * 1000 + two[1].width, 16032);
  // A picture of four colours is stored exactly; the transparent quarter comes back transparent.
  EXPECT_EQ(Load(ctx, ico, 1), p16);
  EXPECT_EQ(Load(ctx, ico, 2), p32);

  // One picture resampled to each size, a cursor's hot spot scaled from the picture's pixels.
  bmpf_save_options o;
  bmpf_save_options_init(&o);
  // Given in the pixels of the 64 x 64 picture: half way across and a quarter of the way down.
  o.hotspot_x = 32, o.hotspot_y = 16;
  const std::int32_t sizes[] = {16, 32, 48};
  const bmpf_picture one = PictureOf(p64, 64);
  const std::string cur = dir / "sized.cur";
  ASSERT_EQ(bmpf_make_icon(ctx.get(), cur.c_str(), "cur", 0, &one, 1, sizes, 3, &o), BMPF_OK) << ctx.Error();
  const std::vector<bmpf_page_entry> sized = Pages(ctx, cur);
  ASSERT_EQ(sized.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sized[i].width, sizes[i]);
    EXPECT_EQ(sized[i].has_hotspot, 1);
    // The hot spot scales with the page: for 16 it is 32 * 16 / 64 = 8 across and 4 down, for 48
    // it is 24 and 12.
    EXPECT_EQ(sized[i].hotspot_x, sizes[i] / 2) << i;
    EXPECT_EQ(sized[i].hotspot_y, sizes[i] / 4) << i;
  }
  // A depth asked for every page, and every page PNG data with "ico-png".
  const std::string deep = dir / "deep.ico", png = dir / "png.ico";
  ASSERT_EQ(bmpf_make_icon(ctx.get(), deep.c_str(), "ico", 24, pictures, 2, nullptr, 0, nullptr), BMPF_OK);
  for (const bmpf_page_entry& e : Pages(ctx, deep)) EXPECT_EQ(e.bits_per_pixel, 24);
  ASSERT_EQ(bmpf_make_icon(ctx.get(), png.c_str(), "ico-png", 0, pictures, 2, nullptr, 0, nullptr), BMPF_OK);
  // Small pages too: the 16 x 16 one is PNG data here, while plain "ico" chooses a form for each
  // page.
  for (const bmpf_page_entry& e : Pages(ctx, png)) EXPECT_STREQ(e.kind, "png");
  EXPECT_EQ(Load(ctx, png, 2), p32);
}

TEST(CApiMakeIcon, RefusalsNameThePictureAndLeaveTheTargetAlone) {
  Context ctx;
  testsupport::TempDir dir("bmpf-capi-make-icon-bad");
  const std::string target = dir / "kept.ico";
  const Bytes before = {'k', 'e', 'e', 'p'};
  testsupport::WriteFileBytes(target, before);
  const Bytes p16 = Pattern(16), p256 = Pattern(256);
  const bmpf_picture two[] = {PictureOf(p16, 16), PictureOf(p16, 16)};
  // A page of 256 in a cursor would have to be PNG data, which cursors do not take.
  const bmpf_picture big = PictureOf(p256, 256);
  bmpf_picture narrow = PictureOf(p16, 16);
  // A row of 16 pixels takes 64 bytes, so 60 is one pixel short.
  narrow.stride = 60;
  bmpf_save_options outside;
  bmpf_save_options_init(&outside);
  // Columns run from 0 to 15, so 16 is the first one outside, while the row is a good one. With
  // the icon format the same options are refused for being there at all.
  outside.hotspot_x = 16, outside.hotspot_y = 0;
  // The first size in `bad` is fine, so the refusal has to go through the list and name the 300.
  const std::int32_t bad[] = {16, 300}, fine[] = {16, 32};
  const struct {
    const char* name;
    const char* format;
    int bits;
    const bmpf_picture* pictures;
    // Apart from the array, so that a case can use fewer pictures than `two` holds: the size 300
    // case takes one, and the first case none, with a valid pointer.
    std::size_t count;
    const std::int32_t* sizes;
    std::size_t nsizes;
    const bmpf_save_options* options;
    bmpf_status status;
    const char* words;
  } kCases[] = {
      {"no pictures", "ico", 0, two, 0, nullptr, 0, nullptr, BMPF_ERR_ARGUMENT, "no pictures"},
      {"a bitmap format", "bmp", 0, two, 2, nullptr, 0, nullptr, BMPF_ERR_ARGUMENT, "not an icon or cursor format"},
      {"sizes from two pictures", "ico", 0, two, 2, fine, 2, nullptr, BMPF_ERR_ARGUMENT, "from one picture"},
      {"size 300", "ico", 0, two, 1, bad, 2, nullptr, BMPF_ERR_ARGUMENT, "size 300"},
      {"stride too small", "ico", 0, &narrow, 1, nullptr, 0, nullptr, BMPF_ERR_ARGUMENT, "picture 1: a stride of 60"},
      {"16 bits", "ico", 16, two, 2, nullptr, 0, nullptr, BMPF_ERR_BAD_BPP, "not an icon or cursor depth"},
      {"hot spot outside", "cur", 0, two, 2, nullptr, 0, &outside, BMPF_ERR_ARGUMENT, "outside the page of 16 x 16"},
      {"hot spot of an icon", "ico", 0, two, 2, nullptr, 0, &outside, BMPF_ERR_ARGUMENT, "are for cursors"},
      {"a cursor page of 256", "cur", 0, &big, 1, nullptr, 0, nullptr, BMPF_ERR_ARGUMENT, "a cursor has no PNG pages"},
  };
  // The same three checks as for the conversions, with one target file shared by all the cases:
  // the first refusal that touched it would show in the later ones too.
  for (const auto& c : kCases) {
    EXPECT_EQ(bmpf_make_icon(ctx.get(), target.c_str(), c.format, c.bits, c.pictures, c.count, c.sizes, c.nsizes,
                             c.options),
              c.status)
        << c.name << ": " << ctx.Error();
    EXPECT_NE(ctx.Error().find(c.words), std::string::npos) << c.name << ": " << ctx.Error();
    EXPECT_EQ(testsupport::ReadFileBytes(target), before) << c.name;
  }
}

}  // namespace
