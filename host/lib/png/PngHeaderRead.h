// The facts of a PNG picture's header as libpng has read them (IHDR, tRNS, pHYs), for the
// readers built on libpng.
#pragma once

#include <png.h>

#include "Png.h"

namespace host {

// Fills h from what png_read_info has read into png and info.
void FillPngHeader(png_structp png, png_infop info, PngHeader* h);

}  // namespace host
