#include "SaveCallbacks.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "Codes.h"
#include "Pack.h"
#include "Quantizer.h"
#include "Records.h"
#include "ZelcoreHostServices.h"

namespace host {
namespace {

namespace bm = rec::bitmap;

constexpr const char* kHostSource = "host\\SaveCallbacks";
constexpr std::uint32_t kEntryBytes = 4;
constexpr std::uint32_t kMaxEntries = 256;

bool IsDepth(std::int32_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// The rows of the source that the thread's saves take from elsewhere: the record and the reader
// of the innermost ScopedSourceRows, which owns the reader.
//
// The thread's state is kept trivially destructible, here and in ThreadTuning: a thread_local
// with a destructor is not safe in the Windows build. There thread_local storage is the
// compiler's emulated TLS over the threads library's keys, and at a thread's exit the key that
// frees the storage runs before the key that runs the destructors, so the destructor runs on a
// freed block that another thread may have taken meanwhile. The loader catches a fault in that
// thread-exit callback (wine's does, silently) while the library's key lock is still held, and
// the process then hangs in its exit, where the runtime deletes that key
// (tests/windows/ImageTables.cmake checks that no binary registers a thread_local destructor).
struct SourceRows {
  const void* record = nullptr;
  const SourceRowReader* read = nullptr;
};
static_assert(std::is_trivially_destructible_v<SourceRows>);
static_assert(std::is_trivially_destructible_v<SaveTuning>);

SourceRows& ThreadSourceRows() {
  thread_local SourceRows rows;
  return rows;
}

// What the callbacks need of the source bitmap.
struct Source {
  void* record = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  std::int32_t bytesPerLine = 0;
  bool is565 = false;

  explicit Source(void* r)
      : record(r),
        width(rec::Get<bm::Width>(r)),
        height(rec::Get<bm::Height>(r)),
        bits(rec::Get<bm::BitsPerPixel>(r)),
        bytesPerLine(rec::Get<bm::BytesPerLine>(r)),
        is565(rec::Get<bm::Order>(r) == ORDER_565) {}

  bool Valid() const {
    return IsDepth(bits) && width >= 0 && height >= 0 && bytesPerLine >= 0 &&
           static_cast<std::int64_t>(bytesPerLine) * 8 >= static_cast<std::int64_t>(bits) * width;
  }

  // Row r into the scratch row; false when the kernel cannot give it.
  bool ReadRow(std::int32_t r, std::uint8_t* scratch) const {
    const SourceRows& elsewhere = ThreadSourceRows();
    if (elsewhere.record == record && elsewhere.read && *elsewhere.read)
      return r >= 0 && r < height && (*elsewhere.read)(r, scratch);
    return GetBitmapRow(record, scratch, r, bytesPerLine) == SUCCESS;
  }
};

// The source's palette as 256 RGBQUAD entries: the record's own entries, else the kernel's copy;
// missing entries are black.
void CopySourcePalette(void* source, std::uint8_t* entries) {
  std::memset(entries, 0, kMaxEntries * kEntryBytes);
  const std::uint8_t* palette = rec::Get<bm::Palette>(source);
  const std::int32_t count = rec::Get<bm::PaletteCount>(source);
  if (palette && count > 0) {
    std::memcpy(entries, palette, kEntryBytes * std::min<std::uint32_t>(count, kMaxEntries));
  } else if (const std::uint8_t* kernel = zcBitmapPalette(source)) {
    std::memcpy(entries, kernel, kMaxEntries * kEntryBytes);
  }
}

// The whole image as palette indices (row r at r × width) with at most `limit` colours, through
// the host's one quantizer (the source's own colours when they fit, in the order first met).
// Transparency goes to the AND mask, not into the palette: every pixel counts as opaque, and the
// pixels an attached mask hides count for nothing. Answers the number of palette entries, or 0
// on failure.
std::uint32_t IndexImage(const Source& src, const std::uint8_t* sourcePalette, std::uint8_t* scratch,
                         std::uint32_t limit, std::int32_t ditherPercent, std::vector<std::uint8_t>& indices,
                         std::uint8_t* entries) {
  const std::size_t w = static_cast<std::size_t>(src.width);
  const std::size_t h = static_cast<std::size_t>(src.height);
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    if (!src.ReadRow(static_cast<std::int32_t>(y), scratch)) return 0;
    std::uint8_t* out = rgba.data() + y * w * 4;
    UnpackRow(scratch, src.width, src.bits, src.is565, sourcePalette, out);
    for (std::size_t x = 0; x < w; ++x) out[4 * x + 3] = 255;
  }
  // The mask's rows are in the bitmap's storage order, as ReadRow's.
  std::vector<std::uint8_t> hidden;
  if (zcHasMask(src.record)) {
    hidden.assign(w * h, 0);
    std::vector<std::uint8_t> mask((w + 31) / 32 * 4);
    for (std::size_t y = 0; y < h; ++y) {
      if (!zcGetMaskRow(src.record, static_cast<std::int32_t>(y), mask.data(), static_cast<std::int32_t>(mask.size())))
        return 0;
      for (std::size_t x = 0; x < w; ++x) hidden[y * w + x] = (mask[x >> 3] >> (7 - (x & 7))) & 1;
    }
  }
  Quantized quantized;
  if (!Quantize(rgba.data(), src.width, src.height, limit, ditherPercent, &quantized,
                hidden.empty() ? nullptr : hidden.data()))
    return 0;
  indices = std::move(quantized.indices);
  std::memset(entries, 0, kMaxEntries * kEntryBytes);
  for (std::size_t i = 0; i < quantized.palette.size(); ++i) {
    std::uint8_t* e = entries + kEntryBytes * i;
    e[0] = quantized.palette[i].b;
    e[1] = quantized.palette[i].g;
    e[2] = quantized.palette[i].r;
    e[3] = 0;
  }
  return quantized.palette.empty() ? 1 : static_cast<std::uint32_t>(quantized.palette.size());
}

void PutU32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, sizeof v); }

