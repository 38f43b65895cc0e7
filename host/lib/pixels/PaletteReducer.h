// The palette reducer behind Quantize: a picture of more colours than its palette holds, reduced
// to maxColours entries and remapped, dithered at ditherPercent (0 none, 100 full). The host
// links libimagequant's (PaletteReducer.cpp); a build without it links another definition.
#pragma once

#include <cstdint>

#include "Quantizer.h"

namespace host {

// The palette chosen from chooser (chooserWidth × chooserHeight pixels: the picture itself, or
// only its visible pixels), and picture (width × height; out->indices is sized for it already,
// out->palette is empty) remapped to it. The same pixels (chooser == picture) are taken once.
// False when memory or the reducer fails, or the build has no reducer.
bool ReducePalette(const std::uint8_t* chooser, std::int32_t chooserWidth, std::int32_t chooserHeight,
                   const std::uint8_t* picture, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
                   std::int32_t ditherPercent, Quantized* out);

}  // namespace host
