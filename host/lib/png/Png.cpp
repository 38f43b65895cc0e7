#include "Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <exception>
#include <optional>

#include "AtomicFile.h"
#include "Colours.h"
#include "PngChunks.h"
#include "PngDeflate.h"
#include "PngInflate.h"

namespace host {
namespace {

struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  if (count > source->size - source->position) png_error(png, "PNG data ends early");
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
}

void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Everything a decode needs, in one plain record, so that the frame holding setjmp has no
// object with a destructor.
struct ReadState {
  png_structp png;
  png_infop info;
  MemorySource source;
};

bool BeginRead(ReadState* s, const std::uint8_t* data, std::size_t size) noexcept {
  s->png = nullptr;
  s->info = nullptr;
  s->source = MemorySource{data, size, 0};
  if (!HasPngSignature(data, size)) return false;
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!s->png) return false;
  s->info = png_create_info_struct(s->png);
  if (!s->info) {
    png_destroy_read_struct(&s->png, nullptr, nullptr);
    return false;
  }
  png_set_read_fn(s->png, &s->source, ReadFromMemory);
  // A hostile header may claim up to 2^31 - 1 rows and columns; the decode sizes its own
  // output from what the caller allocated, so libpng's default limits are enough here.
  return true;
}

void EndRead(ReadState* s) noexcept { png_destroy_read_struct(&s->png, &s->info, nullptr); }

void FillHeader(png_structp png, png_infop info, PngHeader* h) {
  png_uint_32 w = 0, hgt = 0;
  int depth = 0, colour = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &hgt, &depth, &colour, &interlace, nullptr, nullptr);
  h->width = w;
  h->height = hgt;
  h->bitDepth = depth;
  h->colorType = colour;
  h->channels = png_get_channels(png, info);
  h->interlaced = interlace != PNG_INTERLACE_NONE;
  h->hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    h->hasPhysMetres = true;
    h->xPixelsPerMetre = x;
    h->yPixelsPerMetre = y;
  }
}

}  // namespace

bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader* header) noexcept {
  ReadState s;
  if (!BeginRead(&s, data, size)) return false;
  if (setjmp(png_jmpbuf(s.png))) {
    EndRead(&s);
    return false;
  }
  png_read_info(s.png, s.info);
  FillHeader(s.png, s.info, header);
  EndRead(&s);
  return true;
}

bool DecodePngBgra(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                   std::size_t stride) noexcept {
  if (DecodeQuickPngBgra(data, size, out, stride) == QuickPng::kDecoded) return true;
  ReadState s;
  if (!BeginRead(&s, data, size)) return false;
  if (setjmp(png_jmpbuf(s.png))) {
    EndRead(&s);
    return false;
  }
  png_read_info(s.png, s.info);
  png_uint_32 width = png_get_image_width(s.png, s.info);
  png_uint_32 height = png_get_image_height(s.png, s.info);
  if (stride / 4 < width) png_error(s.png, "output too narrow");
  int colour = png_get_color_type(s.png, s.info);
  png_set_expand(s.png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_strip_16(s.png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(s.png);
  png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);  // no-op where alpha exists
  png_set_bgr(s.png);
  int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != static_cast<png_size_t>(width) * 4)
    png_error(s.png, "unexpected row size");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(s.png, out + y * stride, nullptr);
  EndRead(&s);
  return true;
}

