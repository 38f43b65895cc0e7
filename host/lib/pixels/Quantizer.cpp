#include "Quantizer.h"

#include <cstddef>

#include "Colours.h"
#include "PaletteReducer.h"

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

}  // namespace

int QuantizerSpeed(std::uint64_t pixels) noexcept { return pixels > kFastQuantizePixels ? 10 : 4; }

bool Quantize(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
              std::int32_t ditherPercent, Quantized* out) {
  if (width < 0 || height < 0 || maxColours < 1 || maxColours > 256) return false;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (ExactPalette(rgba, pixels, maxColours, out)) return true;

  out->palette.clear();
  return ReducePalette(rgba, width, height, maxColours, ditherPercent, out);
}

}  // namespace host
