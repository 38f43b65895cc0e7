// bmpf-bench: times the filter's exports as a kernel drives them, for side-by-side runs with
// other readers and writers of the same files (scripts/bench).
//
//   bmpf-bench decode FILE [ITERS] [--store]   load FILE ITERS times; streaming rows by default
//   bmpf-bench encode FILE rle|plain|none [ITERS] [OUT]
//   bmpf-bench info FILE [ITERS]
//   bmpf-bench rgba-save OUT WIDTH HEIGHT BITS [ITERS] [--bitmap]
//                                              a program's RGBA picture saved as a bitmap
//
// Every figure is the in-process time of the operation alone (no start-up, no file generation).
// With BENCH_SUM=1, decode adds the sum of R, G and B over every pixel, computed after the timing
// from a stored load converted to RGB.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "ZelcoreDiag.h"
#include "Bitmap.h"
#include "interface/CodeNames.h"
#include "KernelCallbacks.h"
#include "Filter.h"
#include "FilterCalls.h"
#include "BitmapPixels.h"
#include "Requests.h"
#include "RgbaSave.h"

namespace {

using Clock = std::chrono::steady_clock;

// A BitmapRecord.Order preset that asks the load for the order of the data it reads.
constexpr std::int32_t kOrderFromLoad = -1;

struct Timings {
  double best = 0;
  double median = 0;
};

Timings Summarise(std::vector<double> seconds) {
  Timings t;
  if (seconds.empty()) return t;
  std::sort(seconds.begin(), seconds.end());
  t.best = seconds.front();
  const std::size_t n = seconds.size();
  t.median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  return t;
}

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int Fail(const char* what, std::int32_t code) {
  std::fprintf(stderr, "bmpf-bench: %s: %s (%s)\n", what, codes::ResultName(code),
               codes::ResultText(code));
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: bmpf-bench decode FILE [ITERS] [--store]\n"
               "       bmpf-bench encode FILE rle|plain|none [ITERS] [OUT]\n"
               "       bmpf-bench info FILE [ITERS]\n"
               "       bmpf-bench rgba-save OUT WIDTH HEIGHT BITS [ITERS] [--bitmap]\n");
  return 2;
}

bool ParseCount(const char* text, int* out) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!end || *end || v < 1 || v > 1000000) return false;
  *out = static_cast<int>(v);
  return true;
}

// The streaming row callback: touches two bytes of every row, as a consumer that looks at each
// row once and keeps nothing.
struct RowTouch {
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
};

std::int32_t TouchRow(void*, void*, const std::uint8_t* row, std::uint32_t, std::int32_t,
                      std::int32_t, void* user) {
  auto* t = static_cast<RowTouch*>(user);
  ++t->rows;
  t->bytes += static_cast<std::uint64_t>(row[0]) + row[1];
  return SUCCESS;
}

// One streaming load as the kernel makes it: describe the file (fltInfo on a file the kernel
// opened), set up a bitmap record from the description without pixel storage, and load with a
// row callback that keeps nothing.
std::uint32_t OptionFlags() {
  const char* text = std::getenv("BMPF_BENCH_OPTION_FLAGS");
  // Without the variable, the additions bmpf itself asks for.
  return text ? static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0)) : std::uint32_t{OPT_ADDITIONS};
}

std::int32_t StreamLoad(const host::Filter& filter, const std::u16string& name, RowTouch* touch,
                        host::PageInfo* described) {
  host::FileInfo info;
  std::int32_t page = 1;
  const std::uint32_t flags = OptionFlags();
  {
    const std::int64_t file = FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ);
    if (file == -1) return ERR_OPEN;
    host::InfoRequest request(file, 1, &host::MemoryInfoCallback);
    rec::Set<rec::file_options::Flags>(request.Options().get(), flags);
    const std::int32_t r = filter.Info(request.get());
    std::memcpy(info.get(), request.Info().get(), rec::file_info::kSize);
    page = request.Options().Page();
    FileClose(file);
    if (r != SUCCESS) return r;
  }
  namespace f = rec::file_info;
  described->format = rec::Get<f::Format>(info.get());
  described->width = rec::Get<f::Width>(info.get());
  described->height = rec::Get<f::Height>(info.get());
  described->bitsPerPixel = rec::Get<f::BitsPerPixel>(info.get());
  described->order = rec::Get<f::Order>(info.get());
  described->viewPerspective = rec::Get<f::ViewPerspective>(info.get());

  host::Bitmap bitmap;
  std::int32_t r = InitBitmap(bitmap.get(), rec::bitmap::kSize, described->width,
                              described->height, described->bitsPerPixel);
  if (r != SUCCESS) return r;
  bitmap.Adopt();
  std::int32_t order = described->order;
  if (described->bitsPerPixel == 16 && order != ORDER_565) order = kOrderFromLoad;
  rec::Set<rec::bitmap::Order>(bitmap.get(), order);
  rec::Set<rec::bitmap::ViewPerspective>(bitmap.get(), described->viewPerspective);

  host::LoadSettings load;
  load.rowCallback = &TouchRow;
  load.userData = touch;
  load.decodePng = &host::MemoryLoadCallback;
  load.page = page;
  load.optionFlags = flags;
  host::LoadRequest request(name, bitmap.get(), info.get(), load);
  return filter.Load(request.get());
}

