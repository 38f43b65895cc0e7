// 8-bit RGBA pictures, rows top first: one the host owns, and a view of one a caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct RgbaImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4: red, green, blue, alpha
};

// A picture the caller owns: 8-bit red, green, blue, alpha; rows top first, stride bytes apart.
struct RgbaView {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
};

inline RgbaView ViewOf(const RgbaImage& image) {
  return RgbaView{image.pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4};
}

inline Rgba PixelOf(const RgbaView& image, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = image.pixels + static_cast<std::size_t>(y) * image.stride + 4 * static_cast<std::size_t>(x);
  return {p[0], p[1], p[2], p[3]};
}

// Whether any pixel of image is less than opaque.
bool HasTransparency(const RgbaImage& image);

}  // namespace host
