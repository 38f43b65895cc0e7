// Decoding speed of the row pipeline: large plain, RLE8, RLE4 and 16-bit bitfield images made in
// memory, written to a temporary file, and read back through ReadRows with a row callback that
// only counts. Bytes per second are of decoded rows (bytes per line × height).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Bmp/Rows.h"
#include "Codes.h"
#include "Kernel.h"
#include "Records.h"
#include "support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// At every depth used below, a row of 4096 pixels is a whole number of 4-byte units (2048 bytes at
// 4 bits, 12288 at 24), so the rows carry no trailing fill.
constexpr std::int32_t kWidth = 4096;
constexpr std::int32_t kHeight = 1024;

// Advances the caller's state modulo 2^32 and drops its low 8 bits. In such a generator the lowest
// bit merely alternates, and RleImage picks the kind of run from bit 0 of the result.
std::uint32_t Lcg(std::uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s >> 8;
}

// The fixed seed gives the same bytes on every run, so timings stay comparable. The result is rows
// alone, with no file header.
Bytes PlainImage(std::size_t bpl) {
  Bytes out(bpl * kHeight);
  std::uint32_t s = 1;
  for (auto& b : out) b = static_cast<std::uint8_t>(Lcg(s));
  return out;
}

// An RLE stream of mixed encoded runs (lengths 1 to 32) and absolute runs (3 to 40 pixels),
// every row ended with an end of line, the image with an end of bitmap. pixelsPerByte is 1 for
// RLE8, 2 for RLE4.
Bytes RleImage(int pixelsPerByte) {
  Bytes out;
  std::uint32_t s = 7;
  const std::int32_t rowPixels = kWidth;
  for (std::int32_t y = 0; y < kHeight; ++y) {
    std::int32_t x = 0;
    while (x < rowPixels) {
      const std::uint32_t r = Lcg(s);
      // Bit 0 picks the kind of run, the bits above it the length, and bits 9 to 16 the colour
      // byte. For r = 519 the run is encoded, 1 + 259 % 32 = 4 pixels long, with colour byte 1.
      if (r & 1) {
        std::int32_t n = std::min<std::int32_t>(1 + static_cast<std::int32_t>((r >> 1) % 32), rowPixels - x);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(r >> 9));
        x += n;
      } else {
        std::int32_t n = std::min<std::int32_t>(3 + static_cast<std::int32_t>((r >> 1) % 38), rowPixels - x);
        // Clipping at the row's end can leave 1 or 2 pixels. After a zero byte those counts would
        // mean end of bitmap and delta, so the rest goes out as an encoded run, which also
        // completes the row.
        if (n < 3) {
          out.push_back(static_cast<std::uint8_t>(n));
          out.push_back(0x11);
          x += n;
          continue;
        }
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(n));
        // Rounded up to whole bytes: 5 pixels take 5 bytes in RLE8 and 3 in RLE4.
        const std::int32_t bytes = (n + pixelsPerByte - 1) / pixelsPerByte;
        for (std::int32_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(Lcg(s)));
        // Absolute runs are padded to an even number of bytes; without the fill, the next code
        // would be read one byte off.
        if (bytes & 1) out.push_back(0);
        x += n;
      }
    }
    out.push_back(0);
    out.push_back(y + 1 == kHeight ? 1 : 0);
  }
  return out;
}

struct Counter {
  std::uint64_t rows = 0;
  std::uint64_t checksum = 0;
};

std::int32_t CountRow(void*, void*, const std::uint8_t* row, std::uint32_t, std::int32_t, std::int32_t,
                      void* user) {
  auto* c = static_cast<Counter*>(user);
  ++c->rows;
  c->checksum += row[0];
  return SUCCESS;
}

// Writes the image and fills the records once, outside the timed loop. The request holds raw
// pointers to the other records and the counter, so they must all live until the last pass ends.
void RunRows(benchmark::State& state, const Bytes& file, bmp::RowSource source,
             std::uint32_t red = 0, std::uint32_t green = 0, std::uint32_t blue = 0,
             std::uint32_t alpha = 0) {
  testsupport::TempFile temp(file, ".bmp");
  std::vector<std::uint8_t> request(rec::load_request::kSize), bitmap(rec::bitmap::kSize),
      fileInfo(rec::file_info::kSize), options(rec::file_options::kSize);
  Counter counter;
  void* r = request.data();
  rec::Set<rec::load_request::Bitmap>(r, bitmap.data());
  rec::Set<rec::load_request::RowCallback>(r, &CountRow);
  rec::Set<rec::load_request::UserData>(r, &counter);
  // The benchmark's Arg is the read buffer size in bytes.
  rec::Set<rec::load_request::ReadBufferSize>(r, static_cast<std::int32_t>(state.range(0)));
  rec::Set<rec::load_request::FileInfo>(r, fileInfo.data());
  rec::Set<rec::load_request::Options>(r, options.data());
  rec::Set<rec::load_request::RedMask>(r, red);
  rec::Set<rec::load_request::GreenMask>(r, green);
  rec::Set<rec::load_request::BlueMask>(r, blue);
  rec::Set<rec::load_request::AlphaMask>(r, alpha);
  rec::Set<rec::file_info::Format>(fileInfo.data(), FMT_BMP);
  rec::Set<rec::bitmap::ViewPerspective>(bitmap.data(), VIEW_BOTTOM_UP);
  source.rowBufferWidth = source.width;
  bmp::TakeReadSettings(r, source);
  const bmp::RowSink sink = bmp::RowSinkOf(r);

  for (auto _ : state) {
    // Opened anew for each pass, so that reading starts at the beginning of the file; the time to
    // open is therefore part of the measurement.
    bmp::OpenFile handle(FileOpen(temp.Name16(), ZC_OPEN_READ, ZC_PERM_READ));
    if (!handle || bmp::ReadRows(handle.get(), source, sink) != SUCCESS) {
      state.SkipWithError("the load failed");
      // SkipWithError does not leave the loop by itself.
      break;
    }
  }
  benchmark::DoNotOptimize(counter.checksum);
  // Widened before multiplying, so the product is 64-bit. A 24-bit image counts 12288 × 1024 =
  // 12582912 bytes per pass.
  const std::int64_t decoded =
      std::int64_t{bmp::ComputeBytesPerLine(source.bitsPerPixel, source.width)} * source.height;
  state.SetBytesProcessed(state.iterations() * decoded);
  state.counters["file_bytes"] = static_cast<double>(file.size());
}