bool DecodePngIndices(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t stride,
                      std::uint8_t palette[256 * 3], int* count) noexcept {
  ReadState s;
  if (!BeginRead(&s, data, size)) return false;
  if (setjmp(png_jmpbuf(s.png))) {
    EndRead(&s);
    return false;
  }
  png_read_info(s.png, s.info);
  const png_uint_32 width = png_get_image_width(s.png, s.info);
  const png_uint_32 height = png_get_image_height(s.png, s.info);
  if (png_get_color_type(s.png, s.info) != PNG_COLOR_TYPE_PALETTE || stride < width)
    png_error(s.png, "not an opaque palette image");
  png_colorp entries = nullptr;
  int entryCount = 0;
  if (!png_get_PLTE(s.png, s.info, &entries, &entryCount) || entryCount < 1 || entryCount > 256)
    png_error(s.png, "no palette");
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  if (png_get_tRNS(s.png, s.info, &alpha, &alphaCount, nullptr))
    for (int i = 0; i < alphaCount; ++i)
      if (alpha[i] != 255) png_error(s.png, "transparent entries");
  for (int i = 0; i < entryCount; ++i) {
    palette[3 * i] = entries[i].red;
    palette[3 * i + 1] = entries[i].green;
    palette[3 * i + 2] = entries[i].blue;
  }
  *count = entryCount;
  png_set_packing(s.png);  // 1, 2 and 4-bit indices to a byte each
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  if (png_get_rowbytes(s.png, s.info) != static_cast<png_size_t>(width)) png_error(s.png, "unexpected row size");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(s.png, out + y * stride, nullptr);
  EndRead(&s);
  return true;
}

namespace {

// The checks every encode makes before it writes anything; null when the image can be encoded.
const char* RefusePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba) {
  if (width == 0 || height == 0) return "PNG cannot hold an empty image";
  // Image width and height are limited to 2^31 - 1.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return "image too large for PNG";
  if (rgba.size() / 4 / width < height) return "pixel buffer too small";
  return nullptr;
}

// Signature, IHDR, PLTE and tRNS for a palette, pHYs: what comes before the image data.
std::vector<std::uint8_t> PngHead(std::uint32_t width, std::uint32_t height, int depth, int colourType,
                                  const std::vector<std::uint8_t>* palette, std::int32_t xDpi, std::int32_t yDpi) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> head(kSignature, kSignature + 8);
  // IHDR: width, height, depth, colour type, deflate, adaptive filters, no interlace.
  std::uint8_t ihdr[13] = {};
  PutPngUint32(ihdr, width);
  PutPngUint32(ihdr + 4, height);
  ihdr[8] = static_cast<std::uint8_t>(depth);
  ihdr[9] = static_cast<std::uint8_t>(colourType);
  AppendPngChunk("IHDR", ihdr, sizeof ihdr, &head);
  if (palette) {
    const std::size_t entries = palette->size() / 4;
    std::vector<std::uint8_t> plte, trns;
    for (std::size_t i = 0; i < entries; ++i) {
      plte.insert(plte.end(), palette->begin() + static_cast<std::ptrdiff_t>(4 * i),
                  palette->begin() + static_cast<std::ptrdiff_t>(4 * i + 3));
      trns.push_back((*palette)[4 * i + 3]);
    }
    // tRNS up to the last entry that is not opaque; none when every entry is.
    while (!trns.empty() && trns.back() == 0xFF) trns.pop_back();
    AppendPngChunk("PLTE", plte.data(), plte.size(), &head);
    if (!trns.empty()) AppendPngChunk("tRNS", trns.data(), trns.size(), &head);
  }
  if (xDpi > 0 && yDpi > 0) {
    // Back to pixels per metre: dpi × 10000 / 254, rounded; unit 1, the metre.
    auto ppm = [](std::int32_t dpi) {
      return static_cast<std::uint32_t>((static_cast<std::uint64_t>(dpi) * 10000 + 127) / 254);
    };
    std::uint8_t phys[9] = {};
    PutPngUint32(phys, ppm(xDpi));
    PutPngUint32(phys + 4, ppm(yDpi));
    phys[8] = 1;
    AppendPngChunk("pHYs", phys, sizeof phys, &head);
  }
  return head;
}

bool PngEnd(const PngSink& sink) {
  std::vector<std::uint8_t> end;
  AppendPngChunk("IEND", nullptr, 0, &end);
  return sink(end.data(), end.size());
}