std::int32_t Prepare(void* sourceRecord, void** converted, std::int32_t depth, const std::uint32_t* flags,
                     void** rowBuffer, void** paletteBlock, const SaveTuning& tuning) {
  const Source src(sourceRecord);
  if (!src.Valid() || !IsDepth(depth)) return ERR_BAD_BPP;
  const bool out565 =
      depth == 16 && (src.is565 || (flags && (*flags & SAVE_ORDER_565) != 0));
  const std::int32_t order = depth <= 8 ? ORDER_PALETTE : out565 ? ORDER_565 : ORDER_BGR;

  auto* block = static_cast<std::uint8_t*>(
      MemAlloc(1, kSourceRowOffset + static_cast<std::uint64_t>(src.bytesPerLine) + 4 * static_cast<std::uint64_t>(src.width),
               __LINE__, kHostSource));
  if (!block) return ERR_NOMEM;
  *paletteBlock = block;
  std::memset(block, 0, kSourceRowOffset);
  std::uint8_t* const entries = block + kPaletteEntriesOffset;
  std::uint8_t* const scratch = block + kSourceRowOffset;

  std::array<std::uint8_t, kMaxEntries * kEntryBytes> sourcePalette{};
  CopySourcePalette(sourceRecord, sourcePalette.data());

  // Palette output: the source's indices as they are when its palette fits, else an index image.
  const bool keepIndices = src.bits <= 8 && src.bits <= depth;
  std::vector<std::uint8_t> indices;
  std::uint32_t entryCount = 0;
  if (depth > 8) {
    // Deeper output: the entries carry the source's palette, which FetchRowCallback decodes with.
    std::memcpy(entries, sourcePalette.data(), sourcePalette.size());
  } else if (keepIndices) {
    entryCount = 1u << src.bits;
    std::memcpy(entries, sourcePalette.data(), kEntryBytes * entryCount);
  } else {
    entryCount = IndexImage(src, sourcePalette.data(), scratch, 1u << depth, tuning.ditherPercent, indices, entries);
    if (entryCount == 0) return ERR_NOMEM;
  }
  PutU32(block, entryCount);
  PutU32(block + 4, static_cast<std::uint32_t>(depth));

  // A palette source saved at its own depth needs no copy: the converted bitmap only describes
  // the rows (it has no storage) and FetchRowCallback hands the source's rows over as they are.
  // Nor does output above 8 bits, which FetchRowCallback makes from the source row by row.
  const bool direct = (keepIndices && src.bits == depth) || depth > 8;
  void* record = MemAlloc(1, bm::kSize, __LINE__, kHostSource);
  if (!record) return ERR_NOMEM;
  std::memset(record, 0, bm::kSize);
  const std::int32_t created =
      direct ? InitBitmap(record, bm::kSize, src.width, src.height, depth)
             : CreateBitmap(record, bm::kSize, 1, src.width, src.height, depth, order,
                            depth <= 8 ? entries : nullptr,
                            rec::Get<bm::ViewPerspective>(sourceRecord), 0, 0);
  if (created != SUCCESS) {
    MemFree(record, __LINE__, kHostSource);
    return ERR_NOMEM;
  }
  *converted = record;
  if (direct) {
    rec::Set<bm::ViewPerspective>(record, rec::Get<bm::ViewPerspective>(sourceRecord));
    rec::Set<bm::Order>(record, order);
    if (depth <= 8) SetBitmapPalette(record, entries, static_cast<std::int32_t>(entryCount));
  }
  rec::Set<bm::XResolution>(record, rec::Get<bm::XResolution>(sourceRecord));
  rec::Set<bm::YResolution>(record, rec::Get<bm::YResolution>(sourceRecord));

  const std::int32_t bytesPerLine = rec::Get<bm::BytesPerLine>(record);
  if (bytesPerLine < 0) return ERR_BAD_PARAM;
  auto* row = static_cast<std::uint8_t*>(
      MemAlloc(1, static_cast<std::uint64_t>(std::max(bytesPerLine, 1)), __LINE__, kHostSource));
  if (!row) return ERR_NOMEM;
  *rowBuffer = row;

  if (depth <= 8 && !direct) {
    for (std::int32_t y = 0; y < src.height; ++y) {
      std::memset(row, 0, static_cast<std::size_t>(bytesPerLine));
      if (keepIndices) {
        if (!src.ReadRow(y, scratch)) return ERR_NOMEM;
        for (std::int32_t x = 0; x < src.width; ++x) PutIndex(row, x, depth, IndexAt(scratch, x, src.bits));
      } else {
        const std::uint8_t* in = indices.data() + static_cast<std::size_t>(y) * src.width;
        for (std::int32_t x = 0; x < src.width; ++x) PutIndex(row, x, depth, in[x]);
      }
      if (PutBitmapRow(record, row, y, bytesPerLine) != SUCCESS) return ERR_NOMEM;
    }
  }
  return SUCCESS;
}

}  // namespace

