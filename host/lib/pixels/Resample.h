// Pictures resampled to another size.
#pragma once

#include <cstdint>

#include "Picture.h"

namespace host {

// image fitted into size x size (its aspect kept, centred on transparent pixels), resampled
// with a Mitchell filter in linear light, the alpha premultiplied. SUCCESS, ERR_BAD_PARAM for an
// empty picture or a size outside 1 to 65536, or ERR_NOMEM.
std::int32_t ResizeToSquare(const RgbaImage& image, std::int32_t size, RgbaImage* out);

}  // namespace host
