#include "Quantizer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Colours.h"
#include "PaletteReducer.h"

namespace host {
namespace {

bool IsHidden(const std::uint8_t* hidden, std::size_t i) { return hidden && hidden[i] != 0; }

Rgba EntryOf(std::uint32_t key) {
  return {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key),
          static_cast<std::uint8_t>(key >> 24)};
}

// The entry hidden pixels take: black, added when there is room, else the darkest entry.
std::uint8_t HiddenIndex(std::vector<Rgba>& palette, std::uint32_t maxColours) {
  std::size_t best = 0;
  std::uint32_t darkest = UINT32_MAX;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const Rgba c = palette[i];
    const std::uint32_t weight = 3u * c.r * c.r + 6u * c.g * c.g + c.b * c.b;  // rough luminance
    if (weight < darkest) {
      darkest = weight;
      best = i;
    }
  }
  if (darkest != 0 && palette.size() < maxColours) {
    palette.push_back({0, 0, 0, 255});
    return static_cast<std::uint8_t>(palette.size() - 1);
  }
  return static_cast<std::uint8_t>(best);
}

void IndexHidden(const std::uint8_t* hidden, std::size_t pixels, std::uint32_t maxColours, Quantized* out) {
  if (!hidden) return;
  bool any = false;
  for (std::size_t i = 0; i < pixels && !any; ++i) any = hidden[i] != 0;
  if (!any) return;
  const std::uint8_t index = HiddenIndex(out->palette, maxColours);
  for (std::size_t i = 0; i < pixels; ++i)
    if (hidden[i]) out->indices[i] = index;
}

// The picture's own visible colours when they fit; false when there are more.
bool ExactPalette(const std::uint8_t* rgba, std::size_t pixels, std::uint32_t maxColours, const std::uint8_t* hidden,
                  Quantized* out) {
  ColourTable table(maxColours);
  out->indices.assign(pixels, 0);
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
    if (IsHidden(hidden, i)) continue;
    const std::int32_t index = table.IndexOf(RgbaKey({rgba[0], rgba[1], rgba[2], rgba[3]}));
    if (index < 0) return false;
    out->indices[i] = static_cast<std::uint8_t>(index);
  }
  out->palette.clear();
  for (std::uint32_t i = 0; i < table.Count(); ++i) out->palette.push_back(EntryOf(table.KeyAt(i)));
  IndexHidden(hidden, pixels, maxColours, out);
  return true;
}

// With hidden pixels: the visible ones alone, in one row, to choose the palette from; and the
// whole picture with each hidden pixel given the colour of the visible pixel before it (left,
// else above), so that remapping spreads no error out of what nobody sees.
void SplitHidden(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, const std::uint8_t* hidden,
                 std::vector<std::uint8_t>* visible, std::vector<std::uint8_t>* filled) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  filled->assign(rgba, rgba + pixels * 4);
  visible->clear();
  for (std::size_t i = 0; i < pixels; ++i)
    if (!hidden[i]) visible->insert(visible->end(), rgba + 4 * i, rgba + 4 * i + 4);
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (!hidden[i]) continue;
    const std::size_t from = i % w != 0 ? i - 1 : i >= w ? i - w : SIZE_MAX;
    if (from != SIZE_MAX) std::copy_n(filled->data() + 4 * from, 4, filled->data() + 4 * i);
  }
}

}  // namespace

int QuantizerSpeed(std::uint64_t pixels) noexcept { return pixels > kFastQuantizePixels ? 10 : 4; }

bool Quantize(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
              std::int32_t ditherPercent, Quantized* out, const std::uint8_t* hidden) {
  if (width < 0 || height < 0 || maxColours < 1 || maxColours > 256) return false;
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (ExactPalette(rgba, pixels, maxColours, hidden, out)) return true;

  // More visible colours than entries: one entry is kept back for the hidden pixels' black.
  std::vector<std::uint8_t> visible, filled;
  const std::uint8_t* source = rgba;
  const std::uint8_t* chooser = rgba;
  std::int32_t chooserWidth = width, chooserHeight = height;
  if (hidden) {
    SplitHidden(rgba, width, height, hidden, &visible, &filled);
    source = filled.data();
    chooser = visible.data();
    chooserWidth = static_cast<std::int32_t>(visible.size() / 4);
    chooserHeight = 1;
  }
  out->palette.clear();
  if (!ReducePalette(chooser, chooserWidth, chooserHeight, source, width, height, maxColours, ditherPercent, out))
    return false;
  IndexHidden(hidden, pixels, maxColours, out);
  return true;
}

}  // namespace host
