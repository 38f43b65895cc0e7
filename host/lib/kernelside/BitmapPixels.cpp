#include "BitmapPixels.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "Codes.h"
#include "Pack.h"
#include "ZelcoreHostServices.h"

namespace host {
namespace {

// Pictures above this many RGBA bytes are not converted.
constexpr std::uint64_t kMaxRgbaBytes = std::uint64_t{1} << 31;

// The field of `mask` in the fourth byte of every RGBA pixel, scaled to 8 bits by rounding, in
// its place; nothing for a mask that is the whole byte, reaches outside it or is not contiguous.
void ScaleFourthByte(std::uint32_t mask, std::uint8_t* pixels, std::size_t size) {
  if (mask == 0 || mask == 0xFF000000u || (mask & 0x00FFFFFFu) != 0) return;
  const std::uint32_t field = mask >> 24;
  const int shift = std::countr_zero(field);
  const std::uint32_t max = field >> shift;
  if ((max & (max + 1)) != 0) return;  // not contiguous
  std::uint8_t scaled[256];
  for (std::uint32_t v = 0; v < 256; ++v)
    scaled[v] = static_cast<std::uint8_t>((((v & field) >> shift) * 255 + max / 2) / max);
  for (std::size_t i = 3; i < size; i += 4) pixels[i] = scaled[pixels[i]];
}

// Reads rows [first, first + height) of a bitmap with storage as they are stored, top first:
// the first `count` bytes of row first + y to rows + y × stride. SUCCESS, ERR_NOMEM when the
// storage cannot be had, or the first failing row's answer; the storage is released either way.
std::int32_t ReadRows(void* record, std::int32_t first, std::int32_t height, std::int32_t count,
                      std::uint8_t* rows, std::size_t stride) {
  if (AccessBitmap(record, 0) != SUCCESS) return ERR_NOMEM;
  std::int32_t r = SUCCESS;
  for (std::int32_t y = 0; y < height && r == SUCCESS; ++y)
    r = GetBitmapRow(record, rows + static_cast<std::size_t>(y) * stride, first + y, count);
  return ReleaseBitmap(record, 1, r);
}

// A row of width indices packed at kBits (1 or 4), one a byte into out: whole bytes a byte at a
// time, then the pixels of the last one.
template <int kBits>
void WidenIndices(const std::uint8_t* row, std::int32_t width, std::uint8_t* out) noexcept {
  constexpr int kPerByte = 8 / kBits;
  constexpr unsigned kMask = (1u << kBits) - 1;
  const std::int32_t whole = width / kPerByte;
  for (std::int32_t i = 0; i < whole; ++i, out += kPerByte)
    for (int k = 0; k < kPerByte; ++k)
      out[k] = static_cast<std::uint8_t>((row[i] >> (8 - kBits * (k + 1))) & kMask);
  for (std::int32_t x = whole * kPerByte; x < width; ++x)
    *out++ = static_cast<std::uint8_t>(IndexAt(row, x, kBits));
}

// The record's size and depth, checked for a conversion: SUCCESS with *empty for a bitmap of
// no pixels.
std::int32_t CheckConvertible(void* record, std::int32_t* width, std::int32_t* height, bool* empty) {
  namespace b = rec::bitmap;
  *width = rec::Get<b::Width>(record);
  *height = rec::Get<b::Height>(record);
  const std::int32_t bits = rec::Get<b::BitsPerPixel>(record);
  const std::int32_t bytesPerLine = rec::Get<b::BytesPerLine>(record);
  *empty = false;
  if (*width < 0 || *height < 0) return ERR_BAD_PARAM;
  if (*width == 0 || *height == 0) {
    *empty = true;  // a page without pixels
    return SUCCESS;
  }
  if (bytesPerLine <= 0) return ERR_BAD_PARAM;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    return ERR_BAD_BPP;
  // The row must hold width pixels of its depth.
  if ((static_cast<std::uint64_t>(*width) * static_cast<std::uint64_t>(bits) + 7) / 8 >
      static_cast<std::uint64_t>(bytesPerLine))
    return ERR_BAD_PARAM;
  const std::uint64_t total = std::uint64_t{4} * static_cast<std::uint64_t>(*width) *
                              static_cast<std::uint64_t>(*height);
  if (total > kMaxRgbaBytes) return ERR_NOMEM;
  return SUCCESS;
}

// The conversion of a checked record of width × height pixels into `pixels` (that many times 4
// bytes, each written).
std::int32_t ConvertChecked(void* record, const ConvertOptions& options, std::int32_t width, std::int32_t height,
                            std::uint8_t* pixels) {
  namespace b = rec::bitmap;
  const std::int32_t bits = rec::Get<b::BitsPerPixel>(record);
  const std::int32_t bytesPerLine = rec::Get<b::BytesPerLine>(record);
  const std::int32_t order = rec::Get<b::Order>(record);
  const std::size_t size = std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::uint8_t palette[1024] = {};
  if (bits <= 8) CopyPalette(record, palette);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(bytesPerLine));
  const std::size_t outStride = static_cast<std::size_t>(width) * 4;
  if (AccessBitmap(record, 0) != SUCCESS) return ERR_NOMEM;
  std::int32_t r = SUCCESS;
  for (std::int32_t y = 0; y < height && r == SUCCESS; ++y) {
    r = GetBitmapRow(record, row.data(), y, bytesPerLine);
    if (r == SUCCESS)
      UnpackRow(row.data(), width, bits, order == ORDER_565, palette, pixels + static_cast<std::size_t>(y) * outStride);
  }
  r = ReleaseBitmap(record, 1, r);
  if (r != SUCCESS) return r;

