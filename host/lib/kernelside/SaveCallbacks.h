// The three save callbacks of the host, over the kernel's bitmaps: PrepareCallback converts the
// source to the requested depth, FetchRowCallback hands out one converted row at a time, and
// FinishCallback frees what the preparation made. Their types are those of interface/Callbacks.h,
// with C linkage, so a SaveRequest takes them as they are.
//
// Conversion: to 32, 24 and 16 bits (5-5-5, or 5-6-5 when the source's Order is 7 or the save
// flags carry 0x1000000) exactly, row by row; to 8, 4 and 1 bits with the source's own colours
// when they fit in the palette (lossless: a palette source of no greater depth keeps its palette
// and indices), otherwise through libimagequant, which makes the palette and the indices of the
// whole image once in PrepareCallback (the host's Quantize, dithered as the thread's SaveTuning
// asks). Sources may be 1, 4, 8, 16 (5-5-5 or 5-6-5), 24 or 32 bits;
// a 32-bit source's fourth byte is its alpha and passes to 32-bit output unchanged.
//
// What PrepareCallback stores: a converted bitmap record (tracked memory, at the requested depth
// with the source's size, view perspective and resolution; with storage only for palette output
// that is not the source's own indices, which it holds), a row buffer of the
// converted BytesPerLine bytes, and a palette block: bytes 0 to 3 the number of palette entries,
// 4 to 7 the depth, 256 RGBQUAD entries from byte 8, then room for one source row and one row
// of RGBA.
//
#pragma once

#include <cstdint>
#include <functional>

namespace host {

extern "C" {

std::int32_t PrepareCallback(void* source, void** converted, std::int32_t bitsPerPixel,
                             std::uint32_t* flags, void** rowBuffer, std::int32_t one,
                             void* callerData, void* callerData2, void** paletteBlock);

std::int32_t FetchRowCallback(void* source, void* converted, void* rowBuffer, std::int32_t row,
                              std::int32_t one, std::uint32_t flags, void* callerData,
                              void* callerData2, void* paletteBlock);

std::int32_t FinishCallback(void* source, void** converted, std::uint32_t* flags, void** rowBuffer,
                            void** paletteBlock);

}  // extern "C"

// How the callbacks convert, beyond what the save request says. A save's callerData is its
// kernel's own, so the tuning of the saves a thread runs is held for that thread instead: a
// ScopedSaveTuning sets it for the saves inside its scope (the filter calls the callbacks on the
// thread that called it), and every other save gets the defaults.
struct SaveTuning {
  std::int32_t ditherPercent = 100;  // the quantizer's dithering, 0 (none) to 100 (full)
};

class ScopedSaveTuning {
 public:
  explicit ScopedSaveTuning(const SaveTuning& tuning) noexcept;
  ~ScopedSaveTuning();
  ScopedSaveTuning(const ScopedSaveTuning&) = delete;
  ScopedSaveTuning& operator=(const ScopedSaveTuning&) = delete;

 private:
  SaveTuning before_;
};

// A save's source whose rows are not in the kernel's storage (a bitmap record set up with
// Bitmap::Describe): inside a ScopedSourceRows' scope, on its thread, the callbacks take every row
// of the source `record` from `read` (row r in the source's storage order, into `out`, its
// BytesPerLine bytes; false when it cannot be had) instead of the kernel's GetBitmapRow.
using SourceRowReader = std::function<bool(std::int32_t row, std::uint8_t* out)>;

class ScopedSourceRows {
 public:
  ScopedSourceRows(const void* record, SourceRowReader read);
  ~ScopedSourceRows();
  ScopedSourceRows(const ScopedSourceRows&) = delete;
  ScopedSourceRows& operator=(const ScopedSourceRows&) = delete;

 private:
  const void* beforeRecord_;
  const SourceRowReader* beforeRead_;
  SourceRowReader read_;  // the thread's rows point at it while the scope lasts
};

// Offset of the palette entries in the palette block, and of the source row after them.
inline constexpr std::uint32_t kPaletteEntriesOffset = 8;
inline constexpr std::uint32_t kSourceRowOffset = 8 + 256 * 4;

}  // namespace host