// The compression codes are those of the BMP header: 0 plain, 1 RLE8, 2 RLE4, 3 bit fields.
bmp::RowSource Source(std::int32_t bits, std::uint32_t compression, bool convert = false,
                      bool expand = false) {
  bmp::RowSource s;
  s.width = kWidth;
  s.height = kHeight;
  s.bitsPerPixel = bits;
  s.compression = compression;
  s.convertBitfields = convert;
  s.expandBitfields = expand;
  return s;
}

void BM_Plain8(benchmark::State& state) {
  // Static because the library may call the function several times, for each Arg and while it
  // settles the iteration count; the image is made only once.
  static const Bytes file = PlainImage(static_cast<std::size_t>(bmp::ComputeBytesPerLine(8, kWidth)));
  RunRows(state, file, Source(8, 0));
}

void BM_Plain24(benchmark::State& state) {
  static const Bytes file = PlainImage(static_cast<std::size_t>(bmp::ComputeBytesPerLine(24, kWidth)));
  RunRows(state, file, Source(24, 0));
}

void BM_Rle8(benchmark::State& state) {
  static const Bytes file = RleImage(1);
  RunRows(state, file, Source(8, 1));
}

void BM_Rle4(benchmark::State& state) {
  static const Bytes file = RleImage(2);
  RunRows(state, file, Source(4, 2));
}

void BM_Bitfields16(benchmark::State& state) {
  static const Bytes file = PlainImage(static_cast<std::size_t>(bmp::ComputeBytesPerLine(16, kWidth)));
  // Each 4-bit field is scaled to 5 bits as 17 v >> 3, so 15 becomes 31 and 8 becomes 17.
  RunRows(state, file, Source(16, 3, true), 0xF00, 0xF0, 0xF);
}

// The plain 8-8-8 layout of 32-bit bit fields: rows go as they are stored.
void BM_Bitfields32Plain(benchmark::State& state) {
  static const Bytes file = PlainImage(static_cast<std::size_t>(bmp::ComputeBytesPerLine(32, kWidth)));
  RunRows(state, file, Source(32, 3), 0xFF0000, 0xFF00, 0xFF);
}

// Any other masks, as an addition: 10-10-10-2 made into 8-bit channels.
void BM_Bitfields32Masks(benchmark::State& state) {
  static const Bytes file = PlainImage(static_cast<std::size_t>(bmp::ComputeBytesPerLine(32, kWidth)));
  // The 10-bit colours keep their top 8 bits, but the 2-bit alpha has to be scaled (1 becomes 85,
  // 3 becomes 255), which rules out the shift-and-mask loop and sends the whole row through the
  // multiplying one.
  RunRows(state, file, Source(32, 3, false, true), 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000u);
}

// Fields of whole bytes in another order, as an addition: red and blue swapped, 8-bit alpha.
void BM_Bitfields32Bgr(benchmark::State& state) {
  static const Bytes file = PlainImage(static_cast<std::size_t>(bmp::ComputeBytesPerLine(32, kWidth)));
  // Every field has 8 bits, so ExpandBitfieldRow takes its path without multiplies: 0x80112233
  // becomes 0x80332211.
  RunRows(state, file, Source(32, 3, false, true), 0xFF, 0xFF00, 0xFF0000, 0xFF000000u);
}

// 16-bit 4-4-4-4 with alpha made into 32-bit pixels.
void BM_Bitfields16Alpha(benchmark::State& state) {
  static const Bytes file = PlainImage(static_cast<std::size_t>(bmp::ComputeBytesPerLine(16, kWidth)));
  // Each 4-bit value is scaled to 8 bits, 8 becoming 136, and a row grows from 8192 to 16384
  // bytes.
  RunRows(state, file, Source(16, 3, false, true), 0xF00, 0xF0, 0xF, 0xF000);
}

}  // namespace

// At 8 bits, a 4096-byte buffer is the size of one row and a 65536-byte one that of 16, which
// shows the cost of smaller reads.
BENCHMARK(BM_Plain8)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plain24)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rle8)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rle4)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitfields16)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitfields32Plain)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitfields32Masks)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitfields32Bgr)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bitfields16Alpha)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