  bool useAlpha = options.transparency == Transparency::kAlpha && bits == 32;
  bool useMask = false;
  if (options.transparency == Transparency::kBitmap && bits == 32) {
    ScaleFourthByte(options.plainAlphaMask, pixels, size);
    useAlpha = options.alphaChannel;
    for (std::size_t i = 3; i < size && !useAlpha; i += 4) useAlpha = pixels[i] != 0;
  }
  if (options.transparency == Transparency::kIconPage) {
    if (bits == 32) {
      for (std::size_t i = 3; i < size && !useAlpha; i += 4) useAlpha = pixels[i] != 0;
    }
    useMask = !useAlpha && zcHasMask(record);
  }
  if (!useAlpha)
    for (std::size_t i = 3; i < size; i += 4) pixels[i] = 0xFF;
  if (useMask) {
    std::vector<std::uint8_t> mask((static_cast<std::size_t>(width) + 31) / 32 * 4);
    for (std::int32_t y = 0; y < height; ++y) {
      std::int32_t maskRow = options.maskBottomUp ? height - 1 - y : y;
      if (!zcGetMaskRow(record, maskRow, mask.data(), static_cast<std::int32_t>(mask.size())))
        continue;
      std::uint8_t* px = pixels + static_cast<std::size_t>(y) * outStride;
      for (std::int32_t x = 0; x < width; ++x)
        if ((mask[x >> 3] >> (7 - (x & 7))) & 1) px[4 * x + 3] = 0;
    }
  }
  // A fully transparent pixel has no colour.
  for (std::size_t i = 0; i < size; i += 4)
    if (pixels[i + 3] == 0) std::memset(&pixels[i], 0, 3);
  return SUCCESS;
}

}  // namespace

void CopyPalette(void* record, std::uint8_t palette[1024]) {
  const std::uint8_t* p = zcBitmapPalette(record);
  if (!p) p = rec::Get<rec::bitmap::Palette>(record);
  if (p)
    std::memcpy(palette, p, 1024);
  else
    std::memset(palette, 0, 1024);
}

std::int32_t ConvertToRgba(Bitmap& bitmap, const ConvertOptions& options, RgbaImage* out) {
  if (!bitmap.Initialised()) return ERR_BAD_PARAM;
  return ConvertRecordToRgba(bitmap.get(), options, out);
}

