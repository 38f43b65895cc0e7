#include "Quantizer.h"

#include <libimagequant.h>

namespace host {

int QuantizerSpeed(std::uint64_t pixels) noexcept { return pixels > kFastQuantizePixels ? 10 : 4; }

void TuneQuantizer(liq_attr* attr, std::uint64_t pixels) { liq_set_speed(attr, QuantizerSpeed(pixels)); }

}  // namespace host
