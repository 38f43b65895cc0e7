// PNG streams of every colour type, made with libpng's simplified writer, for the host's
// decode callbacks.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace hosttest {

// pixels: the samples of `format` (PNG_FORMAT_*), rows top first; colormap: RGBA entries when
// the format has PNG_FORMAT_FLAG_COLORMAP.
inline std::vector<std::uint8_t> EncodePng(std::uint32_t width, std::uint32_t height,
                                           std::uint32_t format, const void* pixels,
                                           const std::vector<std::uint8_t>& colormap = {}) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  image.colormap_entries =
      static_cast<png_uint_32>(colormap.size() / PNG_IMAGE_SAMPLE_CHANNELS(format));
  png_alloc_size_t size = 0;
  const void* map = colormap.empty() ? nullptr : colormap.data();
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, map))
    throw std::runtime_error("cannot size the PNG");
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, map))
    throw std::runtime_error("cannot encode the PNG");
  out.resize(size);
  return out;
}

}  // namespace hosttest
