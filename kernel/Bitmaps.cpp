// Bitmap records, pixel storage, palettes and attached masks.
//
// The record is the caller's 272 bytes. The kernel keeps its own state outside the record and
// ties the two together through bytes the filter never touches: offset 0 holds the pointer to
// the state and offset 8 a magic value (the filter's fields start at 20). Every call looks the
// pointer up in the set of live states, and checks that the state belongs to this very record,
// before using it, so a garbage or uninitialised record (or a byte copy of a live one) is
// refused instead of dereferenced.
#include <cstdint>
#include <cstdlib>
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>
#include <vector>

#include "Codes.h"
#include "Internal.h"
#include "Records.h"

namespace zc {
namespace {

constexpr std::size_t kRecordSize = rec::bitmap::kSize;
constexpr std::size_t kStateOffset = 0;
constexpr std::size_t kMagicOffset = 8;
constexpr std::uint32_t kMagic = 0x4D42435A;  // "ZCBM"
static_assert(kMagicOffset + 4 <= rec::bitmap::Width::kOffset);

struct BitmapState {
  void* record;
  std::int32_t width;
  std::int32_t height;
  std::int32_t bits;
  std::int32_t stride;
  std::uint8_t* pixels;  // null without storage
  std::uint64_t storageBytes;
  std::int64_t accesses;
  std::uint8_t palette[256 * 4];
  std::vector<std::uint8_t> mask;  // attached AND mask rows, maskStride bytes each
  std::int32_t maskStride;
  std::int32_t lastRowRead = -1;  // by GetBitmapRow
};

// Rows read bottom row first from storage that holds the top row first (a bitmap file saved
// from a top-down picture) are copied from their end down to their start, so that the reads run
// down through memory in one stream that the processor's prefetchers follow; copied front to
// back, every row would start a new stream. x86 with AVX2 only; elsewhere a plain copy.
#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZC_COPY_DOWN 1
__attribute__((target("avx2"))) void CopyDownAvx2(std::uint8_t* to, const std::uint8_t* from, std::size_t count) {
  std::size_t i = count;
  while (i >= 128) {
    i -= 128;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 96), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 64), b);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i + 32), c);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i), d);
  }
  std::memcpy(to, from, i);
}
#endif

void CopyRow(std::uint8_t* to, const std::uint8_t* from, std::size_t count, bool down) {
#if defined(ZC_COPY_DOWN)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (down && avx2 && count >= 1024) {
    CopyDownAvx2(to, from, count);
    return;
  }
#else
  (void)down;
#endif
  std::memcpy(to, from, count);
}

std::mutex gBitmapMutex;
std::unordered_set<BitmapState*>& States() {
  static auto* states = new std::unordered_set<BitmapState*>;  // outlives static destructors
  return *states;
}

// The live state of this record, or null. Caller holds gBitmapMutex.
BitmapState* Find(void* record) {
  if (!record) return nullptr;
  BitmapState* s;
  std::uint32_t magic;
  std::memcpy(&s, static_cast<std::uint8_t*>(record) + kStateOffset, sizeof s);
  std::memcpy(&magic, static_cast<std::uint8_t*>(record) + kMagicOffset, sizeof magic);
  if (magic != kMagic || !States().count(s) || s->record != record) return nullptr;
  return s;
}

void ReleaseStorage(BitmapState* s) {
  if (s->pixels) {
    std::free(s->pixels);
    s->pixels = nullptr;
    ReleaseBytes(s->storageBytes);
    s->storageBytes = 0;
    gBitmapStorage.fetch_sub(1);
  }
  std::uint32_t flags = rec::Get<rec::bitmap::Flags>(s->record);
  rec::Set<rec::bitmap::Flags>(s->record, flags & ~std::uint32_t{BITMAP_OWNS_STORAGE});
}

