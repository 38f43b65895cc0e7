// fltLoad on arbitrary bytes with the request drawn from the input's tail: the kernel's preset
// width, height, depth and order, the read-buffer size, the row window, the page, short-data
// tolerance, and raw formats with their geometry, palette and masks; and, now and then, one
// failing kernel call during the load.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "Exports.h"
#include "FuzzSupport.h"
#include "base/WinApi.h"

namespace {

// What the row callback has seen of one load.
struct Delivered {
  uint64_t sum = 0;
  int64_t rows = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// A file of a few hundred bytes may claim 33 million pixels by 20 000 rows of RLE data or of a
// tolerated short stream, and the filter delivers every one of them, as it must. A fifth of a second
// of rows reaches every path; the callback stops the load there, as a kernel's callback may stop
// any load, so that such inputs do not pass for hangs.
constexpr auto kRowTimeBudget = std::chrono::milliseconds(200);

int32_t CountRow(void*, void*, const uint8_t* row, uint32_t, int32_t, int32_t, void* user) {
  // Touch the first byte of each row so a row pointer outside any buffer is caught.
  auto* seen = static_cast<Delivered*>(user);
  seen->sum += row[0];
  ++seen->rows;
  if (std::chrono::steady_clock::now() - seen->start > kRowTimeBudget)
    return 0;
  return 1;
}

// Decodes "PNG" data into a small bitmap whose shape comes from the data's length.
int32_t DecodePng(const void* data, void* bitmap, uint32_t size, int32_t, int32_t, uint64_t length,
                  void*, void*) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  int32_t bits = (length > 8 && (bytes[8] & 1)) ? 8 : 32;
  int32_t w = static_cast<int32_t>(length % 40), h = static_cast<int32_t>((length / 40) % 40);
  if (InitBitmap(bitmap, size, w, h, bits) != 1) return ERR_NOMEM;
  if (AllocateBitmap(bitmap, 1) != 1) {
    FreeBitmap(bitmap);
    return ERR_NOMEM;
  }
  return 1;
}

std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A kernel keeps the display library loaded for its whole life.
  std::u16string path = fuzzsupport::Widen(ExecutableDirectory() + "/libzelview.so");
  LoadLibraryW(path.c_str());
  zcDiagSetMemoryLimit(256u << 20);  // below the fuzzer's own memory budget
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::ScratchPath("load");
  fuzzsupport::Tail tail(data, size, 50);
  uint8_t mode = tail.Byte();
  int32_t width = tail.I32() % 5000, height = tail.I32() % 5000;
  static const int32_t kBits[] = {1, 4, 8, 16, 24, 32, 2, 0, 3, 64};
  int32_t bits = kBits[tail.Byte() % 10];
  int32_t order = tail.Byte() % 9;
  int32_t readBuffer = static_cast<int32_t>(tail.U32() % 70000) - 2;
  int32_t window = tail.Byte() & 1;
  int32_t windowStart = tail.I32() % 6000, windowTop = tail.I32() % 6000,
          windowRows = tail.I32() % 6000;
  int32_t page = static_cast<int8_t>(tail.Byte());
  // Short-data tolerance and the additions a kernel may ask for, one bit each.
  const uint8_t flagBits = tail.Byte();
  uint32_t optionFlags = ((flagBits & 1) ? 0x10000u : 0u) | ((flagBits & 2) ? uint32_t{OPT_ADD_BITFIELDS} : 0u) |
                         ((flagBits & 4) ? uint32_t{OPT_ADD_ICON_PAGES} : 0u) |
                         ((flagBits & 8) ? uint32_t{OPT_ADD_DATA_END} : 0u);
  uint32_t masks[3] = {tail.U32(), tail.U32(), tail.U32()};
  int64_t rawOffset = tail.U32() % 4096;
  const uint8_t paletteSeed = tail.Byte();
  const uint8_t failPick = tail.Byte(), failNth = tail.Byte();
  fuzzsupport::WriteFile(path, data, size);