bool EncodePalettePngTo(const PngPalettePicture& p, const PngSink& sink);

// The picture as a palette PNG's rows when it has at most 256 colours and no alpha but 0 and
// 255: indices at the smallest depth that holds them, the palette beside them.
struct FewColours {
  PngPalettePicture picture;
  std::vector<std::uint8_t> rows;
};

bool AsFewColours(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                  std::int32_t xDpi, std::int32_t yDpi, FewColours* out) {
  std::vector<std::uint8_t> indices;
  PngPalettePicture& p = out->picture;
  if (!FewColourIndices(rgba.data(), std::size_t{width} * height, &indices, &p.palette)) return false;
  const std::size_t entries = p.palette.size() / 4;
  p.depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
  p.width = width;
  p.height = height;
  p.xDpi = xDpi;
  p.yDpi = yDpi;
  p.stride = (std::size_t{width} * static_cast<std::size_t>(p.depth) + 7) / 8;
  if (p.depth == 8) {
    out->rows = std::move(indices);
  } else {
    out->rows.assign(p.stride * height, 0);
    const int perByte = 8 / p.depth;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* in = indices.data() + std::size_t{y} * width;
      std::uint8_t* row = out->rows.data() + y * p.stride;
      for (std::uint32_t x = 0; x < width; ++x)
        row[x / perByte] = static_cast<std::uint8_t>(
            row[x / perByte] | in[x] << (8 - p.depth * (1 + static_cast<int>(x % perByte))));
    }
  }
  p.rows = out->rows.data();
  return true;
}

// Signature, IHDR, pHYs, the image data and IEND, to sink in order. RefusePng has passed. With
// fewColours, a picture of at most 256 colours and alpha only 0 or 255 is written with a
// palette (colour type 3), which holds the same pixels in fewer bytes.
bool EncodePngTo(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
                 std::int32_t xDpi, std::int32_t yDpi, const PngCompression& compression,
                 const PngSink& sink, bool fewColours = false) {
  if (fewColours) {
    FewColours few;
    if (AsFewColours(width, height, rgba, xDpi, yDpi, &few)) return EncodePalettePngTo(few.picture, sink);
  }
  const std::size_t pixelBytes = std::size_t{4} * width * height;
  bool alpha = false;
  for (std::size_t i = 3; i < pixelBytes; i += 4)
    if (rgba[i] != 0xFF) {
      alpha = true;
      break;
    }
  const std::vector<std::uint8_t> head = PngHead(width, height, 8, alpha ? 6 : 2, nullptr, xDpi, yDpi);
  if (!sink(head.data(), head.size())) return false;
  if (!WritePngImageData(rgba.data(), width, height, alpha ? 4 : 3, compression, sink)) return false;
  return PngEnd(sink);
}

const char* RefusePalettePng(const PngPalettePicture& p) {
  if (p.width == 0 || p.height == 0) return "PNG cannot hold an empty image";
  if (p.width > 0x7FFFFFFFu || p.height > 0x7FFFFFFFu) return "image too large for PNG";
  if (p.depth != 1 && p.depth != 2 && p.depth != 4 && p.depth != 8) return "no such palette depth";
  const std::size_t entries = p.palette.size() / 4;
  if (entries == 0 || p.palette.size() % 4 || entries > (std::size_t{1} << p.depth)) return "palette does not fit";
  if (!p.rows || p.stride < (std::size_t{p.width} * static_cast<std::size_t>(p.depth) + 7) / 8)
    return "pixel buffer too small";
  return nullptr;
}

bool EncodePalettePngTo(const PngPalettePicture& p, const PngSink& sink) {
  const std::vector<std::uint8_t> head = PngHead(p.width, p.height, p.depth, 3, &p.palette, p.xDpi, p.yDpi);
  if (!sink(head.data(), head.size())) return false;
  if (!WritePngIndexData(p.rows, p.stride, p.width, p.height, p.depth, DefaultPngCompression(), sink)) return false;
  return PngEnd(sink);
}