// Ends a state: storage, mask and the record's link to it. Open accesses stay counted, so a
// missing ReleaseBitmap still shows. Caller holds gBitmapMutex.
void Destroy(BitmapState* s) {
  ReleaseStorage(s);
  void* record = s->record;
  std::memset(static_cast<std::uint8_t*>(record) + kStateOffset, 0, 12);
  rec::Set<rec::bitmap::Palette>(record, nullptr);
  States().erase(s);
  delete s;
  gBitmaps.fetch_sub(1);
}

bool ValidDepth(std::int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

constexpr std::uint8_t kStandard16[16][3] = {  // red, green, blue
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0}, {0, 0, 128},   {128, 0, 128},
    {0, 128, 128},   {192, 192, 192}, {128, 128, 128}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

void PutEntry(std::uint8_t* pal, int i, int r, int g, int b) {
  pal[i * 4 + 0] = static_cast<std::uint8_t>(b);
  pal[i * 4 + 1] = static_cast<std::uint8_t>(g);
  pal[i * 4 + 2] = static_cast<std::uint8_t>(r);
  pal[i * 4 + 3] = 0;
}

// 1 bit: black, white. 4 bits: the 16 standard colours. 8 bits: the 16 standard colours, a
// 6×6×6 colour cube and a 24-step grey ramp.
bool WriteDefaultPalette(std::uint8_t* pal, std::int32_t bits) {
  if (bits == 1) {
    PutEntry(pal, 0, 0, 0, 0);
    PutEntry(pal, 1, 255, 255, 255);
    return true;
  }
  if (bits != 4 && bits != 8) return false;
  for (int i = 0; i < 16; ++i) PutEntry(pal, i, kStandard16[i][0], kStandard16[i][1], kStandard16[i][2]);
  if (bits == 8) {
    int i = 16;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b) PutEntry(pal, i++, r * 51, g * 51, b * 51);
    for (int k = 0; k < 24; ++k, ++i) PutEntry(pal, i, 8 + 10 * k, 8 + 10 * k, 8 + 10 * k);
  }
  return true;
}

// Checks a geometry and gives its row stride; SUCCESS or the refusal.
int CheckGeometry(std::int32_t width, std::int32_t height, std::int32_t bits, std::int32_t& stride) {
  if (width < 0 || height < 0) return ERR_BAD_PARAM;
  if (!ValidDepth(bits)) return ERR_BAD_BPP;
  // The file row stride, computed in 64 bits: it must fit the record's 32-bit BytesPerLine, and
  // the whole image must fit the memory limit, or the request is one that cannot be allocated.
  std::int64_t bytesPerLine = ((std::int64_t{bits} * width + 31) / 32) * 4;
  if (bytesPerLine > INT32_MAX) return ERR_NOMEM;
  std::uint64_t total = static_cast<std::uint64_t>(bytesPerLine) * static_cast<std::uint64_t>(height);
  std::uint64_t limit = MemoryLimit();
  if (limit != 0 && total > limit) return ERR_NOMEM;
  stride = static_cast<std::int32_t>(bytesPerLine);
  return SUCCESS;
}

// InitBitmap without counting a call. Caller holds gBitmapMutex.
int InitLocked(void* record, std::uint32_t size, std::int32_t width, std::int32_t height,
               std::int32_t bits, BitmapState*& out) {
  if (!record || size < kRecordSize) return ERR_BAD_PARAM;
  std::int32_t stride = 0;
  int r = CheckGeometry(width, height, bits, stride);
  if (r != SUCCESS) return r;
  BitmapState* s = Find(record);
  if (s) {  // initialised again: the old storage and mask go
    ReleaseStorage(s);
    s->mask.clear();
    s->maskStride = 0;
  } else {
    s = new (std::nothrow) BitmapState{};
    if (!s) return ERR_NOMEM;
    try {
      States().insert(s);
    } catch (...) {
      delete s;
      return ERR_NOMEM;
    }
    gBitmaps.fetch_add(1);
  }
  s->record = record;
  s->width = width;
  s->height = height;
  s->bits = bits;
  s->stride = stride;
  s->pixels = nullptr;
  s->storageBytes = 0;
  std::memset(s->palette, 0, sizeof s->palette);
  WriteDefaultPalette(s->palette, bits);

  std::memset(record, 0, kRecordSize);
  std::memcpy(static_cast<std::uint8_t*>(record) + kStateOffset, &s, sizeof s);
  std::memcpy(static_cast<std::uint8_t*>(record) + kMagicOffset, &kMagic, sizeof kMagic);
  using namespace rec::bitmap;
  rec::Set<Width>(record, width);
  rec::Set<Height>(record, height);
  rec::Set<BitsPerPixel>(record, bits);
  rec::Set<BytesPerLine>(record, stride);
  rec::Set<Flags>(record, 0);
  rec::Set<PaletteCount>(record, bits <= 8 ? (1 << bits) : 0);
  rec::Set<Palette>(record, s->palette);
  rec::Set<ViewPerspective>(record, VIEW_BOTTOM_UP);
  rec::Set<Order>(record, bits > 8 ? ORDER_BGR : ORDER_PALETTE);
  rec::Set<XResolution>(record, 96);
  rec::Set<YResolution>(record, 96);
  out = s;
  return SUCCESS;
}

