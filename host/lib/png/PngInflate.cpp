#include "PngInflate.h"

#if defined(BMPF_HOST_LIBDEFLATE)

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace host {
namespace {

std::uint32_t Big32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

struct Piece {
  const std::uint8_t* data;
  std::size_t size;
};

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t channels = 0;
  std::vector<Piece> idat;  // the IDAT chunks' data, in order
};

bool IsLetter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Walks the chunks: IHDR first, every CRC right, the IDATs one after another, IEND at the end,
// and nothing that changes the pixels beyond what is decoded here (tRNS, unknown critical
// chunks). False sends the file to libpng.
bool ReadLayout(const std::uint8_t* data, std::size_t size, Layout* layout) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (size < 8 || std::memcmp(data, kSignature, 8) != 0) return false;
  bool header = false;
  bool idatEnded = false;
  for (std::size_t at = 8;;) {
    if (size - at < 12) return false;  // no IEND
    const std::uint32_t length = Big32(data + at);
    if (length > 0x7FFFFFFFu || length > size - at - 12) return false;
    const std::uint8_t* type = data + at + 4;
    const std::uint8_t* body = type + 4;
    for (int i = 0; i < 4; ++i)
      if (!IsLetter(type[i])) return false;
    if (libdeflate_crc32(0, type, length + 4) != Big32(body + length)) return false;
    at += 12 + std::size_t{length};
    const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
    if (!header) {
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13) return false;
      layout->width = Big32(body);
      layout->height = Big32(body + 4);
      const std::uint8_t depth = body[8], colour = body[9];
      if (layout->width == 0 || layout->height == 0 || layout->width > 0x7FFFFFFFu ||
          layout->height > 0x7FFFFFFFu)
        return false;
      // 8-bit RGB or RGBA, deflate, the adaptive filters, no interlace.
      if (depth != 8 || (colour != 2 && colour != 6) || body[10] != 0 || body[11] != 0 || body[12] != 0)
        return false;
      layout->channels = colour == 6 ? 4 : 3;
      header = true;
      continue;
    }
    if (isIdat) {
      if (idatEnded) return false;  // IDATs apart
      layout->idat.push_back(Piece{body, length});
      continue;
    }
    if (!layout->idat.empty()) idatEnded = true;
    if (std::memcmp(type, "IEND", 4) == 0) return !layout->idat.empty();
    if (std::memcmp(type, "tRNS", 4) == 0) return false;
    // Ancillary chunks (lower-case first letter) do not change the pixels; of the critical
    // ones only the suggested palette of an RGB image may be passed over.
    if (!(type[0] & 0x20) && std::memcmp(type, "PLTE", 4) != 0) return false;
  }
}

// Written to compile to selects, not branches: which neighbour wins follows the picture and
// would be mispredicted often.
int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  const int bOrC = pb <= pc ? b : c;
  return ((pa <= pb) & (pa <= pc)) ? a : bOrC;
}