  ZcDiagCounts before = fuzzsupport::Counts();
  std::vector<std::byte> request(rec::load_request::kSize), info(rec::file_info::kSize),
      options(rec::file_options::kSize), bitmap(rec::bitmap::kSize);
  bool raw = (mode & 7) == 7;
  // What fltInfo would have reported; the load takes only raw mode and the position of an
  // extended header's masks from it.
  static const int32_t kDescribed[] = {FMT_BMP, FMT_OS2_CORE, FMT_OS2, FMT_BMP_RLE,
                                       FMT_ICO, FMT_CUR, FMT_ICO_PNG, FMT_BMP};
  int32_t format = raw ? 156 + ((mode >> 3) & 3) : kDescribed[(mode >> 3) & 7];
  // The kernel sets its bitmap up as the file describes it; for raw data the geometry is its
  // own. Without storage: rows only stream through the callback.
  if (InitBitmap(bitmap.data(), rec::bitmap::kSize, width < 0 ? -width : width,
                 height < 0 ? -height : height, bits) != 1) {
    rec::Set<rec::bitmap::Width>(bitmap.data(), width);
    rec::Set<rec::bitmap::Height>(bitmap.data(), height);
    rec::Set<rec::bitmap::BitsPerPixel>(bitmap.data(), bits);
  }
  rec::Set<rec::bitmap::Order>(bitmap.data(), order);
  rec::Set<rec::bitmap::PaletteCount>(bitmap.data(), static_cast<int32_t>(masks[0] % 300) - 20);
  rec::Set<rec::bitmap::ViewPerspective>(bitmap.data(), (mode & 0x40) ? 1 : 4);

  std::u16string name = fuzzsupport::Widen(path);
  Delivered seen;
  rec::Set<rec::load_request::FileName>(request.data(), name.c_str());
  rec::Set<rec::load_request::Bitmap>(request.data(), bitmap.data());
  rec::Set<rec::load_request::RowCallback>(request.data(), &CountRow);
  rec::Set<rec::load_request::UserData>(request.data(), &seen);
  rec::Set<rec::load_request::ReadBufferSize>(request.data(), readBuffer);
  rec::Set<rec::load_request::WindowEnabled>(request.data(), window);
  rec::Set<rec::load_request::WindowStart>(request.data(), windowStart);
  rec::Set<rec::load_request::WindowStartTop>(request.data(), windowTop);
  rec::Set<rec::load_request::WindowRows>(request.data(), windowRows);
  rec::Set<rec::load_request::FileInfo>(request.data(), info.data());
  rec::Set<rec::load_request::Options>(request.data(), options.data());
  rec::Set<rec::load_request::MemoryLoadCallback>(request.data(), &DecodePng);
  rec::Set<rec::load_request::RawOffsetValid>(request.data(), (mode & 0x80) ? 1 : 0);
  rec::Set<rec::load_request::RawOffset>(request.data(), rawOffset);
  rec::Set<rec::load_request::RawFlags>(request.data(), (mode & 0x20 ? 0x1000u : 0u) |
                                                           (mode & 0x10 ? 0x2000u : 0u));
  // A raw palette that differs from input to input without taking 1024 bytes of it.
  for (std::size_t i = 0; i < rec::load_request::kRawPaletteBytes; ++i)
    request[rec::load_request::kRawPaletteOffset + i] =
        static_cast<std::byte>(paletteSeed * (i + 1) + (i >> 2));
  rec::Set<rec::load_request::RedMask>(request.data(), masks[0]);
  rec::Set<rec::load_request::GreenMask>(request.data(), masks[1]);
  rec::Set<rec::load_request::BlueMask>(request.data(), masks[2]);
  rec::Set<rec::file_info::Format>(info.data(), format);
  rec::Set<rec::file_options::Page>(options.data(), page);
  rec::Set<rec::file_options::Flags>(options.data(), optionFlags);

  {
    fuzzsupport::InjectedFailure failure(failPick, failNth);
    fltLoad(request.data());
  }
  FreeBitmap(bitmap.data());
  fuzzsupport::CheckNothingOutstanding(before);
  return 0;
}