// Zeroed storage of Height × BytesPerLine bytes. Caller holds gBitmapMutex.
int AllocateLocked(BitmapState* s) {
  std::uint64_t bytes = static_cast<std::uint64_t>(s->stride) * static_cast<std::uint64_t>(s->height);
  if (s->pixels) {
    std::memset(s->pixels, 0, static_cast<std::size_t>(bytes));
  } else {
    if (bytes > SIZE_MAX - 16 || !ReserveBytes(bytes)) return ERR_NOMEM;
    s->pixels = static_cast<std::uint8_t*>(std::calloc(bytes ? static_cast<std::size_t>(bytes) : 1, 1));
    if (!s->pixels) {
      ReleaseBytes(bytes);
      return ERR_NOMEM;
    }
    s->storageBytes = bytes;
    gBitmapStorage.fetch_add(1);
  }
  std::uint32_t flags = rec::Get<rec::bitmap::Flags>(s->record);
  rec::Set<rec::bitmap::Flags>(s->record, flags | BITMAP_OWNS_STORAGE);
  return SUCCESS;
}

int Nearest(const std::uint8_t* pal, int entries, int r, int g, int b) {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < entries; ++i) {
    long db = pal[i * 4] - b, dg = pal[i * 4 + 1] - g, dr = pal[i * 4 + 2] - r;
    long d = db * db + dg * dg + dr * dr;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

}  // namespace
}  // namespace zc

extern "C" {

using zc::BitmapState;

ZC_API int32_t InitBitmap(void* bitmap, uint32_t size, int32_t width, int32_t height, int32_t bits) {
  if (zc::ShouldFail(ZC_OP_INITBITMAP)) return ERR_NOMEM;
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = nullptr;
  return zc::InitLocked(bitmap, size, width, height, bits, s);
}

ZC_API int32_t AllocateBitmap(void* bitmap, int32_t) {
  if (zc::ShouldFail(ZC_OP_ALLOCATEBITMAP)) return ERR_NOMEM;
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s) return ERR_BAD_PARAM;
  return zc::AllocateLocked(s);
}

// Init, zeroed storage, the palette (2^bits entries for 8 bits or fewer, when given), Order and
// ViewPerspective. On failure the record is left without state or storage.
ZC_API int32_t CreateBitmap(void* bitmap, uint32_t size, int32_t, int32_t width, int32_t height,
                            int32_t bits, int32_t order, const void* palette,
                            int32_t viewPerspective, int32_t, int32_t) {
  if (zc::ShouldFail(ZC_OP_CREATEBITMAP)) return ERR_NOMEM;
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = nullptr;
  int r = zc::InitLocked(bitmap, size, width, height, bits, s);
  if (r != SUCCESS) return r;
  r = zc::AllocateLocked(s);
  if (r != SUCCESS) {
    zc::Destroy(s);
    return r;
  }
  if (palette && bits <= 8) std::memcpy(s->palette, palette, std::size_t{4} << bits);
  rec::Set<rec::bitmap::Order>(bitmap, order);
  rec::Set<rec::bitmap::ViewPerspective>(bitmap, viewPerspective);
  return SUCCESS;
}

