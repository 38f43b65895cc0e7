// Kernel bitmaps as 8-bit RGBA pictures, top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Path.h"
#include "Picture.h"

namespace host {

// Where a picture's transparency comes from, as Windows draws it.
enum class Transparency {
  kOpaque,    // bitmap files: the fourth byte of a 32-bit pixel is not alpha
  kIconPage,  // icon or cursor page in bitmap form: the alpha bytes of a 32-bit page when they
              // are not all 0, else the AND mask attached by ApplyMask (set bit = transparent)
  kAlpha,     // the fourth byte is alpha (PNG pages, decoded PNG files)
  kBitmap,    // bitmap files: the fourth byte of a 32-bit pixel is alpha when the header's masks
              // name an alpha channel (alphaChannel) or when it is not 0 in every pixel; rows
              // whose fourth bytes are all 0 (the common "X8" padding) are opaque
};

struct ConvertOptions {
  Transparency transparency = Transparency::kOpaque;
  // The AND mask's rows are in the file's row order: true when the page was stored bottom-up,
  // so that mask row i belongs to picture row height − 1 − i.
  bool maskBottomUp = true;
  bool alphaChannel = false;  // kBitmap: the masks name an alpha channel
  // kBitmap, 32 bits: the alpha mask the header names beside rows without bit fields. A mask of
  // contiguous bits inside the fourth byte other than the whole byte (0x80000000: one bit) makes
  // that field, scaled to 8 bits, the fourth byte before the rule above looks at it.
  std::uint32_t plainAlphaMask = 0;
};

// Converts a bitmap whose storage holds its rows top first (as the host's RowCallback leaves
// them): palette lookup for 1, 4 and 8 bits, 5-5-5 (Order 1) and 5-6-5 (Order 7) expansion with
// bit replication, blue-green-red to red-green-blue. A bitmap of 0 rows or columns gives an
// empty picture. SUCCESS or an ERR_ code.
std::int32_t ConvertToRgba(Bitmap& bitmap, const ConvertOptions& options, RgbaImage* out);
// The same over any kernel bitmap record with storage.
std::int32_t ConvertRecordToRgba(void* bitmap, const ConvertOptions& options, RgbaImage* out);
// The same into `pixels`, which holds exactly width × height × 4 bytes of the record (rows top
// first, no gaps; every byte is written); ERR_BAD_PARAM for any other size, or for a bitmap of
// no pixels.
std::int32_t ConvertRecordToRgbaAt(void* bitmap, const ConvertOptions& options, std::uint8_t* pixels,
                                   std::size_t size);

// The bitmap record's 256 palette entries (blue, green, red, x) into palette: the kernel's own,
// else the record's, else all 0.
void CopyPalette(void* record, std::uint8_t palette[1024]);

// A palette bitmap (1, 4 or 8 bits) for writers of palette pictures: its rows top first,
// `stride` bytes apart, indices packed at `bits`, and the palette as red, green, blue, alpha
// (alpha 255). The palette holds only the entries the pixels use, in their order (an index past
// the bitmap's own entries is black, as ConvertToRgba shows it); when that leaves out any, the
// indices are numbered afresh and packed at the least depth that holds them (1, 2, 4 or 8).
// ERR_BAD_BPP for any other depth, ERR_NOMEM when memory runs out.
struct IndexedRows {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;  // 1, 2, 4 or 8
  std::size_t stride = 0;
  std::vector<std::uint8_t> rows;
  std::vector<std::uint8_t> palette;  // 4 bytes an entry
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
};
std::int32_t BitmapIndices(Bitmap& bitmap, IndexedRows* out);

// BitmapIndices' choice, from which entries of a palette of `bits` (1, 4 or 8) the pixels use
// and the bitmap's 256 blue-green-red-x entries: the depth, the palette written (red, green,
// blue, alpha) and, when renumbered, each old index's new one.
struct IndexPlan {
  std::int32_t depth = 8;
  bool renumbered = false;
  std::uint8_t renumber[256] = {};
  std::vector<std::uint8_t> palette;
};
IndexPlan PlanIndices(const bool used[256], const std::uint8_t palette[1024], std::int32_t bits);

// Which entries a row of width palette indices packed at `bits` (1, 4 or 8) uses: set in used.
void MarkUsedIndices(const std::uint8_t* row, std::int32_t width, std::int32_t bits, bool used[256]) noexcept;

// A row of width palette indices packed at plan's source `bits`, numbered and packed as the plan
// says, into out ((width × plan.depth + 7) / 8 bytes).
void RepackIndices(const std::uint8_t* row, std::int32_t width, std::int32_t bits, const IndexPlan& plan,
                   std::uint8_t* out) noexcept;

// A palette bitmap as it is stored: one palette index per pixel, rows top first, and the palette
// as red, green, blue triples. colours: the entries of the bitmap's palette (its PaletteCount,
// 1 << bits when that is 0 or more), at least one more than its largest index; the entries
// after them are black.
struct IndexedImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bits = 0;
  std::int32_t colours = 0;
  std::vector<std::uint8_t> indices;  // width × height
  std::uint8_t palette[768] = {};
};

// The indices and palette of a kernel bitmap of 1, 4 or 8 bits whose storage holds its rows top
// first; ERR_BAD_BPP for other depths. SUCCESS or an ERR_ code.
std::int32_t ConvertToIndexed(Bitmap& bitmap, IndexedImage* out);

}  // namespace host
