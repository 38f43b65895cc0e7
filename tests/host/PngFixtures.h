// PNG streams of every colour type, made with libpng's simplified writer, for the host's
// decode callbacks, and libpng's simplified reader to check what the host writes.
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

// libpng's simplified reader: the PNG as samples of `format` (PNG_FORMAT_*), rows top first, or
// empty when libpng refuses it; its size in width and height when they are given.
inline std::vector<std::uint8_t> DecodePng(const std::vector<std::uint8_t>& png, std::uint32_t format,
                                           std::uint32_t* width = nullptr, std::uint32_t* height = nullptr) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = format;
  std::vector<std::uint8_t> out(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.data(), 0, nullptr)) return {};
  if (width) *width = image.width;
  if (height) *height = image.height;
  return out;
}

}  // namespace hosttest
