/*
 * Chooses a palette with libimagequant from one set of pixels and maps a picture, possibly a
 * different one, onto it. The attributes drive the quantization, its result drives the remapping,
 * and the indices and palette end up in the caller's Quantized. The library's handles are held by
 * unique_ptr, so an early return frees what was made so far.
 */
#include "PaletteReducer.h"

#include <libimagequant.h>

#include <algorithm>
#include <cstddef>
#include <memory>

namespace host {
namespace {

struct AttrFree {
  void operator()(liq_attr* p) const noexcept { liq_attr_destroy(p); }
};
struct ImageFree {
  void operator()(liq_image* p) const noexcept { liq_image_destroy(p); }
};
struct ResultFree {
  void operator()(liq_result* p) const noexcept { liq_result_destroy(p); }
};

}  // namespace

bool ReducePalette(const std::uint8_t* chooser, std::int32_t chooserWidth, std::int32_t chooserHeight,
                   const std::uint8_t* picture, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
                   std::int32_t ditherPercent, Quantized* out) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) return false;
  liq_set_speed(attr.get(), QuantizerSpeed(pixels));
  if (liq_set_max_colors(attr.get(), static_cast<int>(maxColours)) != LIQ_OK) return false;
  std::unique_ptr<liq_image, ImageFree> choose(liq_image_create_rgba(attr.get(), chooser, chooserWidth, chooserHeight, 0));
  if (!choose) return false;
  liq_result* made = nullptr;
  // The raw pointer passes to its owner just below, once it is known to be set.
  if (liq_image_quantize(choose.get(), attr.get(), &made) != LIQ_OK || !made) return false;
  std::unique_ptr<liq_result, ResultFree> result(made);
  // Set before remapping, which is where dithering happens; 150 is clamped to 100 and becomes 1.0.
  liq_set_dithering_level(result.get(), static_cast<float>(std::clamp(ditherPercent, 0, 100)) / 100.0f);
  std::unique_ptr<liq_image, ImageFree> image;
  liq_image* remapped = choose.get();
  if (picture != chooser || width != chooserWidth || height != chooserHeight) {
    image.reset(liq_image_create_rgba(attr.get(), picture, width, height, 0));
    if (!image) return false;
    remapped = image.get();
  }
  // The buffer's size goes along so that the library can refuse one too small for the picture.
  if (liq_write_remapped_image(result.get(), remapped, out->indices.data(), out->indices.size()) != LIQ_OK)
    return false;
  // Read after remapping, which can still adjust the palette; the result owns it, so the entries
  // are copied out.
  const liq_palette* palette = liq_get_palette(result.get());
  const std::uint32_t n = std::min<std::uint32_t>(palette->count, maxColours);
  for (std::uint32_t i = 0; i < n; ++i)
    out->palette.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b, palette->entries[i].a});
  return true;
}

}  // namespace host
