// PNG reading in the WebAssembly build, behind the host's own PNG interface (png/Png.h): the
// header chunks are read here, with the same checks as the native reader makes, and the image
// data is decoded by the JavaScript side (the module's decodePng and decodePngIndices
// functions), to the native host's pixels. Writing is the host's own (PngWrite.cpp), over
// ZlibWeb.cpp's deflate.
#include <emscripten.h>

#include <array>
#include <cstring>

#include "Png.h"
#include "zlib.h"

namespace host {
namespace {

// The largest width and height the native reader accepts by default.
constexpr std::uint32_t kMaxDimension = 1000000;

std::uint32_t Be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The chunk checksum, by the zlib layer's CRC (ZlibWeb.cpp).
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) noexcept {
  return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

// The bit depths each colour type allows, and its samples per pixel; 0 for a pair PNG forbids.
int ChannelsOf(int colorType, int bitDepth) noexcept {
  const bool anyDepth = bitDepth == 1 || bitDepth == 2 || bitDepth == 4 || bitDepth == 8 || bitDepth == 16;
  switch (colorType) {
    case 0: return anyDepth ? 1 : 0;
    case 2: return bitDepth == 8 || bitDepth == 16 ? 3 : 0;
    case 3: return anyDepth && bitDepth != 16 ? 1 : 0;
    case 4: return bitDepth == 8 || bitDepth == 16 ? 2 : 0;
    case 6: return bitDepth == 8 || bitDepth == 16 ? 4 : 0;
    default: return 0;
  }
}

}  // namespace
}  // namespace host

// Decodes PNG data into out (height rows of stride bytes, blue, green, red, alpha) through the
// module's decodePng(bytes) function: 1 when it did, 0 for data it refused or when it is absent.
EM_JS(int, bmpf_decode_png_bgra, (const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t stride,
                                   std::uint32_t width, std::uint32_t height), {
  var decode = Module["decodePng"];
  if (!decode) return 0;
  try {
    var image = decode(HEAPU8.subarray(data, data + size));
    if (!image || image.width !== width || image.height !== height) return 0;
    var rows = image.width * 4;
    for (var y = 0; y < image.height; ++y)
      HEAPU8.set(image.bgra.subarray(y * rows, (y + 1) * rows), out + y * stride);
    return 1;
  } catch (e) {
    return 0;
  }
});

// Decodes a palette PNG whose every entry is opaque through the module's decodePngIndices(bytes):
// an index a byte into out (height rows of stride bytes), the palette's red, green, blue triples
// into palette and their count into *count. 1 when it did, 0 for any other PNG, data it refused,
// or when the function is absent.
EM_JS(int, bmpf_decode_png_indices, (const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t stride,
                                      std::uint32_t width, std::uint32_t height, std::uint8_t* palette, int* count), {
  var decode = Module["decodePngIndices"];
  if (!decode) return 0;
  try {
    var image = decode(HEAPU8.subarray(data, data + size));
    if (!image || image.width !== width || image.height !== height) return 0;
    var entries = image.palette.length / 3;
    if (entries < 1 || entries > 256 || entries !== Math.floor(entries)) return 0;
    for (var y = 0; y < height; ++y)
      HEAPU8.set(image.indices.subarray(y * width, (y + 1) * width), out + y * stride);
    HEAPU8.set(image.palette, palette);
    HEAP32[count >> 2] = entries;
    return 1;
  } catch (e) {
    return 0;
  }
});

namespace host {

bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader* header) noexcept {
  if (!HasPngSignature(data, size) || !header) return false;
  PngHeader h;
  bool sawHeader = false;
  for (std::size_t at = 8;;) {
    if (size - at < 8) return false;  // the data ends before the image data
    const std::uint32_t length = Be32(data + at);
    const std::uint8_t* type = data + at + 4;
    if (length > 0x7FFFFFFFu) return false;
    if (std::memcmp(type, "IDAT", 4) == 0) {
      if (!sawHeader) return false;
      *header = h;
      return true;
    }
    if (size - at - 8 < std::uint64_t{length} + 4) return false;
    const std::uint8_t* body = type + 4;
    const bool crcGood = Crc32(type, length + 4) == Be32(body + length);
    if (!sawHeader) {
      // IHDR comes first, whole and intact.
      if (std::memcmp(type, "IHDR", 4) != 0 || length != 13 || !crcGood) return false;
      h.width = Be32(body);
      h.height = Be32(body + 4);
      h.bitDepth = body[8];
      h.colorType = body[9];
      h.channels = ChannelsOf(h.colorType, h.bitDepth);
      if (h.width == 0 || h.height == 0 || h.width > kMaxDimension || h.height > kMaxDimension ||
          h.channels == 0 || body[10] != 0 || body[11] != 0 || body[12] > 1)
        return false;
      h.interlaced = body[12] == 1;
      sawHeader = true;
    } else if (!(type[0] & 0x20)) {
      // A critical chunk: damaged, it stops the read; PLTE and IEND are the only others.
      if (!crcGood) return false;
      if (std::memcmp(type, "IEND", 4) == 0) return false;
    } else if (crcGood && std::memcmp(type, "tRNS", 4) == 0) {
      h.hasTransparency = true;
    } else if (crcGood && std::memcmp(type, "pHYs", 4) == 0 && length == 9 && body[8] == 1) {
      h.hasPhysMetres = true;
      h.xPixelsPerMetre = Be32(body);
      h.yPixelsPerMetre = Be32(body + 4);
    }
    at += 12 + std::size_t{length};
  }
}

bool DecodePngBgra(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                   std::size_t stride) noexcept {
  PngHeader h;
  if (!ReadPngHeader(data, size, &h) || stride / 4 < h.width) return false;
  return bmpf_decode_png_bgra(data, size, out, stride, h.width, h.height) == 1;
}

bool DecodePngIndices(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t stride,
                      std::uint8_t palette[256 * 3], int* count) noexcept {
  PngHeader h;
  if (!ReadPngHeader(data, size, &h) || h.colorType != 3 || stride < h.width || !palette || !count) return false;
  return bmpf_decode_png_indices(data, size, out, stride, h.width, h.height, palette, count) == 1;
}

}  // namespace host
