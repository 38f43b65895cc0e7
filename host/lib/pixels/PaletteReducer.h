// The palette reducer behind Quantize: a picture of more colours than its palette holds, reduced
// to maxColours entries and remapped, dithered at ditherPercent (0 none, 100 full). The host
// links libimagequant's (PaletteReducer.cpp); a build without it links another definition.
#pragma once

#include <cstdint>

#include "Quantizer.h"

namespace host {

// out->indices is sized for width × height already; out->palette is empty. False when memory
// or the reducer fails, or the build has no reducer.
bool ReducePalette(const std::uint8_t* rgba, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
                   std::int32_t ditherPercent, Quantized* out);

}  // namespace host
