// The settings every palette reduction of the host gives libimagequant.
#pragma once

#include <cstdint>

struct liq_attr;

namespace host {

// Pictures of more pixels than this are quantized at the quantizer's fastest speed.
inline constexpr std::uint64_t kFastQuantizePixels = std::uint64_t{1} << 20;

// The quantizer's speed for a picture of `pixels`: its default (4, the most thorough search that
// stays quick) for icons and other small pictures, where the palette matters most and the time is
// small; its fastest (10) above kFastQuantizePixels, where the search is what makes a photograph
// slow, and its palette is still better than ImageMagick's -colors 256 by PSNR (measured with
// bench/quantize-bench.py).
int QuantizerSpeed(std::uint64_t pixels) noexcept;

// Sets that speed on attr.
void TuneQuantizer(liq_attr* attr, std::uint64_t pixels);

}  // namespace host
