/*
 * Reads PNG streams from memory through libpng, as a header, as BGRA pixels or as raw palette
 * indices. Each of the three entry points prepares a ReadState with BeginRead, sets its jump
 * target, reads the header chunks and releases everything with EndRead. The helpers that take a
 * png_structp set no target of their own, so an error inside them lands in the calling entry
 * point. Decoding to BGRA tries the quick decoder before libpng.
 */
#include "Png.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "PngHeaderRead.h"
#include "PngInflate.h"

namespace host {
namespace {

// position stays at or below size, so the subtraction in ReadFromMemory cannot wrap.
struct MemorySource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  // png_error does not return, so the copy below runs only when enough bytes remain.
  if (count > source->size - source->position) png_error(png, "PNG data ends early");
  std::memcpy(out, source->data + source->position, count);
  source->position += count;
}

// libpng requires that an error handler not return; the message is dropped and control goes to the
// latest setjmp on this png.
void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// Everything a decode needs, in one plain record, so that the frame holding setjmp has no
// object with a destructor.
struct ReadState {
  png_structp png;
  png_infop info;
  // libpng holds this member's address after png_set_read_fn, so the record must stay where it is
  // until EndRead.
  MemorySource source;
};

// On false nothing is left to free. On true the caller must call setjmp before reading, and
// EndRead on every way out.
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


}  // namespace

// The caller must have run png_read_info and set the jump target. A false return leaves palette
// and count unwritten.
bool ReadOpaquePalette(png_structp png, png_infop info, std::uint8_t palette[256 * 3], int* count) noexcept {
  png_colorp entries = nullptr;
  int entryCount = 0;
  if (!png_get_PLTE(png, info, &entries, &entryCount) || entryCount < 1 || entryCount > 256) return false;
  png_bytep alpha = nullptr;
  int alphaCount = 0;
  // tRNS may list fewer entries than the palette; those beyond its end are opaque, so checking the
  // listed ones is enough.
  if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr))
    for (int i = 0; i < alphaCount; ++i)
      if (alpha[i] != 255) return false;
  for (int i = 0; i < entryCount; ++i) {
    palette[3 * i] = entries[i].red;
    palette[3 * i + 1] = entries[i].green;
    palette[3 * i + 2] = entries[i].blue;
  }
  *count = entryCount;
  return true;
}

void FillPngHeader(png_structp png, png_infop info, PngHeader* h) {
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
  // With an unknown unit pHYs gives just a pixel aspect ratio, so the resolution fields keep the
  // values the caller passed in.
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER) {
    h->hasPhysMetres = true;
    h->xPixelsPerMetre = x;
    h->yPixelsPerMetre = y;
  }
}

bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader* header) noexcept {
  ReadState s;
  if (!BeginRead(&s, data, size)) return false;
  // An error in the calls below returns here with a nonzero value. The png and info pointers were
  // set before setjmp and are unchanged since, so EndRead can still use them.
  if (setjmp(png_jmpbuf(s.png))) {
    EndRead(&s);
    return false;
  }
  png_read_info(s.png, s.info);
  FillPngHeader(s.png, s.info, header);
  EndRead(&s);
  return true;
}

bool DecodePngBgra(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                   std::size_t stride) noexcept {
  // Any other outcome falls through to libpng, which starts again from the first byte of data.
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
  // Dividing the stride avoids overflow in width * 4: a stride of 400 holds 100 pixels, so a width
  // of 101 is refused.
  if (stride / 4 < width) png_error(s.png, "output too narrow");
  int colour = png_get_color_type(s.png, s.info);
  png_set_expand(s.png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_strip_16(s.png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(s.png);
  png_set_add_alpha(s.png, 0xFF, PNG_FILLER_AFTER);  // no-op where alpha exists
  png_set_bgr(s.png);
  // Adam7 images take seven passes, others one; this has to be asked before png_read_update_info.
  int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  // The rows are written straight into out, so their size must be confirmed as four bytes a pixel
  // before the first is read.
  if (png_get_rowbytes(s.png, s.info) != static_cast<png_size_t>(width) * 4)
    png_error(s.png, "unexpected row size");
  // Each pass visits the same rows of out, which must keep the pixels earlier passes left there.
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(s.png, out + y * stride, nullptr);
  EndRead(&s);
  return true;
}

// When image data fails partway, out may hold some rows, and palette and count are already filled,
// so a false result makes all three unusable.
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
  // Both conditions are checked before anything is written; the error jumps to the setjmp above,
  // which cleans up.
  if (png_get_color_type(s.png, s.info) != PNG_COLOR_TYPE_PALETTE || stride < width)
    png_error(s.png, "not an opaque palette image");
  if (!ReadOpaquePalette(s.png, s.info, palette, count)) png_error(s.png, "no opaque palette");
  png_set_packing(s.png);  // 1, 2 and 4-bit indices to a byte each
  const int passes = png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  // Confirms the widening: a row of five 2-bit indices takes 2 bytes as stored and must now take
  // 5.
  if (png_get_rowbytes(s.png, s.info) != static_cast<png_size_t>(width)) png_error(s.png, "unexpected row size");
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(s.png, out + y * stride, nullptr);
  EndRead(&s);
  return true;
}

}  // namespace host
