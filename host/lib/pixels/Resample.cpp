/*
 * Scales a picture to fit a square and centres it there, using stb_image_resize, whose
 * implementation is compiled into this translation unit. The fitted size is worked out first, the
 * pixels are scaled into a buffer of their own, and that buffer is then copied row by row into a
 * cleared square.
 */
#include "Resample.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "Codes.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunknown-warning-option"  // the GCC-only groups below
#endif
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// Must precede the include to replace the library's own assertion; its internal checks then do
// nothing.
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace host {

std::int32_t ResizeToSquare(const RgbaImage& image, std::int32_t size, RgbaImage* out) {
  if (image.width <= 0 || image.height <= 0 || size <= 0 || size > 65536) return ERR_BAD_PARAM;
  // Fitted: the longer side becomes size, the other keeps the proportion (at least 1 pixel).
  const bool wide = image.width >= image.height;
  // 64 bits, because a side times size can exceed 32.
  const std::int64_t shorter = wide ? image.height : image.width;
  const std::int64_t longer = wide ? image.width : image.height;
  // Adding half the divisor rounds to nearest: 300 x 200 into 64 gives (12800 + 150) / 300 = 43. A
  // 1000 x 1 picture into 16 gives 0, which the maximum lifts to 1.
  const auto other = static_cast<std::int32_t>(std::max<std::int64_t>(1, (shorter * size + longer / 2) / longer));
  const std::int32_t w = wide ? size : other;
  const std::int32_t h = wide ? other : size;
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // At its own size the picture is kept as it is: the filter would soften it.
  if (w == image.width && h == image.height)
    scaled = image.pixels;
  else if (!stbir_resize_uint8_generic(image.pixels.data(), image.width, image.height, image.width * 4, scaled.data(), w,
                                       h, w * 4, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                                       STBIR_COLORSPACE_LINEAR, nullptr))
    return ERR_NOMEM;
  // out is first touched here, so an error return leaves it as it was.
  out->width = size;
  out->height = size;
  out->xDpi = image.xDpi;
  out->yDpi = image.yDpi;
  out->pixels.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  // An odd remainder puts the extra pixel on the right or at the bottom: 43 rows in 64 leave 10
  // above and 11 below.
  const std::int32_t left = (size - w) / 2;
  const std::int32_t top = (size - h) / 2;
  for (std::int32_t y = 0; y < h; ++y)
    std::copy_n(scaled.begin() + static_cast<std::ptrdiff_t>(y) * w * 4, static_cast<std::size_t>(w) * 4,
                out->pixels.begin() + (static_cast<std::ptrdiff_t>(top + y) * size + left) * 4);
  return SUCCESS;
}

}  // namespace host
