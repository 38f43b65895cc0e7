// The facts of a PNG picture's header as libpng has read them (IHDR, tRNS, pHYs, PLTE), for the
// readers built on libpng.
#pragma once

#include <png.h>

#include <cstdint>

#include "Png.h"

namespace host {

// Fills h from what png_read_info has read into png and info.
void FillPngHeader(png_structp png, png_infop info, PngHeader* h);

// The palette png_read_info has read, when every entry is opaque: red, green, blue triples
// (*count entries, 1 to 256). False when there is none, it has more than 256 entries, or a tRNS
// entry is below 255.
bool ReadOpaquePalette(png_structp png, png_infop info, std::uint8_t palette[256 * 3], int* count) noexcept;

}  // namespace host