std::int32_t ConvertRecordToRgba(void* record, const ConvertOptions& options, RgbaImage* out) {
  if (!record) return ERR_BAD_PARAM;
  std::int32_t width = 0, height = 0;
  bool empty = false;
  out->pixels.clear();
  const std::int32_t r = CheckConvertible(record, &width, &height, &empty);
  if (r != SUCCESS) return r;
  out->width = width;
  out->height = height;
  out->xDpi = rec::Get<rec::bitmap::XResolution>(record);
  out->yDpi = rec::Get<rec::bitmap::YResolution>(record);
  if (empty) return SUCCESS;
  out->pixels.assign(std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  return ConvertChecked(record, options, width, height, out->pixels.data());
}

std::int32_t ConvertRecordToRgbaAt(void* record, const ConvertOptions& options, std::uint8_t* pixels,
                                   std::size_t size) {
  if (!record || !pixels) return ERR_BAD_PARAM;
  std::int32_t width = 0, height = 0;
  bool empty = false;
  const std::int32_t r = CheckConvertible(record, &width, &height, &empty);
  if (r != SUCCESS) return r;
  if (empty || size != std::size_t{4} * static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return ERR_BAD_PARAM;
  return ConvertChecked(record, options, width, height, pixels);
}

std::int32_t BitmapIndices(Bitmap& bitmap, IndexedRows* out) {
  if (!bitmap.Initialised()) return ERR_BAD_PARAM;
  void* record = bitmap.get();
  namespace b = rec::bitmap;
  const std::int32_t width = bitmap.Width(), height = bitmap.Height(), bits = bitmap.Bits();
  const std::int32_t bytesPerLine = bitmap.BytesPerLine();
  if (bits != 1 && bits != 4 && bits != 8) return ERR_BAD_BPP;
  if (width <= 0 || height <= 0 || bytesPerLine <= 0 ||
      (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 7) / 8 >
          static_cast<std::uint64_t>(bytesPerLine))
    return ERR_BAD_PARAM;
  const std::uint64_t total = static_cast<std::uint64_t>(bytesPerLine) * static_cast<std::uint64_t>(height);
  if (total > kMaxRgbaBytes) return ERR_NOMEM;
  out->width = width;
  out->height = height;
  out->bits = bits;
  out->stride = static_cast<std::size_t>(bytesPerLine);
  out->xDpi = rec::Get<b::XResolution>(record);
  out->yDpi = rec::Get<b::YResolution>(record);
  try {
    out->rows.resize(static_cast<std::size_t>(total));
  } catch (const std::bad_alloc&) {
    return ERR_NOMEM;
  }
  const std::int32_t read = ReadRows(record, 0, height, bytesPerLine, out->rows.data(), out->stride);
  if (read != SUCCESS) return read;
  // Which entries the pixels use.
  bool used[256] = {};
  for (std::int32_t y = 0; y < height; ++y)
    MarkUsedIndices(out->rows.data() + static_cast<std::size_t>(y) * out->stride, width, bits, used);
  std::uint8_t palette[1024];
  CopyPalette(record, palette);
  IndexPlan plan = PlanIndices(used, palette, bits);
  out->palette = std::move(plan.palette);
  if (!plan.renumbered) return SUCCESS;
  // Rows packed again; each new row is no longer than the old one and starts no later, so
  // they are rewritten in place from an unpacked copy.
  const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(plan.depth) + 7) / 8;
  std::vector<std::uint8_t> line(out->stride);
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = out->rows.data() + static_cast<std::size_t>(y) * out->stride;
    std::memcpy(line.data(), row, out->stride);
    RepackIndices(line.data(), width, bits, plan, out->rows.data() + static_cast<std::size_t>(y) * stride);
  }
  out->bits = plan.depth;
  out->stride = stride;
  out->rows.resize(stride * static_cast<std::size_t>(height));
  return SUCCESS;
}

void MarkUsedIndices(const std::uint8_t* row, std::int32_t width, std::int32_t bits, bool used[256]) noexcept {
  if (bits == 8) {
    for (std::int32_t x = 0; x < width; ++x) used[row[x]] = true;
    return;
  }
  // Whole bytes through the bytes seen (one store a byte), then the pixels of the last one.
  const std::int32_t perByte = bits == 4 ? 2 : 8;
  const std::int32_t whole = width / perByte;
  bool seen[256] = {};
  for (std::int32_t i = 0; i < whole; ++i) seen[row[i]] = true;
  for (int v = 0; v < 256; ++v)
    if (seen[v]) {
      const std::uint8_t byte = static_cast<std::uint8_t>(v);
      for (std::int32_t x = 0; x < perByte; ++x) used[IndexAt(&byte, x, bits) & 255] = true;
    }
  for (std::int32_t x = whole * perByte; x < width; ++x) used[IndexAt(row, x, bits) & 255] = true;
}

