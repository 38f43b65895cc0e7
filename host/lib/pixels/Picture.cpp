/*
 * Scans the alpha bytes, stopping at the first one below 255.
 */
#include "Picture.h"

namespace host {

bool HasTransparency(const RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 255) return true;
  return false;
}

}  // namespace host