// colour 0x01000000 | i is palette index i (for depths above 8 bits, the colour of entry i);
// any other value is a COLORREF 0x00BBGGRR, written in the bitmap's depth (the nearest palette
// entry for palette depths; 5-5-5, or 5-6-5 when Order is 7, for 16 bits). Pixels only: the
// padding at the end of each row stays as it was.
ZC_API int32_t FillBitmap(void* bitmap, uint32_t colour) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s || !s->pixels) return ERR_BAD_PARAM;
  const int entries = s->bits <= 8 ? 1 << s->bits : 256;
  int r, g, b;
  std::uint32_t index = 0;
  if ((colour >> 24) == 0x01) {
    index = colour & 0xFFFFFF;
    if (index >= static_cast<std::uint32_t>(entries)) return ERR_BAD_PARAM;
    b = s->palette[index * 4];
    g = s->palette[index * 4 + 1];
    r = s->palette[index * 4 + 2];
  } else {
    r = colour & 0xFF;
    g = (colour >> 8) & 0xFF;
    b = (colour >> 16) & 0xFF;
    if (s->bits <= 8) index = static_cast<std::uint32_t>(zc::Nearest(s->palette, entries, r, g, b));
  }
  std::vector<std::uint8_t> row;
  try {
    row.assign(static_cast<std::size_t>(s->stride), 0);
  } catch (...) {
    return ERR_NOMEM;
  }
  const std::int64_t w = s->width;
  switch (s->bits) {
    case 1:
    case 4:
    case 8: {
      const int bits = s->bits;
      const int perByte = 8 / bits;
      for (std::int64_t x = 0; x < w; ++x) {
        int shift = 8 - bits * static_cast<int>(x % perByte + 1);
        row[static_cast<std::size_t>(x / perByte)] |= static_cast<std::uint8_t>(index << shift);
      }
      break;
    }
    case 16: {
      std::uint16_t v = rec::Get<rec::bitmap::Order>(bitmap) == ORDER_565
                            ? static_cast<std::uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3))
                            : static_cast<std::uint16_t>(((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3));
      for (std::int64_t x = 0; x < w; ++x) {
        row[static_cast<std::size_t>(2 * x)] = static_cast<std::uint8_t>(v & 0xFF);
        row[static_cast<std::size_t>(2 * x + 1)] = static_cast<std::uint8_t>(v >> 8);
      }
      break;
    }
    default: {
      const std::int64_t step = s->bits / 8;
      for (std::int64_t x = 0; x < w; ++x) {
        std::uint8_t* p = row.data() + x * step;
        p[0] = static_cast<std::uint8_t>(b);
        p[1] = static_cast<std::uint8_t>(g);
        p[2] = static_cast<std::uint8_t>(r);
        if (step == 4) p[3] = 0;
      }
      break;
    }
  }
  const std::size_t used = static_cast<std::size_t>((w * s->bits + 7) / 8);
  for (std::int64_t y = 0; y < s->height; ++y)
    std::memcpy(s->pixels + y * s->stride, row.data(), used);
  return SUCCESS;
}

ZC_API int32_t AccessBitmap(void* bitmap, int32_t) {
  if (zc::ShouldFail(ZC_OP_ACCESSBITMAP)) return ERR_NOMEM;
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s) return ERR_BAD_PARAM;
  ++s->accesses;
  zc::gOpenAccesses.fetch_add(1);
  return SUCCESS;
}

// Ends one AccessBitmap and answers code; ERR_BAD_PARAM when no access is open.
ZC_API int32_t ReleaseBitmap(void* bitmap, int32_t, int32_t code) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s || s->accesses <= 0) return ERR_BAD_PARAM;
  --s->accesses;
  zc::gOpenAccesses.fetch_sub(1);
  return code;
}