// For 16-bit pages, the same sum with the 5- and 6-bit fields widened as v × 255 / max
// (truncated) instead of by bit replication, the widening some other readers use: equal sums
// then show that the same pixels were read. 0 for other depths.
std::uint64_t ScaledSum16(host::Bitmap& bitmap) {
  if (bitmap.Bits() != 16) return 0;
  const bool is565 = bitmap.Order() == ORDER_565;
  const std::int32_t stride = bitmap.BytesPerLine();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  std::uint64_t s = 0;
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    if (GetBitmapRow(bitmap.get(), row.data(), y, stride) != SUCCESS) return 0;
    for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
      const std::uint32_t v = row[2 * static_cast<std::size_t>(x)] |
                              (std::uint32_t{row[2 * static_cast<std::size_t>(x) + 1]} << 8);
      const std::uint32_t r = is565 ? (v >> 11) & 31 : (v >> 10) & 31;
      const std::uint32_t g = is565 ? (v >> 5) & 63 : (v >> 5) & 31;
      const std::uint32_t b = v & 31;
      s += r * 255 / 31 + g * 255 / (is565 ? 63 : 31) + b * 255 / 31;
    }
  }
  return s;
}

// Sum of R, G and B over every pixel of a stored load converted to RGB.
bool PixelSum(const host::Filter& filter, const std::string& path, std::uint64_t* sum,
              std::uint64_t* scaled16) {
  host::LoadedPage page;
  if (host::LoadPage(filter, path, 1, nullptr, &page) != SUCCESS) return false;
  *scaled16 = ScaledSum16(*page.bitmap);
  host::RgbaImage rgba;
  if (host::PageToRgba(page, &rgba) != SUCCESS) return false;
  std::uint64_t s = 0;
  for (std::size_t i = 0; i + 4 <= rgba.pixels.size(); i += 4)
    s += std::uint64_t{rgba.pixels[i]} + rgba.pixels[i + 1] + rgba.pixels[i + 2];
  *sum = s;
  return true;
}

int Decode(const host::Filter& filter, const std::string& path, int iters, bool store) {
  const std::u16string name = host::Path(path).Kernel();
  std::vector<double> seconds;
  host::PageInfo described;
  std::int32_t bits = 0;
  for (int i = 0; i < iters; ++i) {
    if (store) {
      host::LoadedPage page;
      const Clock::time_point start = Clock::now();
      const std::int32_t r = host::LoadPage(filter, path, 1, nullptr, &page);
      seconds.push_back(Since(start));
      if (r != SUCCESS) return Fail("load", r);
      described = page.info;
      bits = page.bitmap->Bits();
    } else {
      RowTouch touch;
      const Clock::time_point start = Clock::now();
      const std::int32_t r = StreamLoad(filter, name, &touch, &described);
      seconds.push_back(Since(start));
      if (r != SUCCESS) return Fail("load", r);
      bits = described.bitsPerPixel;
      if (touch.rows == 0) return Fail("load delivered no rows", ERR_READ);
    }
  }
  const Timings t = Summarise(seconds);
  std::printf("peer=bmpfilter w=%d h=%d out=%s-%dbit iters=%d best_s=%.6f median_s=%.6f",
              described.width, described.height, store ? "bitmap" : "rows", bits, iters, t.best,
              t.median);
  const char* wantSum = std::getenv("BENCH_SUM");
  if (wantSum && std::strcmp(wantSum, "1") == 0) {
    std::uint64_t sum = 0;
    std::uint64_t scaled16 = 0;
    if (!PixelSum(filter, path, &sum, &scaled16)) return Fail("sum", ERR_FORMAT);
    std::printf(" sum=%llu", static_cast<unsigned long long>(sum));
    if (scaled16) std::printf(" sum_scaled16=%llu", static_cast<unsigned long long>(scaled16));
  }
  std::printf("\n");
  return 0;
}