// Writes what encode sends its sink to path through the atomic writer.
template <class Encode>
bool WriteThroughAtomicFile(const Path& path, const Encode& encode, std::string* error) {
  const auto fail = [error](const std::string& words) {
    if (error) *error = words;
    return false;
  };
  std::string why;
  std::optional<AtomicFile> out = AtomicFile::Create(path, AtomicMode::kFresh, &why);
  if (!out) return fail("cannot create the file: " + why);
  std::FILE* file = out->OpenStream("wb");
  if (!file) return fail("cannot create the file: " + SystemWords(errno));
  // The file is written strip by strip while later strips are still being compressed.
  int writeError = 0;
  const PngSink write = [&](const std::uint8_t* data, std::size_t size) {
    if (std::fwrite(data, 1, size, file) == size) return true;
    writeError = errno ? errno : EIO;
    return false;
  };
  bool ok = false;
  try {
    ok = encode(write);
  } catch (const std::exception&) {
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    writeError = errno ? errno : EIO;
  }
  if (!ok && writeError) return fail("cannot write the file: " + SystemWords(writeError));
  if (!ok) return fail("cannot encode the PNG data");
  if (!out->Commit(&why)) return fail("cannot write the file: " + why);
  return true;
}

}  // namespace

PngCompression DefaultPngCompression() noexcept { return PngCompression{}; }

bool EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
               std::int32_t xDpi, std::int32_t yDpi, std::vector<std::uint8_t>* png,
               std::string* error) {
  return EncodePng(width, height, rgba, xDpi, yDpi, DefaultPngCompression(), png, error);
}

bool EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
               std::int32_t xDpi, std::int32_t yDpi, const PngCompression& compression,
               std::vector<std::uint8_t>* png, std::string* error) {
  png->clear();
  if (const char* why = RefusePng(width, height, rgba)) {
    if (error) *error = why;
    return false;
  }
  auto append = [png](const std::uint8_t* data, std::size_t size) {
    try {
      png->insert(png->end(), data, data + size);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  bool ok = false;
  try {
    ok = EncodePngTo(width, height, rgba, xDpi, yDpi, compression, append);
  } catch (const std::exception&) {
  }
  if (!ok) {
    png->clear();
    if (error) *error = "cannot encode the PNG data";
  }
  return ok;
}

bool WritePngFile(const Path& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint8_t>& rgba, std::int32_t xDpi, std::int32_t yDpi,
                  std::string* error) {
  if (const char* refused = RefusePng(width, height, rgba)) {
    if (error) *error = refused;
    return false;
  }
  return WriteThroughAtomicFile(path, [&](const PngSink& sink) {
    return EncodePngTo(width, height, rgba, xDpi, yDpi, DefaultPngCompression(), sink, true);
  }, error);
}

bool EncodePalettePng(const PngPalettePicture& picture, std::vector<std::uint8_t>* png, std::string* error) {
  png->clear();
  if (const char* why = RefusePalettePng(picture)) {
    if (error) *error = why;
    return false;
  }
  bool ok = false;
  try {
    ok = EncodePalettePngTo(picture, [png](const std::uint8_t* data, std::size_t size) {
      png->insert(png->end(), data, data + size);
      return true;
    });
  } catch (const std::exception&) {
  }
  if (!ok) {
    png->clear();
    if (error) *error = "cannot encode the PNG data";
  }
  return ok;
}

bool WritePalettePngFile(const Path& path, const PngPalettePicture& picture, std::string* error) {
  if (const char* refused = RefusePalettePng(picture)) {
    if (error) *error = refused;
    return false;
  }
  return WriteThroughAtomicFile(path, [&](const PngSink& sink) { return EncodePalettePngTo(picture, sink); }, error);
}

}  // namespace host
