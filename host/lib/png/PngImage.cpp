/*
 * Turns PNG bytes or files into one BGRA picture, and writes RGBA pictures out as PNG files.
 * Decoding checks the header first, so a picture's memory is requested only once its size has
 * passed the limits.
 */
#include "PngImage.h"

#include <cstdint>
#include <new>

#include "Codes.h"
#include "Png.h"

namespace host {

// The 32-bit limits come before the product, which therefore cannot overflow 64 bits. 16384 ×
// 16384 pixels make exactly 2^30 bytes and pass; one more row is refused.
bool DecodablePng(const std::uint8_t* data, std::size_t size, PngHeader* h) {
  if (!ReadPngHeader(data, size, h) || !PngDataCanHold(*h, size)) return false;
  const std::uint64_t stride = std::uint64_t{h->width} * 4;
  // Row sizes and heights must fit the kernel's 32-bit fields.
  return h->width != 0 && h->height != 0 && stride <= INT32_MAX && h->height <= INT32_MAX &&
         stride * h->height <= kMaxDecodedPngBytes;
}

std::int32_t DecodePng(const std::uint8_t* data, std::size_t size, PngImage* out) {
  PngHeader h;
  if (!DecodablePng(data, size, &h)) return ERR_FORMAT;
  const std::uint64_t stride = std::uint64_t{h.width} * 4;
  try {
    out->bgra.resize(static_cast<std::size_t>(stride * h.height));
  } catch (const std::bad_alloc&) {
    return ERR_NOMEM;
  }
  // On failure bgra is already resized while the size and resolution fields keep their earlier
  // values, so out is meaningful only after SUCCESS.
  if (!DecodePngBgra(data, size, out->bgra.data(), static_cast<std::size_t>(stride))) return ERR_FORMAT;
  out->width = static_cast<std::int32_t>(h.width);
  out->height = static_cast<std::int32_t>(h.height);
  out->xDpi = h.hasPhysMetres ? DpiFromPixelsPerMetre(h.xPixelsPerMetre) : 0;
  out->yDpi = h.hasPhysMetres ? DpiFromPixelsPerMetre(h.yPixelsPerMetre) : 0;
  return SUCCESS;
}

std::int32_t DecodePngFile(const Path& path, PngImage* out) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, &bytes)) return ERR_OPEN;
  return DecodePng(bytes.data(), bytes.size(), out);
}

bool WriteRgbaPng(const Path& path, const RgbaImage& image, std::string* error, bool inPlace) {
  // Must precede the unsigned casts below: a width of -1 would become 4294967295.
  if (image.width <= 0 || image.height <= 0) {
    if (error) *error = "PNG cannot hold an empty image";
    return false;
  }
  return WritePngFile(path, static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                      image.pixels, image.xDpi, image.yDpi, error, inPlace);
}

}  // namespace host