std::uint64_t FileBytes(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

int Encode(const host::Filter& filter, const std::string& path, const std::string& mode, int iters,
           const std::string& outPath) {
  host::LoadedPage page;
  const std::int32_t loaded = host::LoadPage(filter, path, 1, nullptr, &page);
  if (loaded != SUCCESS) return Fail("load", loaded);
  if (mode == "none") {
    std::printf("peer=bmpfilter mode=none median_s=0 out_bytes=0\n");
    return 0;
  }
  host::SaveOptions saveOptions;
  saveOptions.bitsPerPixel = page.bitmap->Bits();
  if (mode == "rle") {
    if (saveOptions.bitsPerPixel != 4 && saveOptions.bitsPerPixel != 8) {
      std::fprintf(stderr, "bmpf-bench: rle needs a 4- or 8-bit image\n");
      return 1;
    }
    saveOptions.format = FMT_BMP_RLE;
  } else if (mode == "plain") {
    saveOptions.format = FMT_BMP;
  } else {
    return Usage();
  }
  std::string target = outPath;
  if (target.empty()) {
    const char* dir = std::getenv("TMPDIR");
    target = std::string(dir && *dir ? dir : "/tmp") + "/bmpf-bench-" + std::to_string(getpid()) + ".bmp";
  }
  // The encoder against the peers' encoders: the filter writes the target itself, as they do.
  // bmpf's own saves add the atomic writer's flush and rename on top (BMPF_BENCH_ATOMIC=1 times
  // those instead).
  const char* atomic = std::getenv("BMPF_BENCH_ATOMIC");
  saveOptions.inPlace = !(atomic && std::string(atomic) == "1");
  std::vector<double> seconds;
  for (int i = 0; i < iters; ++i) {
    const Clock::time_point start = Clock::now();
    const std::int32_t r = host::SaveBitmap(filter, *page.bitmap, target, saveOptions);
    seconds.push_back(Since(start));
    if (r != SUCCESS) return Fail("save", r);
  }
  const std::uint64_t bytes = FileBytes(target);
  if (outPath.empty()) unlink(target.c_str());
  std::printf("peer=bmpfilter mode=%s median_s=%.6f out_bytes=%llu\n", mode.c_str(),
              Summarise(seconds).median, static_cast<unsigned long long>(bytes));
  return 0;
}

// A program's RGBA picture (opaque, every byte varying) saved as a bitmap at `bits` the way the
// C API and Python save it: written from the caller's rows, or with --bitmap through a whole
// bitmap made first (BitmapFromRgba and SaveBitmap, the path of palette depths and icons). In
// place, as the peers write; BMPF_BENCH_ATOMIC=1 adds the atomic writer's flush and rename.
int RgbaSave(const host::Filter& filter, const std::string& out, int width, int height, int bits, int iters,
             bool throughBitmap) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::size_t p = i / 4, x = p % static_cast<std::size_t>(width), y = p / static_cast<std::size_t>(width);
    rgba[i] = static_cast<std::uint8_t>(x * 7);
    rgba[i + 1] = static_cast<std::uint8_t>(y * 3);
    rgba[i + 2] = static_cast<std::uint8_t>((x ^ y) * 5);
    rgba[i + 3] = 255;
  }
  const host::RgbaView view{rgba.data(), width, height, static_cast<std::size_t>(width) * 4};
  const char* atomic = std::getenv("BMPF_BENCH_ATOMIC");
  const bool inPlace = !(atomic && std::string(atomic) == "1");
  const host::RgbaSaveOptions options;
  std::vector<double> seconds;
  for (int i = 0; i < iters; ++i) {
    const Clock::time_point start = Clock::now();
    std::int32_t r = SUCCESS;
    if (throughBitmap) {
      host::Bitmap bitmap;
      r = host::BitmapFromRgba(view, FMT_BMP, bits, options, &bitmap);
      host::SaveOptions save;
      save.format = FMT_BMP;
      save.bitsPerPixel = bits;
      save.inPlace = inPlace;
      if (r == SUCCESS) r = host::SaveBitmap(filter, bitmap, out, save);
    } else {
      r = host::SaveRgba(filter, view, out, FMT_BMP, bits, options, nullptr,
                         inPlace ? host::RgbaTarget::kScratch : host::RgbaTarget::kUserFile);
    }
    seconds.push_back(Since(start));
    if (r != SUCCESS) return Fail("save", r);
  }
  const Timings t = Summarise(seconds);
  std::printf("peer=bmpfilter query=rgba-save path=%s w=%d h=%d bits=%d iters=%d best_ms=%.3f median_ms=%.3f "
              "out_bytes=%llu\n",
              throughBitmap ? "bitmap" : "rows", width, height, bits, iters, t.best * 1e3, t.median * 1e3,
              static_cast<unsigned long long>(FileBytes(out)));
  return 0;
}

