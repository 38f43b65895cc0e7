// PNG encoding: the chunks before and after the image data written here, the image data by
// PngDeflate (filtered rows through zlib's deflate). No libpng: the WebAssembly build compiles
// this as it is, over its own zlib.h (see Sources.cmake).
#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "AtomicFile.h"
#include "Codes.h"
#include "Colours.h"
#include "Png.h"
#include "PngChunks.h"
#include "PngDeflate.h"

namespace host {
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

constexpr const char* kCannotCreate = "cannot create the file: ";

// Writes what encode sends its sink to path through the atomic writer, or with inPlace straight
// into path (a scratch file of the host's own, which nobody else reads).
template <class Encode>
bool WriteThroughAtomicFile(const Path& path, const Encode& encode, std::string* error, bool inPlace = false) {
  const auto fail = [error](const std::string& words) {
    if (error) *error = words;
    return false;
  };
  std::string why;
  std::optional<AtomicFile> out = inPlace ? std::nullopt : AtomicFile::Create(path, AtomicMode::kFresh, &why);
  if (!inPlace && !out) return fail(kCannotCreate + why);
  std::FILE* file = out ? out->OpenStream("wb") : path.Open("wb");
  if (!file) return fail(kCannotCreate + SystemWords(errno));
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
  if (out && !out->Commit(&why)) return fail("cannot write the file: " + why);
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
                  std::string* error, bool inPlace) {
  if (const char* refused = RefusePng(width, height, rgba)) {
    if (error) *error = refused;
    return false;
  }
  return WriteThroughAtomicFile(path, [&](const PngSink& sink) {
    return EncodePngTo(width, height, rgba, xDpi, yDpi, DefaultPngCompression(), sink, true);
  }, error, inPlace);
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

bool WritePngFileByRows(const Path& path, const PngStreamPicture& picture, const PngRowProducer& rows,
                        std::string* error) {
  const bool palette = picture.channels == 1;
  if (picture.width == 0 || picture.height == 0) {
    if (error) *error = "PNG cannot hold an empty image";
    return false;
  }
  if (picture.width > 0x7FFFFFFFu || picture.height > 0x7FFFFFFFu) {
    if (error) *error = "image too large for PNG";
    return false;
  }
  std::string producerError;
  bool producerFailed = false;
  const bool ok = WriteThroughAtomicFile(path, [&](const PngSink& sink) {
    const std::vector<std::uint8_t> head =
        PngHead(picture.width, picture.height, palette ? picture.depth : 8,
                palette ? 3 : picture.channels == 4 ? 6 : 2, palette ? &picture.palette : nullptr,
                picture.xDpi, picture.yDpi);
    if (!sink(head.data(), head.size())) return false;
    PngImageDataStream stream(picture.width, picture.height, picture.channels, picture.depth,
                              DefaultPngCompression(), sink);
    if (!rows(stream, &producerError)) {
      producerFailed = !producerError.empty();
      return false;
    }
    if (!stream.Finish()) return false;
    return PngEnd(sink);
  }, error);
  if (!ok && producerFailed && error) *error = producerError;
  return ok;
}

std::int32_t PngWriteCode(const std::string& error) noexcept {
  return error.rfind(kCannotCreate, 0) == 0 ? ERR_CREATE : ERR_WRITE;
}

}  // namespace host
