/*
 * Reads and writes PNG data through libpng, using memory buffers on both sides. Reading goes
 * through BeginRead, a setjmp in the caller's frame, and EndRead; header parsing stops after the
 * leading chunks, while decoding turns all colour types into 8-bit BGRA. Encoding takes RGBA,
 * leaves out the alpha channel when it is fully opaque, and collects the output in a vector.
 * libpng errors come back by longjmp and end as a false result. The file writer encodes first and
 * then puts the bytes in place through AtomicFile.
 */
#include "Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <cerrno>
#include <optional>

#include "AtomicFile.h"

namespace host {
namespace {

// The bytes are borrowed and must outlive the read. The position stays at or below the size, which
// keeps the subtraction in ReadFromMemory from wrapping.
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

// libpng requires that its error handler does not return; the jump lands in the setjmp of the
// function that is running the read or write.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Everything a decode needs, in one plain record, so that the frame holding setjmp has no
// object with a destructor.
struct ReadState {
  png_structp png;
  png_infop info;
  MemorySource source;
};

// On success the caller must set its jump point before the next libpng call that can fail, and
// must finish with EndRead. On failure nothing is left to free. The state must stay at the same
// address meanwhile, since libpng keeps a pointer to its source. The signature is checked without
// advancing the position, because png_read_info expects to read it itself.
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
  // Counts channels as stored, before any transformation: 1 for a palette image, 4 for RGBA.
  h->channels = png_get_channels(png, info);
  h->interlaced = interlace != PNG_INTERLACE_NONE;
  h->hasTransparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  png_uint_32 x = 0, y = 0;
  int unit = 0;
  // A pHYs chunk with an unknown unit gives only an aspect ratio, so the resolution fields are
  // then left as the caller had them.
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    h->hasPhysMetres = true;
    h->xPixelsPerMetre = x;
    h->yPixelsPerMetre = y;
  }
}

}  // namespace

bool HasPngSignature(const std::uint8_t* data, std::size_t size) noexcept {
  return data && size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader* header) noexcept {
  ReadState s;
  if (!BeginRead(&s, data, size)) return false;
  if (setjmp(png_jmpbuf(s.png))) {
    EndRead(&s);
    return false;
  }
  // The header is filled in after this has succeeded, so data that libpng rejects leaves the
  // caller's struct unchanged.
  png_read_info(s.png, s.info);
  FillHeader(s.png, s.info, header);
  EndRead(&s);
  return true;
}

// The output must have room for stride times the image height; only the width can be checked here.
// After a failure the buffer may hold some decoded rows.
bool DecodePngBgra(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                   std::size_t stride) noexcept {
  ReadState s;
  if (!BeginRead(&s, data, size)) return false;
  if (setjmp(png_jmpbuf(s.png))) {
    EndRead(&s);
    return false;
  }
  png_read_info(s.png, s.info);
  png_uint_32 width = png_get_image_width(s.png, s.info);
  png_uint_32 height = png_get_image_height(s.png, s.info);
  // Dividing the stride avoids a multiplication that could overflow. png_error jumps back to the
  // setjmp above, so this exit shares its cleanup.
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
  // Asked after png_read_update_info, so the row size reflects the transformations; anything but
  // four bytes per pixel would not fit the layout of the output.
  if (png_get_rowbytes(s.png, s.info) != static_cast<png_size_t>(width) * 4)
    png_error(s.png, "unexpected row size");
  // An interlaced image takes several passes over the same rows, each filling in more pixels, so
  // the buffer must be kept between passes. Other images take one.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(s.png, out + y * stride, nullptr);
  EndRead(&s);
  return true;
}

// Rounds to the nearest whole value: 3780 gives (960120 + 5000) / 10000 = 96, and 11811 gives 300.
// The 64-bit product cannot overflow for any 32-bit input.
std::int32_t DpiFromPixelsPerMetre(std::uint32_t ppm) noexcept {
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(ppm) * 254 + 5000) / 10000);
}

namespace {

struct WriteState {
  png_structp png;
  png_infop info;
  std::vector<std::uint8_t>* out;
};

void WriteToMemory(png_structp png, png_bytep data, png_size_t count) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  // A vector that cannot grow throws; libpng's frames must not be unwound by an exception.
  bool grown = true;
  try {
    out->insert(out->end(), data, data + count);
  } catch (...) {
    grown = false;
  }
  if (!grown) png_error(png, "out of memory");
}
void FlushNothing(png_structp) {}

