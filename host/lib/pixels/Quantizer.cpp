#include "Quantizer.h"

#include <libimagequant.h>

#include <algorithm>
#include <memory>

#include "Colours.h"

namespace host {
namespace {

// The picture's own colours when they fit; false when there are more.
bool ExactPalette(const std::uint8_t* rgba, std::size_t pixels, std::uint32_t maxColours, Quantized* out) {
  ColourTable table(maxColours);
  out->indices.resize(pixels);
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
    const std::int32_t index = table.IndexOf(RgbaKey({rgba[0], rgba[1], rgba[2], rgba[3]}));
    if (index < 0) return false;
    out->indices[i] = static_cast<std::uint8_t>(index);
  }
  out->palette.clear();
  for (std::uint32_t i = 0; i < table.Count(); ++i) {
    const std::uint32_t key = table.KeyAt(i);
    out->palette.push_back({static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8),
                            static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 24)});
  }
  return true;
}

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

int QuantizerSpeed(std::uint64_t pixels) noexcept { return pixels > kFastQuantizePixels ? 10 : 4; }

bool Quantize(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
              std::int32_t ditherPercent, Quantized* out) {
  if (width < 0 || height < 0 || maxColours < 1 || maxColours > 256) return false;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (ExactPalette(rgba, pixels, maxColours, out)) return true;

  out->palette.clear();
  std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) return false;
  liq_set_speed(attr.get(), QuantizerSpeed(pixels));
  if (liq_set_max_colors(attr.get(), static_cast<int>(maxColours)) != LIQ_OK) return false;
  std::unique_ptr<liq_image, ImageFree> image(liq_image_create_rgba(attr.get(), rgba, width, height, 0));
  if (!image) return false;
  liq_result* made = nullptr;
  if (liq_image_quantize(image.get(), attr.get(), &made) != LIQ_OK || !made) return false;
  std::unique_ptr<liq_result, ResultFree> result(made);
  liq_set_dithering_level(result.get(), static_cast<float>(std::clamp(ditherPercent, 0, 100)) / 100.0f);
  if (liq_write_remapped_image(result.get(), image.get(), out->indices.data(), out->indices.size()) != LIQ_OK)
    return false;
  const liq_palette* palette = liq_get_palette(result.get());
  const std::uint32_t n = std::min<std::uint32_t>(palette->count, maxColours);
  for (std::uint32_t i = 0; i < n; ++i)
    out->palette.push_back({palette->entries[i].r, palette->entries[i].g, palette->entries[i].b, palette->entries[i].a});
  return true;
}

}  // namespace host
