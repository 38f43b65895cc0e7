// The host's save callbacks: exact conversion to 32, 24 and 16 bits, lossless palettes where the
// source's colours fit, libimagequant where they do not, injected callback failures, and a
// FinishCallback that frees whatever the preparation stored.
#include "SaveCallbacks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "Bitmap.h"
#include "Codes.h"
#include "Records.h"
#include "ZelcoreDiag.h"
#include "support/KernelCheck.h"

namespace {

namespace bm = rec::bitmap;
using Bytes = std::vector<std::uint8_t>;

// What Convert brings back. If the preparation fails, just `prepared` is set and the palette and
// rows stay empty, so indexing them needs a successful preparation first.
struct Converted {
  std::int32_t prepared = 0;
  std::int32_t order = -1;
  std::int32_t bytesPerLine = 0;
  std::uint32_t entries = 0;  // from the block's first 4 bytes
  Bytes palette;              // 256 RGBQUAD entries from byte 8
  std::vector<Bytes> rows;    // converted rows, by row number
};

// Prepare, fetch every row, finish.
Converted Convert(host::Bitmap& source, std::int32_t depth, std::uint32_t flags = 0) {
  Converted out;
  void* conv = nullptr;
  void* row = nullptr;
  void* block = nullptr;
  // The three pointers go in null by address, and the preparation stores what it makes in them;
  // FetchRowCallback then takes their values, while FinishCallback takes the addresses again so
  // that it can null them.
  out.prepared = host::PrepareCallback(source.get(), &conv, depth, &flags, &row, 1, nullptr, nullptr, &block);
  if (out.prepared >= 1) {
    out.order = rec::Get<bm::Order>(conv);
    out.bytesPerLine = rec::Get<bm::BytesPerLine>(conv);
    EXPECT_EQ(rec::Get<bm::Width>(conv), source.Width());
    EXPECT_EQ(rec::Get<bm::Height>(conv), source.Height());
    EXPECT_EQ(rec::Get<bm::BitsPerPixel>(conv), depth);
    EXPECT_EQ(rec::Get<bm::ViewPerspective>(conv), source.ViewPerspective());
    EXPECT_EQ(rec::Get<bm::XResolution>(conv), rec::Get<bm::XResolution>(source.get()));
    const auto* b = static_cast<const std::uint8_t*>(block);
    // The two low bytes, least significant first, are enough for a palette's count: 256 entries
    // are stored as 0, 1 and read as 0 | (1 << 8).
    out.entries = b[0] | (b[1] << 8);
    // All 1024 bytes (256 entries of 4) are read at any depth, true colour included, so the block
    // must have room for a full palette. They are copied because FinishCallback frees the block.
    out.palette.assign(b + host::kPaletteEntriesOffset, b + host::kPaletteEntriesOffset + 1024);
    for (std::int32_t r = 0; r < source.Height(); ++r) {
      EXPECT_EQ(host::FetchRowCallback(source.get(), conv, row, r, 1, flags, nullptr, nullptr, block), 1);
      const auto* p = static_cast<const std::uint8_t*>(row);
      // One row buffer serves the whole conversion and the next fetch overwrites it, so the row is
      // copied now, padding included.
      out.rows.emplace_back(p, p + out.bytesPerLine);
    }
  }
  // Runs after a failed preparation too, since that may have stored some of the three pointers
  // before it gave up.
  host::FinishCallback(source.get(), &conv, &flags, &row, &block);
  EXPECT_EQ(conv, nullptr);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(block, nullptr);
  return out;
}

// Builds a bitmap from `rows`, which needs at least `h` entries. Rows may be given without
// padding, or even with their first pixels alone; the rest is filled with zeros.
std::unique_ptr<host::Bitmap> Source(std::int32_t w, std::int32_t h, std::int32_t bits, const std::vector<Bytes>& rows,
                                     bool is565 = false) {
  auto b = std::make_unique<host::Bitmap>();
  EXPECT_EQ(b->Create(w, h, bits), SUCCESS);
  if (is565) rec::Set<bm::Order>(b->get(), ORDER_565);
  // A value set by hand, so that Convert's comparison shows the resolution being carried over from
  // the source.
  rec::Set<bm::XResolution>(b->get(), 123);
  for (std::int32_t r = 0; r < h; ++r) {
    Bytes row = rows[r];
    row.resize(static_cast<std::size_t>(b->BytesPerLine()), 0);
    PutBitmapRow(b->get(), row.data(), r, b->BytesPerLine());
  }
  return b;
}

// The top bits are repeated in the low ones so that the range's ends are reached: 31 gives 248 | 7
// = 255, 16 gives 128 | 4 = 132, and 0 stays 0. Expand6 does the same for six bits: 63 gives 252 |
// 3 = 255.
std::uint8_t Expand5(std::uint32_t v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
std::uint8_t Expand6(std::uint32_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }

class SaveCallbacks : public testsupport::KernelCheck {};

// Every 5-5-5 and every 5-6-5 value, through 24 bits and back, and straight.
TEST_F(SaveCallbacks, SixteenBitPixelsSurviveExactly) {
  for (const bool is565 : {false, true}) {
    // The top bit of a 5-5-5 pixel carries no colour, so 15 bits give 32768 values. At 256 pixels
    // a row that makes 128 rows, or 256 for 5-6-5.
    const std::int32_t values = is565 ? 65536 : 32768;
    std::vector<Bytes> rows(static_cast<std::size_t>(values / 256));
    Bytes bgr;  // the same pixels as 24-bit
    for (std::int32_t v = 0; v < values; ++v) {
      Bytes& row = rows[static_cast<std::size_t>(v / 256)];
      row.push_back(static_cast<std::uint8_t>(v));
      row.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    auto source = Source(256, values / 256, 16, rows, is565);
    // No flag is passed, yet a 5-6-5 source must keep its order. The way back from 24 bits below
    // has no such order to keep and asks for it with SAVE_ORDER_565.
    const Converted same = Convert(*source, 16);
    EXPECT_EQ(same.order, is565 ? ORDER_565 : ORDER_BGR);
    const Converted wide = Convert(*source, 24);
    for (std::int32_t v = 0; v < values; ++v) {
      const std::uint8_t* p = wide.rows[static_cast<std::size_t>(v / 256)].data() + 3 * (v % 256);
      // Blue is in the low bits. For 5-5-5, 0x1234 splits into blue 20, green 17 and red 4, which
      // expand to 165, 140 and 33.
      const std::uint8_t b = Expand5(v & 0x1F);
      const std::uint8_t g = is565 ? Expand6((v >> 5) & 0x3F) : Expand5((v >> 5) & 0x1F);
      const std::uint8_t r = Expand5(is565 ? (v >> 11) & 0x1F : (v >> 10) & 0x1F);
      ASSERT_EQ(p[0], b) << v;
      ASSERT_EQ(p[1], g) << v;
      ASSERT_EQ(p[2], r) << v;
    }
    auto back = Source(256, values / 256, 24, wide.rows);
    const Converted narrow = Convert(*back, 16, is565 ? SAVE_ORDER_565 : 0);
    EXPECT_EQ(narrow.order, is565 ? ORDER_565 : ORDER_BGR);
    for (std::size_t r = 0; r < rows.size(); ++r) {
      EXPECT_TRUE(std::equal(rows[r].begin(), rows[r].end(), narrow.rows[r].begin())) << "row " << r;
      EXPECT_TRUE(std::equal(rows[r].begin(), rows[r].end(), same.rows[r].begin())) << "row " << r;
    }
  }
}

TEST_F(SaveCallbacks, TrueColourKeepsChannelsAndAlpha) {
  auto rgba = Source(2, 1, 32, {{1, 2, 3, 4, 250, 251, 252, 0}});
  EXPECT_EQ(Convert(*rgba, 32).rows[0], (Bytes{1, 2, 3, 4, 250, 251, 252, 0}));
  // Alpha is dropped, not blended: the second pixel keeps 250, 251, 252 though its alpha is 0. Six
  // bytes of pixels are padded to a stride of eight.
  EXPECT_EQ(Convert(*rgba, 24).rows[0], (Bytes{1, 2, 3, 250, 251, 252, 0, 0}));
  auto bgr = Source(1, 1, 24, {{9, 8, 7}});
  // A source without alpha becomes opaque.
  EXPECT_EQ(Convert(*bgr, 32).rows[0], (Bytes{9, 8, 7, 255}));
  // 5-6-5 from 8-bit channels, rounded: 0xFF, 0x80, 0x00 → 31, 32, 0.
  auto red = Source(1, 1, 24, {{0x00, 0x80, 0xFF}});
  const Converted c = Convert(*red, 16, SAVE_ORDER_565);
  EXPECT_EQ(c.rows[0][0] | (c.rows[0][1] << 8), (31 << 11) | (32 << 5));
}

TEST_F(SaveCallbacks, PaletteSourcesKeepTheirIndicesAndColours) {
  // 4-bit source: indices 0..15 across two rows; its palette is the kernel's default.
  auto source = Source(8, 2, 4, {{0x01, 0x23, 0x45, 0x67}, {0x89, 0xAB, 0xCD, 0xEF}});
  // Points into the source bitmap, so it is good only while `source` lives.
  const std::uint8_t* sourcePalette = rec::Get<bm::Palette>(source->get());
  for (const std::int32_t depth : {4, 8}) {
    const Converted c = Convert(*source, depth);
    ASSERT_EQ(c.prepared, SUCCESS);
    EXPECT_EQ(c.order, ORDER_PALETTE);
    EXPECT_EQ(c.entries, 16u);
    EXPECT_TRUE(std::equal(sourcePalette, sourcePalette + 64, c.palette.begin()));
    for (int i = 0; i < 16; ++i) {
      // At 4 bits the left pixel is in the high half of the byte: i = 5 reads byte 2 of row 0,
      // 0x45, and takes its low half, 5.
      const std::uint8_t index = depth == 8 ? c.rows[i / 8][i % 8] : (c.rows[i / 8][(i % 8) / 2] >> (i % 2 ? 0 : 4)) & 0xF;
      EXPECT_EQ(index, i);
    }
  }
  // Palette source to true colour: its colours.
  const Converted wide = Convert(*source, 24);
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(wide.rows[0][3 * i + k], sourcePalette[4 * i + k]);
}

// Colours that fit the palette are kept exactly, whatever the source's depth.
TEST_F(SaveCallbacks, FewColoursAreLossless) {
  std::vector<Bytes> rows;
  const std::uint8_t colours[3][3] = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}};
  for (int r = 0; r < 5; ++r) {
    Bytes row;
    // Each row starts one colour further on, and the odd width leaves the last byte half used at 4
    // bits.
    for (int x = 0; x < 13; ++x) row.insert(row.end(), colours[(x + r) % 3], colours[(x + r) % 3] + 3);
    rows.push_back(row);
  }
  auto source = Source(13, 5, 24, rows);
  for (const std::int32_t depth : {4, 8}) {
    const Converted c = Convert(*source, depth);
    ASSERT_EQ(c.prepared, SUCCESS);
    EXPECT_EQ(c.entries, 3u);
    for (int r = 0; r < 5; ++r) {
      for (int x = 0; x < 13; ++x) {
        const int index = depth == 8 ? c.rows[r][x] : (c.rows[r][x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
        // Compared through the palette, because the order in which the colours get their entries
        // is not fixed.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(c.palette[4 * index + k], colours[(x + r) % 3][k]);
      }
    }
  }
}

// More colours than the palette: the quantizer's palette and indices stay close to the source.
TEST_F(SaveCallbacks, ManyColoursAreQuantized) {
  std::vector<Bytes> rows;
  for (int r = 0; r < 64; ++r) {
    Bytes row;
    // 64 steps of blue by 64 of green make 4096 different colours, far more than 256.
    for (int x = 0; x < 64; ++x) row.insert(row.end(), {static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(r * 4), 128});
    rows.push_back(row);
  }
  auto source = Source(64, 64, 24, rows);
  for (const std::int32_t depth : {1, 4, 8}) {
    const Converted c = Convert(*source, depth);
    ASSERT_EQ(c.prepared, SUCCESS);
    EXPECT_GE(c.entries, 2u);
    EXPECT_LE(c.entries, 1u << depth);
    double error = 0;
    for (int r = 0; r < 64; ++r) {
      for (int x = 0; x < 64; ++x) {
        const Bytes& row = c.rows[r];
        // At 1 bit the leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
        const int index = depth == 8   ? row[x]
                          : depth == 4 ? (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF
                                       : (row[x / 8] >> (7 - x % 8)) & 1;
        ASSERT_LT(static_cast<std::uint32_t>(index), c.entries);
        for (int k = 0; k < 3; ++k) error += std::abs(c.palette[4 * index + k] - rows[r][3 * x + k]);
      }
    }
    // The mean difference per channel. The limits below widen as the palette shrinks from 256
    // colours to 16 and 2.
    error /= 64.0 * 64.0 * 3.0;
    EXPECT_LT(error, depth == 8 ? 4.0 : depth == 4 ? 16.0 : 80.0) << "depth " << depth;
  }
}

TEST_F(SaveCallbacks, FailuresAnswerFailureAndFinishStillFrees) {
  auto source = Source(4, 2, 24, {{1, 2, 3}, {4, 5, 6}});
  std::uint32_t flags = 0;
  void* conv = nullptr;
  void* row = nullptr;
  void* block = nullptr;
  ASSERT_EQ(host::PrepareCallback(source->get(), &conv, 24, &flags, &row, 1, nullptr, nullptr, &block), SUCCESS);
  EXPECT_EQ(host::FetchRowCallback(source->get(), conv, row, 2, 1, flags, nullptr, nullptr, block), 0);  // no row 2
  // The refused row must not spoil the conversion, and row 1 can be fetched without row 0 before
  // it.
  EXPECT_EQ(host::FetchRowCallback(source->get(), conv, row, 1, 1, flags, nullptr, nullptr, block), 1);
  EXPECT_EQ(host::FinishCallback(source->get(), &conv, &flags, &row, &block), 1);
  EXPECT_EQ(conv, nullptr);
  EXPECT_EQ(row, nullptr);
  EXPECT_EQ(block, nullptr);
  // Null everything: nothing to do.
  EXPECT_EQ(host::FinishCallback(nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  // The pointers are null since the first finish, so a repeated one has nothing to free twice.
  EXPECT_EQ(host::FinishCallback(source->get(), &conv, &flags, &row, &block), 1);
}

TEST_F(SaveCallbacks, KernelFailuresInPrepareLeaveOnlyWhatFinishFrees) {
  // Three rows of one colour each: three colours are too many for depth 1 but fit at depth 8, so
  // both ways of making a palette meet the failures.
  auto source = Source(40, 3, 24, {Bytes(120, 1), Bytes(120, 2), Bytes(120, 3)});
  for (const int op : {ZC_OP_MEMALLOC, ZC_OP_CREATEBITMAP}) {
    for (const std::int32_t depth : {1, 8, 16, 32}) {
      for (std::int64_t n = 1; n <= 3; ++n) {
        // Taken after the source is made, so that its own memory belongs to the baseline.
        const ZcDiagCounts before = testsupport::Counts();
        std::uint32_t flags = 0;
        void* conv = nullptr;
        void* row = nullptr;
        void* block = nullptr;
        zcDiagResetCalls();
        zcDiagFailNth(op, n);
        const std::int32_t r = host::PrepareCallback(source->get(), &conv, depth, &flags, &row, 1, nullptr, nullptr, &block);
        // Disarmed before the finish, so that a failure not yet used up cannot strike there or in
        // the next round.
        zcDiagFailNth(-1, 0);
        // A preparation that makes fewer than n such calls never meets the failure, so its result
        // is not judged; the check for leftovers still applies.
        if (zcDiagCallCount(op) >= n) {
          EXPECT_EQ(r, ERR_NOMEM) << op << " " << depth << " " << n;
        }
        host::FinishCallback(source->get(), &conv, &flags, &row, &block);
        EXPECT_NOTHING_OUTSTANDING(before);
      }
    }
  }
}

}  // namespace
