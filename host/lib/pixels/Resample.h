// Pictures resampled to another size.
#pragma once

#include <cstdint>

#include "Picture.h"

namespace host {

// image fitted into size x size (its aspect kept, centred on transparent pixels), resampled
// with a Catmull-Rom filter over the stored values (as the icon writers of other tools and a
// Lanczos reference do; linear light would brighten fine detail), the colour weighted by
// alpha; at its own size the picture is copied as it is. SUCCESS, ERR_BAD_PARAM for an
// empty picture or a size outside 1 to 65536, or ERR_NOMEM.
std::int32_t ResizeToSquare(const RgbaImage& image, std::int32_t size, RgbaImage* out);

}  // namespace host