IndexPlan PlanIndices(const bool used[256], const std::uint8_t palette[1024], std::int32_t bits) {
  IndexPlan plan;
  const auto entry = [&](int from, int to) {
    plan.palette[4 * to] = palette[4 * from + 2];
    plan.palette[4 * to + 1] = palette[4 * from + 1];
    plan.palette[4 * to + 2] = palette[4 * from];
  };
  int count = 0, highest = 0;
  for (int i = 0; i < (1 << bits); ++i)
    if (used[i]) {
      ++count;
      highest = i;
    }
  const int depth = count <= 2 ? 1 : count <= 4 ? 2 : count <= 16 ? 4 : 8;
  if (depth == bits) {
    // Renumbering would save only palette entries, and may cost more in the pixels: the indices
    // stay, and the palette ends at the highest one used.
    plan.depth = bits;
    plan.palette.assign(static_cast<std::size_t>(highest + 1) * 4, 255);
    for (int i = 0; i <= highest; ++i) entry(i, i);
    return plan;
  }
  // The entries used, in their order, numbered afresh at the least depth that holds them.
  plan.depth = depth;
  plan.renumbered = true;
  plan.palette.assign(static_cast<std::size_t>(count) * 4, 255);
  for (int i = 0, n = 0; i < (1 << bits); ++i)
    if (used[i]) {
      plan.renumber[i] = static_cast<std::uint8_t>(n);
      entry(i, n++);
    }
  return plan;
}

void RepackIndices(const std::uint8_t* row, std::int32_t width, std::int32_t bits, const IndexPlan& plan,
                   std::uint8_t* out) noexcept {
  const std::int32_t depth = plan.depth;
  const std::size_t stride = (static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 7) / 8;
  std::memset(out, 0, stride);
  for (std::int32_t x = 0; x < width; ++x) {
    const std::uint32_t index = IndexAt(row, x, bits) & 255;
    const std::uint8_t value = plan.renumbered ? plan.renumber[index] : static_cast<std::uint8_t>(index);
    const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(depth);
    out[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
  }
}

std::int32_t ConvertToIndexed(Bitmap& bitmap, IndexedImage* out) {
  if (!bitmap.Initialised()) return ERR_BAD_PARAM;
  void* record = bitmap.get();
  namespace b = rec::bitmap;
  const std::int32_t width = bitmap.Width(), height = bitmap.Height(), bits = bitmap.Bits();
  const std::int32_t bytesPerLine = bitmap.BytesPerLine();
  if (bits != 1 && bits != 4 && bits != 8) return ERR_BAD_BPP;
  if (width < 0 || height < 0) return ERR_BAD_PARAM;
  if (width > 0 && height > 0 &&
      (bytesPerLine <= 0 || (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 7) / 8 >
                                static_cast<std::uint64_t>(bytesPerLine)))
    return ERR_BAD_PARAM;
  const std::uint64_t total = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  if (total > kMaxRgbaBytes) return ERR_NOMEM;
  out->width = width;
  out->height = height;
  out->bits = bits;
  std::uint8_t p[1024];
  CopyPalette(record, p);
  std::int32_t named = rec::Get<b::PaletteCount>(record);
  if (named <= 0 || named > (1 << bits)) named = 1 << bits;
  std::memset(out->palette, 0, sizeof out->palette);
  for (std::int32_t i = 0; i < named; ++i) {
    out->palette[3 * i] = p[4 * i + 2];
    out->palette[3 * i + 1] = p[4 * i + 1];
    out->palette[3 * i + 2] = p[4 * i];
  }
  out->indices.assign(static_cast<std::size_t>(total), 0);
  std::int32_t top = 0;
  if (total != 0) {
    // The rows read as BitmapIndices reads them, without their padding: at 8 bits they are
    // the indices themselves; at 1 and 4 they are read aside a band of at most 1 MiB at a time
    // and widened.
    const std::size_t packed = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
    if (bits == 8) {
      const std::int32_t r = ReadRows(record, 0, height, static_cast<std::int32_t>(packed), out->indices.data(), packed);
      if (r != SUCCESS) return r;
    } else {
      const std::int32_t band = static_cast<std::int32_t>(
          std::clamp<std::size_t>((std::size_t{1} << 20) / packed, 1, static_cast<std::size_t>(height)));
      std::vector<std::uint8_t> rows(packed * static_cast<std::size_t>(band));
      const auto widen = bits == 4 ? WidenIndices<4> : WidenIndices<1>;
      for (std::int32_t first = 0; first < height; first += band) {
        const std::int32_t count = std::min(band, height - first);
        const std::int32_t r = ReadRows(record, first, count, static_cast<std::int32_t>(packed), rows.data(), packed);
        if (r != SUCCESS) return r;
        for (std::int32_t y = 0; y < count; ++y)
          widen(rows.data() + static_cast<std::size_t>(y) * packed, width,
                out->indices.data() + static_cast<std::size_t>(first + y) * static_cast<std::size_t>(width));
      }
    }
    top = *std::max_element(out->indices.begin(), out->indices.end());
  }
  // The entries past the ones the bitmap names stay black; there is one for every index.
  out->colours = std::max(named, top + 1);
  return SUCCESS;
}

}  // namespace host
