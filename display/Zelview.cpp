// zelview: the display library's two mask operations. It exports nothing by name: loading it
// registers the operations with the kernel, and unloading it takes them back, so BindDisplay
// can only ever hand out functions of a library that is loaded.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "ZelcoreHostServices.h"

namespace {

constexpr std::uint32_t kRecordSize = rec::bitmap::kSize;

// ApplyMask(bitmap being loaded, 0, 1-bit AND mask, 6): the mask's rows (set bit = transparent,
// in the bitmap's storage order) are attached to the bitmap, where a host reads them back.
std::int32_t ApplyMask(void* bitmap, std::int32_t, void* mask, std::int32_t) {
  if (!bitmap || !mask) return ERR_BAD_PARAM;
  return zcAttachMask(bitmap, mask);
}

// Sets bits [0, width) of a 1-bit row (most significant bit first) from opaque(x).
template <class Opaque>
void PackRow(std::vector<std::uint8_t>& row, std::int64_t width, Opaque opaque) {
  std::fill(row.begin(), row.end(), 0);
  for (std::int64_t x = 0; x < width; ++x)
    if (opaque(x)) row[static_cast<std::size_t>(x >> 3)] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
}

// Where the opacity of the source's pixels comes from.
enum class Source { Mask, Alpha, Opaque };

// MaskFromBitmap(source, empty record, 272): a 1-bit bitmap of the source's size, rows in the
// source's storage order, whose set bits mark opaque pixels: from the AND mask attached to the
// source (inverted), else from the alpha of a 32-bit source whose alpha is not all 0, else all
// set. On failure nothing stays allocated in the mask record.
std::int32_t MaskFromBitmap(void* source, void* mask, std::uint32_t recordSize) {
  if (!source || !mask || recordSize < kRecordSize || source == mask) return ERR_BAD_PARAM;
  const std::int32_t width = rec::Get<rec::bitmap::Width>(source);
  const std::int32_t height = rec::Get<rec::bitmap::Height>(source);
  const std::int32_t bits = rec::Get<rec::bitmap::BitsPerPixel>(source);
  const std::int32_t sourceStride = rec::Get<rec::bitmap::BytesPerLine>(source);
  if (width < 0 || height < 0 || sourceStride < 0) return ERR_BAD_PARAM;

  std::int32_t r = InitBitmap(mask, kRecordSize, width, height, 1);
  if (r != SUCCESS) return r;
  r = AllocateBitmap(mask, 1);
  if (r != SUCCESS) {
    FreeBitmap(mask);
    return r;
  }
  try {
    std::uint8_t palette[8];
    DefaultPalette(palette, 1);
    SetBitmapPalette(mask, palette, 2);
    rec::Set<rec::bitmap::ViewPerspective>(mask, rec::Get<rec::bitmap::ViewPerspective>(source));

    const std::int32_t maskStride = rec::Get<rec::bitmap::BytesPerLine>(mask);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(maskStride));
    std::vector<std::uint8_t> in;
    Source from = Source::Opaque;
    if (zcHasMask(source)) {
      from = Source::Mask;
      in.resize(static_cast<std::size_t>(maskStride));
    } else if (bits == 32 && zcBitmapPixels(source) &&
               std::int64_t{sourceStride} >= std::int64_t{width} * 4) {
      in.resize(static_cast<std::size_t>(sourceStride));
      for (std::int32_t y = 0; y < height && from == Source::Opaque; ++y) {
        if (GetBitmapRow(source, in.data(), y, sourceStride) != SUCCESS) break;
        for (std::int64_t x = 0; x < width; ++x)
          if (in[static_cast<std::size_t>(x * 4 + 3)] != 0) {
            from = Source::Alpha;
            break;
          }
      }
    }
    // Every row of an opaque mask is the same row.
    const bool opaque = from == Source::Opaque;
    if (opaque) PackRow(out, width, [](std::int64_t) { return true; });
    for (std::int32_t y = 0; y < height; ++y) {
      if (opaque) {
        r = PutBitmapRow(mask, out.data(), y, maskStride);
        if (r != SUCCESS) {
          FreeBitmap(mask);
          return r;
        }
        continue;
      }
      bool have = false;
      if (from == Source::Mask) have = zcGetMaskRow(source, y, in.data(), maskStride) == 1;
      if (from == Source::Alpha) have = GetBitmapRow(source, in.data(), y, sourceStride) == SUCCESS;
      if (from == Source::Mask && have)
        PackRow(out, width, [&](std::int64_t x) {
          return (in[static_cast<std::size_t>(x >> 3)] & (0x80 >> (x & 7))) == 0;
        });
      else if (from == Source::Alpha && have)
        PackRow(out, width, [&](std::int64_t x) { return in[static_cast<std::size_t>(x * 4 + 3)] != 0; });
      else
        PackRow(out, width, [](std::int64_t) { return true; });
      r = PutBitmapRow(mask, out.data(), y, maskStride);
      if (r != SUCCESS) {
        FreeBitmap(mask);
        return r;
      }
    }
  } catch (...) {
    FreeBitmap(mask);
    return ERR_NOMEM;
  }
  return SUCCESS;
}

__attribute__((constructor)) void RegisterWithKernel() {
  zcRegisterDisplay(reinterpret_cast<void*>(&ApplyMask), reinterpret_cast<void*>(&MaskFromBitmap));
}

__attribute__((destructor)) void UnregisterFromKernel() { zcUnregisterDisplay(); }

}  // namespace