// Returns false from the jump point and frees nothing; EncodePng owns both libpng structs and
// destroys them on either result. Its vectors live in that outer frame, so a longjmp does not skip
// their destructors.
bool WriteRows(WriteState* s, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* pixels, std::size_t stride, bool alpha, std::int32_t xDpi,
               std::int32_t yDpi) noexcept {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s->out, WriteToMemory, FlushNothing);
  png_set_IHDR(s->png, s->info, width, height, 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (xDpi > 0 && yDpi > 0) {
    // Back to pixels per metre: dpi × 10000 / 254, rounded.
    auto ppm = [](std::int32_t dpi) {
      // The inverse of DpiFromPixelsPerMetre: 96 gives (960000 + 127) / 254 = 3780, which reads
      // back as 96.
      return static_cast<png_uint_32>((static_cast<std::uint64_t>(dpi) * 10000 + 127) / 254);
    };
    png_set_pHYs(s->png, s->info, ppm(xDpi), ppm(yDpi), PNG_RESOLUTION_METER);
  }
  png_write_info(s->png, s->info);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(s->png, const_cast<png_bytep>(pixels + y * stride));
  png_write_end(s->png, nullptr);
  return true;
}

}  // namespace

bool EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
               std::int32_t xDpi, std::int32_t yDpi, std::vector<std::uint8_t>* png,
               std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (width == 0 || height == 0) return fail("PNG cannot hold an empty image");
  // Division keeps the test free of overflow, and the width is known to be nonzero by now. For 100
  // x 50 pixels, 20000 bytes give 20000 / 4 / 100 = 50, which is just enough.
  if (rgba.size() / 4 / width < height) return fail("pixel buffer too small");
  bool alpha = false;
  // One pixel that is not fully opaque is enough to keep the alpha channel.
  for (std::size_t i = 3; i < rgba.size(); i += 4)
    if (rgba[i] != 0xFF) {
      alpha = true;
      break;
    }
  // RGB output drops the fourth byte of every pixel.
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* pixels = rgba.data();
  std::size_t stride = static_cast<std::size_t>(width) * 4;
  if (!alpha) {
    rgb.resize(static_cast<std::size_t>(width) * 3 * height);
    for (std::size_t i = 0, o = 0; o < rgb.size(); i += 4, o += 3) {
      rgb[o] = rgba[i];
      rgb[o + 1] = rgba[i + 1];
      rgb[o + 2] = rgba[i + 2];
    }
    pixels = rgb.data();
    stride = static_cast<std::size_t>(width) * 3;
  }
  png->clear();
  WriteState s{nullptr, nullptr, png};
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (s.png) s.info = png_create_info_struct(s.png);
  bool ok = s.png && s.info && WriteRows(&s, width, height, pixels, stride, alpha, xDpi, yDpi);
  // Accepts null pointers, so it also covers the case where one of the structs could not be
  // created.
  png_destroy_write_struct(&s.png, &s.info);
  return ok ? true : fail("cannot encode the PNG data");
}

bool WritePngFile(const Path& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint8_t>& rgba, std::int32_t xDpi, std::int32_t yDpi,
                  std::string* error) {
  std::vector<std::uint8_t> png;
  // Encoding comes before any file is created, so an image that cannot be encoded leaves the disk
  // untouched.
  if (!EncodePng(width, height, rgba, xDpi, yDpi, &png, error)) return false;
  const auto fail = [error](const std::string& words) {
    if (error) *error = words;
    return false;
  };
  std::string why;
  std::optional<AtomicFile> out = AtomicFile::Create(path, AtomicMode::kFresh, &why);
  if (!out) return fail("cannot create the file: " + why);
  // TempPath gives a still unnamed file a name where it can, so that this second stream can open
  // it. Every return before a successful Commit lets the AtomicFile destructor discard the
  // temporary.
  std::FILE* file = Path(out->TempPath()).Open("wb");
  if (!file) return fail("cannot create the file: " + SystemWords(errno));
  bool ok = std::fwrite(png.data(), 1, png.size(), file) == png.size();
  int writeError = ok ? 0 : errno;
  // Buffered bytes may reach the disk only at fclose, so its failure counts as a write error, and
  // the stream must be closed before Commit. The error of a failed fwrite was saved above, as
  // fclose can overwrite errno.
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    writeError = errno;
  }
  if (!ok) return fail("cannot write the file: " + SystemWords(writeError));
  if (!out->Commit(&why)) return fail("cannot write the file: " + why);
  return true;
}

}  // namespace host