namespace {

SaveTuning& ThreadTuning() {
  thread_local SaveTuning tuning;
  return tuning;
}

}  // namespace

ScopedSaveTuning::ScopedSaveTuning(const SaveTuning& tuning) noexcept : before_(ThreadTuning()) {
  ThreadTuning() = tuning;
}

ScopedSaveTuning::~ScopedSaveTuning() { ThreadTuning() = before_; }

ScopedSourceRows::ScopedSourceRows(const void* record, SourceRowReader read)
    : beforeRecord_(ThreadSourceRows().record), beforeRead_(ThreadSourceRows().read), read_(std::move(read)) {
  ThreadSourceRows().record = record;
  ThreadSourceRows().read = &read_;
}

ScopedSourceRows::~ScopedSourceRows() {
  ThreadSourceRows().record = beforeRecord_;
  ThreadSourceRows().read = beforeRead_;
}

extern "C" {

std::int32_t PrepareCallback(void* source, void** converted, std::int32_t bitsPerPixel,
                             std::uint32_t* flags, void** rowBuffer, std::int32_t, void*, void*,
                             void** paletteBlock) {
  if (!source || !converted || !rowBuffer || !paletteBlock) return ERR_BAD_PARAM;
  // What is stored in the slots before a failure is freed by FinishCallback.
  try {
    return Prepare(source, converted, bitsPerPixel, flags, rowBuffer, paletteBlock, ThreadTuning());
  } catch (const std::bad_alloc&) {
    return ERR_NOMEM;
  } catch (...) {
    return ERR_BAD_PARAM;
  }
}

std::int32_t FetchRowCallback(void* source, void* converted, void* rowBuffer, std::int32_t row,
                              std::int32_t, std::uint32_t, void*, void*, void* paletteBlock) {
  if (!source || !converted || !rowBuffer || !paletteBlock) return 0;
  const std::int32_t height = rec::Get<bm::Height>(converted);
  const std::int32_t width = rec::Get<bm::Width>(converted);
  const std::int32_t depth = rec::Get<bm::BitsPerPixel>(converted);
  const std::int32_t bytesPerLine = rec::Get<bm::BytesPerLine>(converted);
  if (row < 0 || row >= height || bytesPerLine < 0) return 0;
  auto* out = static_cast<std::uint8_t*>(rowBuffer);
  if (depth <= 8 && (rec::Get<bm::Flags>(converted) & BITMAP_OWNS_STORAGE))
    return GetBitmapRow(converted, out, row, bytesPerLine) == SUCCESS ? 1 : 0;

  const Source src(source);
  if (!src.Valid() || src.width != width) return 0;
  const bool out565 = rec::Get<bm::Order>(converted) == ORDER_565;
  if (src.bits == depth && src.bytesPerLine == bytesPerLine && (depth != 16 || src.is565 == out565)) {
    // The same layout: the source's row goes straight into the row buffer, its padding cleared
    // above 8 bits as the copy below clears it.
    if (!src.ReadRow(row, out)) return 0;
    if (depth > 8) {
      const std::size_t pixelBytes = static_cast<std::size_t>(depth / 8) * static_cast<std::size_t>(width);
      std::memset(out + pixelBytes, 0, static_cast<std::size_t>(bytesPerLine) - pixelBytes);
    }
    return 1;
  }
  auto* block = static_cast<std::uint8_t*>(paletteBlock);
  std::uint8_t* scratch = block + kSourceRowOffset;
  if (!src.ReadRow(row, scratch)) return 0;
  if (depth <= 8) {
    // A palette source at its own depth: its rows are the converted rows.
    if (src.bits != depth) return 0;
    const std::size_t rowBytes = static_cast<std::size_t>(std::min(bytesPerLine, src.bytesPerLine));
    std::memcpy(out, scratch, rowBytes);
    std::memset(out + rowBytes, 0, static_cast<std::size_t>(bytesPerLine) - rowBytes);
    return 1;
  }
  const std::size_t pixelBytes = static_cast<std::size_t>(depth / 8) * static_cast<std::size_t>(width);
  if (pixelBytes > static_cast<std::size_t>(bytesPerLine)) return 0;
  if (src.bits == depth && (depth != 16 || src.is565 == out565)) {
    // Valid() holds the source's row to width × depth bits: the same bytes as pixelBytes.
    std::memcpy(out, scratch, pixelBytes);  // same layout: the row as it is
  } else {
    // Through RGBA: the room after the source row holds one row of it.
    std::uint8_t* rgba = scratch + src.bytesPerLine;
    UnpackRow(scratch, width, src.bits, src.is565, block + kPaletteEntriesOffset, rgba);
    PackRow(rgba, width, depth, out565, out);
  }
  std::memset(out + pixelBytes, 0, static_cast<std::size_t>(bytesPerLine) - pixelBytes);
  return 1;
}

std::int32_t FinishCallback(void*, void** converted, std::uint32_t*, void** rowBuffer, void** paletteBlock) {
  if (converted && *converted) {
    FreeBitmap(*converted);
    MemFree(*converted, __LINE__, kHostSource);
    *converted = nullptr;
  }
  if (rowBuffer && *rowBuffer) {
    MemFree(*rowBuffer, __LINE__, kHostSource);
    *rowBuffer = nullptr;
  }
  if (paletteBlock && *paletteBlock) {
    MemFree(*paletteBlock, __LINE__, kHostSource);
    *paletteBlock = nullptr;
  }
  return 1;
}

}  // extern "C"

}  // namespace host
