// Palette reduction: one picture to at most maxColours palette entries and an index per pixel.
// Every save of the host that needs a palette it does not have goes through Quantize.
#pragma once

#include <cstdint>
#include <vector>

#include "Picture.h"

namespace host {

struct Quantized {
  std::vector<std::uint8_t> indices;  // one per pixel, rows top first, no padding
  std::vector<Rgba> palette;          // at most maxColours entries
};

// rgba (width × height × 4 bytes, no padding) with at most maxColours (1 to 256) colours: when
// the picture has no more distinct colours (all four channels told apart) than that, its own, in
// the order first met, index for index; otherwise libimagequant's palette and remapping, dithered
// at ditherPercent (0 none, 100 full). False when memory or the quantizer fails.
//
// hidden (null: none), one byte a pixel, marks the pixels an icon's AND mask hides: they count
// for nothing, neither in the palette nor in the dithering, so a picture of at most maxColours
// visible colours keeps them exactly. A hidden pixel takes black when the palette has it or
// room for it (black under a set mask bit draws nothing), else the darkest entry.
bool Quantize(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
              std::int32_t ditherPercent, Quantized* out, const std::uint8_t* hidden = nullptr);

// Pictures of more pixels than this are quantized at the quantizer's fastest speed.
inline constexpr std::uint64_t kFastQuantizePixels = std::uint64_t{1} << 20;

// The quantizer's speed for a picture of `pixels`: its default (4, the most thorough search that
// stays quick) for icons and other small pictures, where the palette matters most and the time is
// small; its fastest (10) above kFastQuantizePixels, where the search is what makes a photograph
// slow, and its palette is still better than ImageMagick's -colors 256 by PSNR (measured with
// bench/quantize-bench.py).
int QuantizerSpeed(std::uint64_t pixels) noexcept;

}  // namespace host