// The info query on a file the kernel keeps open, as a kernel asks it before each load.
int Info(const host::Filter& filter, const std::string& path, int iters) {
  const std::u16string name = host::Path(path).Kernel();
  const std::int64_t file = FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ);
  if (file == -1) return Fail("open", ERR_OPEN);
  std::vector<double> seconds;
  std::int32_t r = SUCCESS;
  host::PageInfo info;
  zcDiagResetCalls();
  for (int i = 0; i < iters && r == SUCCESS; ++i) {
    host::InfoRequest request(file, 1, &host::MemoryInfoCallback);
    const Clock::time_point start = Clock::now();
    r = filter.Info(request.get());
    seconds.push_back(Since(start));
    info.width = rec::Get<rec::file_info::Width>(request.Info().get());
    info.height = rec::Get<rec::file_info::Height>(request.Info().get());
    info.pages = rec::Get<rec::file_info::TotalPages>(request.Info().get());
  }
  const std::int64_t reads = zcDiagCallCount(ZC_OP_FILEREAD);
  const std::int64_t seeks = zcDiagCallCount(ZC_OP_FILESEEK);
  FileClose(file);
  if (r != SUCCESS) return Fail("info", r);
  const Timings t = Summarise(seconds);
  std::printf("peer=bmpfilter query=info w=%d h=%d pages=%d iters=%d best_us=%.3f median_us=%.3f "
              "reads_per_call=%.2f seeks_per_call=%.2f\n",
              info.width, info.height, info.pages, iters, t.best * 1e6, t.median * 1e6,
              static_cast<double>(reads) / iters, static_cast<double>(seeks) / iters);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string command = argv[1];
  const std::string path = argv[2];
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  if (!filter) {
    std::fprintf(stderr, "bmpf-bench: %s\n", error.c_str());
    return 1;
  }
  host::KeepDisplayLoaded();

  if (command == "decode") {
    int iters = 1;
    bool store = false;
    for (int i = 3; i < argc; ++i) {
      if (std::strcmp(argv[i], "--store") == 0)
        store = true;
      else if (!ParseCount(argv[i], &iters))
        return Usage();
    }
    return Decode(*filter, path, iters, store);
  }
  if (command == "encode") {
    if (argc < 4) return Usage();
    int iters = 1;
    if (argc >= 5 && !ParseCount(argv[4], &iters)) return Usage();
    return Encode(*filter, path, argv[3], iters, argc >= 6 ? argv[5] : "");
  }
  if (command == "info") {
    int iters = 1;
    if (argc >= 4 && !ParseCount(argv[3], &iters)) return Usage();
    return Info(*filter, path, iters);
  }
  if (command == "rgba-save") {
    int width = 0, height = 0, bits = 0, iters = 1;
    if (argc < 6 || !ParseCount(argv[3], &width) || !ParseCount(argv[4], &height) || !ParseCount(argv[5], &bits))
      return Usage();
    bool throughBitmap = false;
    for (int i = 6; i < argc; ++i) {
      if (std::strcmp(argv[i], "--bitmap") == 0)
        throughBitmap = true;
      else if (!ParseCount(argv[i], &iters))
        return Usage();
    }
    return RgbaSave(*filter, path, width, height, bits, iters, throughBitmap);
  }
  return Usage();
}