// Undoes row's filter in place; prev is the row above, already undone (zeros for the first).
// In Sub, Average and Paeth each byte depends on the one a pixel to its left: that pixel (and
// the one above it) is kept in locals, so a result is not stored and loaded back a pixel later.
template <std::size_t Bpp>
bool Unfilter(int filter, std::uint8_t* row, const std::uint8_t* prev, std::size_t n) {
  switch (filter) {
    case 0:
      return true;
    case 1: {
      std::uint8_t left[Bpp] = {};
      for (std::size_t i = 0; i < n; i += Bpp)
        for (std::size_t k = 0; k < Bpp; ++k) row[i + k] = left[k] = static_cast<std::uint8_t>(row[i + k] + left[k]);
      return true;
    }
    case 2:
      for (std::size_t i = 0; i < n; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
      return true;
    case 3: {
      int left[Bpp] = {};
      for (std::size_t i = 0; i < n; i += Bpp)
        for (std::size_t k = 0; k < Bpp; ++k) {
          left[k] = static_cast<std::uint8_t>(row[i + k] + ((left[k] + prev[i + k]) >> 1));
          row[i + k] = static_cast<std::uint8_t>(left[k]);
        }
      return true;
    }
    case 4: {
      int left[Bpp] = {}, aboveLeft[Bpp] = {};
      for (std::size_t i = 0; i < n; i += Bpp)
        for (std::size_t k = 0; k < Bpp; ++k) {
          const int above = prev[i + k];
          left[k] = static_cast<std::uint8_t>(row[i + k] + Paeth(left[k], above, aboveLeft[k]));
          aboveLeft[k] = above;
          row[i + k] = static_cast<std::uint8_t>(left[k]);
        }
      return true;
    }
    default:
      return false;  // not a filter type
  }
}

template <std::size_t Bpp>
bool UnfilterAll(const Layout& l, std::uint8_t* filtered, std::uint8_t* out, std::size_t stride) {
  const std::size_t n = std::size_t{l.width} * Bpp;
  const std::vector<std::uint8_t> zeros(n, 0);
  const std::uint8_t* prev = zeros.data();
  for (std::uint32_t y = 0; y < l.height; ++y) {
    std::uint8_t* row = filtered + y * (n + 1);
    if (!Unfilter<Bpp>(row[0], row + 1, prev, n)) return false;
    const std::uint8_t* src = row + 1;
    std::uint8_t* dst = out + y * stride;
    for (std::uint32_t x = 0; x < l.width; ++x, src += Bpp, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = Bpp == 4 ? src[3] : 0xFF;
    }
    prev = row + 1;
  }
  return true;
}

// zlib's verdict on a stream libdeflate decoded: libdeflate may read a malformed stream as some
// valid one (a distance or length code beyond those defined, a table of more symbols than the
// format has), where zlib, libpng and every peer refuse it. The check inflates into a small
// buffer that is thrown away; it must end exactly at the stream's end with `expected` bytes.
bool StrictlyValid(const std::uint8_t* stream, std::size_t size, std::size_t expected) noexcept {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  // A sink larger than the window keeps zlib's copy of its window small beside the output
  // thrown away; no larger than the output.
  const std::size_t sinkSize = std::min<std::size_t>(std::size_t{1} << 19, std::max<std::size_t>(expected, 1));
  std::unique_ptr<std::uint8_t[]> sink(new (std::nothrow) std::uint8_t[sinkSize]);
  if (!sink) {
    inflateEnd(&z);
    return false;
  }
  z.next_in = const_cast<Bytef*>(stream);
  std::size_t left = size;
  int r = Z_OK;
  while (r == Z_OK) {
    if (z.avail_in == 0) {
      const std::size_t piece = left < (1u << 30) ? left : (1u << 30);
      z.avail_in = static_cast<uInt>(piece);
      left -= piece;
    }
    z.next_out = sink.get();
    z.avail_out = static_cast<uInt>(sinkSize);
    r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_BUF_ERROR && z.avail_in == 0 && left == 0) break;  // the stream stops short
  }
  const bool ok = r == Z_STREAM_END && z.avail_in == 0 && left == 0 && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

// zlib inflating the whole stream into out, which holds exactly `expected` bytes: true when the
// stream ends exactly at its end having made exactly those bytes.
bool StrictInflate(const std::uint8_t* stream, std::size_t size, std::uint8_t* out, std::size_t expected) noexcept {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream);
  z.next_out = out;
  std::size_t leftIn = size, leftOut = expected;
  int r = Z_OK;
  while (r == Z_OK) {
    if (z.avail_in == 0) {
      const std::size_t piece = std::min<std::size_t>(leftIn, 1u << 30);
      z.avail_in = static_cast<uInt>(piece);
      leftIn -= piece;
    }
    if (z.avail_out == 0) {
      const std::size_t piece = std::min<std::size_t>(leftOut, 1u << 30);
      z.avail_out = static_cast<uInt>(piece);
      leftOut -= piece;
    }
    r = inflate(&z, Z_NO_FLUSH);
    if (r == Z_BUF_ERROR && ((z.avail_in == 0 && leftIn == 0) || (z.avail_out == 0 && leftOut == 0))) break;
  }
  const bool ok = r == Z_STREAM_END && z.avail_in == 0 && leftIn == 0 && z.total_out == expected;
  inflateEnd(&z);
  return ok;
}

// Streams above this are checked on a second thread while libdeflate decodes; below it the
// thread would cost more than the check.
constexpr std::size_t kParallelCheckBytes = 1 << 18;
// Streams below this are inflated by zlib alone, straight into the rows: its check is the
// decode, where libdeflate's decode and zlib's check would be two passes.
constexpr std::size_t kZlibOnlyBelow = 1 << 16;

// Blocks for the filtered rows of decodes, kept between them when no larger than kKeptRowBytes
// (a few): icons and small pictures, decoded one after another, then take memory the process
// already has, where a fresh block costs the system a page fault for every 4 KiB of it. The
// blocks are shared by every thread under a lock (a thread_local with a destructor is not safe
// in the Windows build), and never freed once kept: the pool outlives static destructors.
constexpr std::size_t kKeptRowBytes = std::size_t{1} << 20;
constexpr std::size_t kKeptBlocks = 4;

struct RowBlockPool {
  std::mutex lock;
  std::vector<std::pair<std::unique_ptr<std::uint8_t[]>, std::size_t>> blocks;
};

RowBlockPool& Pool() {
  static auto* pool = new RowBlockPool;
  return *pool;
}