// Rows are numbered in storage order: row r is the r-th BytesPerLine bytes of the storage.
ZC_API int32_t PutBitmapRow(void* bitmap, const void* buffer, int32_t row, int32_t count) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s || !s->pixels || row < 0 || row >= s->height || count < 0 || count > s->stride ||
      (count && !buffer))
    return ERR_BAD_PARAM;
  if (count) std::memcpy(s->pixels + std::int64_t{row} * s->stride, buffer, static_cast<std::size_t>(count));
  return SUCCESS;
}

ZC_API int32_t GetBitmapRow(void* bitmap, void* buffer, int32_t row, int32_t count) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s || !s->pixels || row < 0 || row >= s->height || count < 0 || count > s->stride ||
      (count && !buffer))
    return ERR_BAD_PARAM;
  const bool down = row + 1 == s->lastRowRead;
  s->lastRowRead = row;
  if (count)
    zc::CopyRow(static_cast<std::uint8_t*>(buffer), s->pixels + std::int64_t{row} * s->stride,
                static_cast<std::size_t>(count), down);
  return SUCCESS;
}

// Releases storage, state and any attached mask. A record without storage is fine; a record
// the kernel does not know is left alone.
ZC_API void FreeBitmap(void* bitmap) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (s) zc::Destroy(s);
}

// Copies at most 256 entries (count is clamped to 0..256) and sets PaletteCount to that
// clamped count.
ZC_API int32_t SetBitmapPalette(void* bitmap, const void* palette, int32_t count) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s) return ERR_BAD_PARAM;
  std::int32_t n = count < 0 ? 0 : count > 256 ? 256 : count;
  if (n && !palette) return ERR_BAD_PARAM;
  if (n) std::memcpy(s->palette, palette, static_cast<std::size_t>(n) * 4);
  rec::Set<rec::bitmap::PaletteCount>(bitmap, n);
  return SUCCESS;
}

// 1 bit black and white, 4 bits the 16 standard colours, 8 bits a fixed 256-colour table;
// ERR_BAD_BPP (nothing written) for other depths.
ZC_API int32_t DefaultPalette(void* palette, int32_t bits) {
  if (!palette) return ERR_BAD_PARAM;
  if (bits != 1 && bits != 4 && bits != 8) return ERR_BAD_BPP;
  zc::WriteDefaultPalette(static_cast<std::uint8_t*>(palette), bits);
  return SUCCESS;
}

// Copies the rows of a 1-bit mask bitmap (with storage, the bitmap's height, at least its
// width) to the bitmap; replaces a mask attached before.
ZC_API int32_t zcAttachMask(void* bitmap, void* mask) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  BitmapState* m = zc::Find(mask);
  if (!s || !m || s == m || m->bits != 1 || !m->pixels || m->height != s->height || m->width < s->width)
    return ERR_BAD_PARAM;
  try {
    s->mask.assign(m->pixels, m->pixels + m->storageBytes);
  } catch (...) {
    return ERR_NOMEM;
  }
  s->maskStride = m->stride;
  return SUCCESS;
}

ZC_API int32_t zcHasMask(void* bitmap) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  return s && s->maskStride > 0 ? 1 : 0;
}

ZC_API int32_t zcGetMaskRow(void* bitmap, int32_t row, void* buffer, int32_t count) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s || s->maskStride <= 0 || row < 0 || row >= s->height || count < 0 ||
      count > s->maskStride || (count && !buffer))
    return 0;
  if (count)
    std::memcpy(buffer, s->mask.data() + std::int64_t{row} * s->maskStride, static_cast<std::size_t>(count));
  return 1;
}

ZC_API void zcDetachMask(void* bitmap) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  if (!s) return;
  s->mask.clear();
  s->mask.shrink_to_fit();
  s->maskStride = 0;
}

ZC_API uint8_t* zcBitmapPixels(void* bitmap) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  return s ? s->pixels : nullptr;
}

ZC_API uint8_t* zcBitmapPalette(void* bitmap) {
  std::lock_guard<std::mutex> lock(zc::gBitmapMutex);
  BitmapState* s = zc::Find(bitmap);
  return s ? s->palette : nullptr;
}

}  // extern "C"
