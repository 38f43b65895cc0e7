// PNG in the WebAssembly build, behind the host's own PNG interface (png/Png.h): the header
// chunks are read here, the same checks as the native reader makes, and the image data is
// decoded and encoded by the JavaScript side (the module's decodePng, decodePngIndices, encodePng
// and encodePalettePng functions).
// No zlib or libpng is linked into the module: the pixels are the native host's, the compressed
// bytes those of the JavaScript encoder.
#include <emscripten.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "Png.h"

namespace host {
namespace {

// The largest width and height the native reader accepts by default.
constexpr std::uint32_t kMaxDimension = 1000000;

std::uint32_t Be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) noexcept {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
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

// The checks a palette picture passes before it is encoded; null when it can be.
const char* RefusePalettePicture(const PngPalettePicture& p) {
  if (p.depth != 1 && p.depth != 2 && p.depth != 4 && p.depth != 8) return "no such palette depth";
  if (p.width == 0 || p.height == 0 || !p.rows) return "PNG cannot hold an empty image";
  if (p.width > 0x7FFFFFFFu || p.height > 0x7FFFFFFFu) return "image too large for PNG";
  if (p.stride < (std::uint64_t{p.width} * static_cast<std::uint64_t>(p.depth) + 7) / 8) return "rows too short";
  if (std::uint64_t{p.stride} * p.height > (std::uint64_t{1} << 31)) return "image too large for PNG";
  const std::size_t entries = p.palette.size() / 4;
  if (entries < 1 || entries > (std::size_t{1} << p.depth) || p.palette.size() % 4 != 0)
    return "the palette does not fit the depth";
  return nullptr;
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

// Encodes width x height 8-bit RGBA pixels as PNG through the module's encodePng(rgba, width,
// height, xDpi, yDpi): a block from malloc that the caller frees, its length in *size; null
// when the encoder refused or is absent.
EM_JS(std::uint8_t*, bmpf_encode_png, (const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                                       std::int32_t xDpi, std::int32_t yDpi, std::uint32_t* size), {
  var encode = Module["encodePng"];
  if (!encode) return 0;
  try {
    var png = encode(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, xDpi, yDpi);
    var out = _malloc(png.length);
    if (!out) return 0;
    HEAPU8.set(png, out);
    HEAPU32[size >> 2] = png.length;
    return out;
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

// Encodes a palette picture through the module's encodePalettePng(rows, width, height, depth,
// stride, palette, xDpi, yDpi) (palette: red, green, blue, alpha entries): a block from malloc
// that the caller frees, its length in *size; null when the encoder refused or is absent.
EM_JS(std::uint8_t*, bmpf_encode_palette_png, (const std::uint8_t* rows, std::size_t stride, std::uint32_t width,
                                               std::uint32_t height, int depth, const std::uint8_t* palette,
                                               std::size_t entries, std::int32_t xDpi, std::int32_t yDpi,
                                               std::uint32_t* size), {
  var encode = Module["encodePalettePng"];
  if (!encode) return 0;
  try {
    var png = encode(HEAPU8.subarray(rows, rows + stride * height), width, height, depth, stride,
                     HEAPU8.slice(palette, palette + entries * 4), xDpi, yDpi);
    var out = _malloc(png.length);
    if (!out) return 0;
    HEAPU8.set(png, out);
    HEAPU32[size >> 2] = png.length;
    return out;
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

PngCompression DefaultPngCompression() noexcept { return PngCompression{}; }

bool EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
               std::int32_t xDpi, std::int32_t yDpi, const PngCompression&, std::vector<std::uint8_t>* png,
               std::string* error) {
  const auto fail = [error](const char* words) {
    if (error) *error = words;
    return false;
  };
  if (width == 0 || height == 0) return fail("PNG cannot hold an empty image");
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return fail("image too large for PNG");
  if (rgba.size() / 4 / width < height) return fail("pixel buffer too small");
  std::uint32_t size = 0;
  std::uint8_t* bytes = bmpf_encode_png(rgba.data(), width, height, xDpi, yDpi, &size);
  if (!bytes) return fail("cannot encode the PNG data");
  png->assign(bytes, bytes + size);
  std::free(bytes);
  return true;
}

bool EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
               std::int32_t xDpi, std::int32_t yDpi, std::vector<std::uint8_t>* png, std::string* error) {
  return EncodePng(width, height, rgba, xDpi, yDpi, DefaultPngCompression(), png, error);
}

namespace {

// PNG bytes to a file, through the atomic writer.
bool WriteWholeFile(const Path& path, const std::vector<std::uint8_t>& png, std::string* error) {
  const auto fail = [error](const std::string& words) {
    if (error) *error = words;
    return false;
  };
  std::string why;
  std::optional<AtomicFile> out = AtomicFile::Create(path, AtomicMode::kFresh, &why);
  if (!out) return fail("cannot create the file: " + why);
  std::FILE* file = Path(out->TempPath()).Open("wb");
  if (!file) return fail("cannot create the file: " + SystemWords(errno));
  const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  if (std::fclose(file) != 0 || !written) return fail("cannot write the file: " + SystemWords(errno ? errno : EIO));
  if (!out->Commit(&why)) return fail("cannot write the file: " + why);
  return true;
}

}  // namespace

bool WritePngFile(const Path& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint8_t>& rgba, std::int32_t xDpi, std::int32_t yDpi,
                  std::string* error) {
  std::vector<std::uint8_t> png;
  return EncodePng(width, height, rgba, xDpi, yDpi, &png, error) && WriteWholeFile(path, png, error);
}

bool DecodePngIndices(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t stride,
                      std::uint8_t palette[256 * 3], int* count) noexcept {
  PngHeader h;
  if (!ReadPngHeader(data, size, &h) || h.colorType != 3 || stride < h.width || !palette || !count) return false;
  return bmpf_decode_png_indices(data, size, out, stride, h.width, h.height, palette, count) == 1;
}

// A palette picture as PNG (colour type 3): its palette, tRNS and index depth as the native
// writer's; the compressed bytes are the JavaScript encoder's.
bool EncodePalettePng(const PngPalettePicture& picture, std::vector<std::uint8_t>* png, std::string* error) {
  if (const char* refused = RefusePalettePicture(picture)) {
    if (error) *error = refused;
    return false;
  }
  std::uint32_t size = 0;
  std::uint8_t* bytes = bmpf_encode_palette_png(picture.rows, picture.stride, picture.width, picture.height, picture.depth,
                                                picture.palette.data(), picture.palette.size() / 4, picture.xDpi,
                                                picture.yDpi, &size);
  if (!bytes) {
    if (error) *error = "cannot encode the PNG data";
    return false;
  }
  png->assign(bytes, bytes + size);
  std::free(bytes);
  return true;
}

bool WritePalettePngFile(const Path& path, const PngPalettePicture& picture, std::string* error) {
  std::vector<std::uint8_t> png;
  if (!EncodePalettePng(picture, &png, error)) return false;
  return WriteWholeFile(path, png, error);
}

}  // namespace host