// A block of at least n bytes for one decode, back in the pool when it ends; data null when
// memory runs out.
class RowBlock {
 public:
  explicit RowBlock(std::size_t n) noexcept {
    if (n <= kKeptRowBytes) {
      try {
        RowBlockPool& pool = Pool();
        const std::lock_guard<std::mutex> hold(pool.lock);
        for (auto& block : pool.blocks)
          if (block.second >= n) {
            std::swap(block, pool.blocks.back());
            data_ = std::move(pool.blocks.back().first);
            size_ = pool.blocks.back().second;
            pool.blocks.pop_back();
            return;
          }
      } catch (...) {
        // no pool: a block of its own
      }
    }
    data_.reset(new (std::nothrow) std::uint8_t[n]);
    size_ = data_ ? n : 0;
  }
  RowBlock(const RowBlock&) = delete;
  RowBlock& operator=(const RowBlock&) = delete;
  ~RowBlock() {
    if (!data_ || size_ > kKeptRowBytes) return;
    try {
      RowBlockPool& pool = Pool();
      const std::lock_guard<std::mutex> hold(pool.lock);
      if (pool.blocks.size() < kKeptBlocks) pool.blocks.emplace_back(std::move(data_), size_);
    } catch (...) {
      // not kept: freed with data_
    }
  }
  std::uint8_t* get() const noexcept { return data_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

struct FreeDecompressor {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

bool HasQuickPngDecode() noexcept { return true; }

QuickPng DecodeQuickPngBgra(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                            std::size_t stride) noexcept {
  try {
    Layout layout;
    if (!data || !ReadLayout(data, size, &layout)) return QuickPng::kLeftOver;
    if (stride / 4 < layout.width) return QuickPng::kLeftOver;
    // The stream in one piece: the one IDAT itself, or the IDATs joined (no more than the file).
    std::vector<std::uint8_t> joined;
    const std::uint8_t* stream = layout.idat[0].data;
    std::size_t streamSize = layout.idat[0].size;
    if (layout.idat.size() > 1) {
      streamSize = 0;
      for (const Piece& p : layout.idat) streamSize += p.size;
      joined.reserve(streamSize);
      for (const Piece& p : layout.idat) joined.insert(joined.end(), p.data, p.data + p.size);
      stream = joined.data();
    }
    // width and height are below 2^31 and a sample is a byte: no overflow in 64 bits.
    const std::size_t filteredSize = (std::size_t{layout.width} * layout.channels + 1) * layout.height;
    // Deflate expands its input at most 1032 times: a stream too short for the rows it claims
    // is refused before their buffer is allocated (libpng then finds the data short).
    if (filteredSize / 1032 > streamSize + 1) return QuickPng::kLeftOver;
    const RowBlock block(filteredSize);
    std::uint8_t* const filtered = block.get();
    if (!filtered) return QuickPng::kLeftOver;
    const auto unfilter = [&] {
      const bool ok = layout.channels == 4 ? UnfilterAll<4>(layout, filtered, out, stride)
                                           : UnfilterAll<3>(layout, filtered, out, stride);
      return ok ? QuickPng::kDecoded : QuickPng::kLeftOver;
    };
    if (streamSize < kZlibOnlyBelow)
      return StrictInflate(stream, streamSize, filtered, filteredSize) ? unfilter() : QuickPng::kLeftOver;
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater(libdeflate_alloc_decompressor());
    if (!inflater) return QuickPng::kLeftOver;
    std::size_t in = 0, produced = 0;
    std::future<bool> strict;
    if (streamSize >= kParallelCheckBytes)
      strict = std::async(std::launch::async, StrictlyValid, stream, streamSize, filteredSize);
    // Exactly the rows' bytes from exactly the whole stream; too much, too little or bytes after
    // the stream's end go to libpng, and so does a stream zlib refuses (libpng then refuses it).
    const bool quick = libdeflate_zlib_decompress_ex(inflater.get(), stream, streamSize, filtered,
                                                     filteredSize, &in, &produced) == LIBDEFLATE_SUCCESS &&
                       in == streamSize && produced == filteredSize;
    const bool valid = strict.valid() ? strict.get() : quick && StrictlyValid(stream, streamSize, filteredSize);
    if (!quick || !valid) return QuickPng::kLeftOver;
    return unfilter();
  } catch (const std::exception&) {
    return QuickPng::kLeftOver;
  }
}

}  // namespace host

#else  // without libdeflate every file goes to libpng

namespace host {

bool HasQuickPngDecode() noexcept { return false; }

QuickPng DecodeQuickPngBgra(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t) noexcept {
  return QuickPng::kLeftOver;
}

}  // namespace host

#endif
