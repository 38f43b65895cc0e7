/*
 * Wraps libpng's reader so that a caller pulls one decoded row per call from its own byte source.
 * Open checks the signature, creates the libpng structs and reads the header; Start then fixes the
 * row format, and ReadRow decodes into the caller's buffer. All three share the heap-held State.
 * libpng errors come back by longjmp to a setjmp in the small helper that made the call, and turn
 * into false.
 */
#include "PngRows.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

#include "PngHeaderRead.h"

namespace host {
namespace {

struct Source {
  PngByteSource read;
  void* context;
};

void ReadFromSource(png_structp png, png_bytep out, png_size_t count) {
  auto* source = static_cast<Source*>(png_get_io_ptr(png));
  while (count > 0) {
    // Steps stop at 2^30 so that both the unsigned request and the signed result can hold them; a
    // count of 2^30 + 5 takes at least two reads. Short reads just go round again.
    const std::uint32_t step = static_cast<std::uint32_t>(count < (png_size_t{1} << 30) ? count : png_size_t{1} << 30);
    const std::int32_t got = source->read(source->context, out, step);
    if (got <= 0) png_error(png, "PNG data ends early");
    out += got;
    count -= static_cast<png_size_t>(got);
  }
}

// Must not return: libpng relies on its error handler leaving by a jump.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

}  // namespace

// A plain record: the frames that hold setjmp below have no object with a destructor.
struct PngRowReader::State {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Source source{};
  bool started = false;
  png_size_t rowBytes = 0;
};

namespace {

bool ReadInfo(png_structp png, png_infop info, PngHeader* h) noexcept {
  // Set anew in each helper, because a jump into a frame that has already returned is undefined.
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  FillPngHeader(png, info, h);
  return true;
}

bool SetUp(png_structp png, png_infop info, bool indices, png_size_t* rowBytes) noexcept {
  if (setjmp(png_jmpbuf(png))) return false;
  const png_uint_32 width = png_get_image_width(png, info);
  const int colour = png_get_color_type(png, info);
  if (indices) {
    if (colour != PNG_COLOR_TYPE_PALETTE) return false;
    png_set_packing(png);  // 1, 2 and 4-bit indices to a byte each
  } else {
    png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);  // no-op where alpha exists
    png_set_bgr(png);
  }
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  // Holds libpng to the row size callers allocate for: at width 5, 5 bytes of indices or 20 of
  // BGRA.
  return *rowBytes == static_cast<png_size_t>(width) * (indices ? 1 : 4);
}

bool NextRow(png_structp png, std::uint8_t* out) noexcept {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_row(png, out, nullptr);
  return true;
}

}  // namespace

std::unique_ptr<PngRowReader> PngRowReader::Open(PngByteSource source, void* context) {
  std::unique_ptr<PngRowReader> reader(new (std::nothrow) PngRowReader);
  if (!reader) return nullptr;
  reader->state_.reset(new (std::nothrow) State);
  if (!reader->state_) return nullptr;
  State& s = *reader->state_;
  s.source = Source{source, context};
  std::uint8_t signature[8] = {};
  png_bytep at = signature;
  // The source may deliver the 8 bytes in pieces, such as 3 and then 5.
  for (png_size_t left = 8; left > 0;) {
    const std::int32_t got = source(context, at, static_cast<std::uint32_t>(left));
    if (got <= 0) return nullptr;
    at += got;
    left -= static_cast<png_size_t>(got);
  }
  if (!HasPngSignature(signature, sizeof signature)) return nullptr;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (!s.png) return nullptr;
  s.info = png_create_info_struct(s.png);
  if (!s.info) return nullptr;
  // libpng keeps this pointer for later reads, so the Source lives in State and not on the stack.
  png_set_read_fn(s.png, &s.source, ReadFromSource);
  // The signature is already consumed; without this libpng would look for it again in the chunk
  // data.
  png_set_sig_bytes(s.png, 8);
  if (!ReadInfo(s.png, s.info, &reader->header_)) return nullptr;
  const PngHeader& h = reader->header_;
  if (h.interlaced || h.width == 0 || h.height == 0 || h.width > 0x7FFFFFFFu || h.height > 0x7FFFFFFFu) return nullptr;
  return reader;
}

PngRowReader::~PngRowReader() {
  // Also runs when Open gives up early, so the state, png or info may still be null.
  if (state_ && state_->png) png_destroy_read_struct(&state_->png, state_->info ? &state_->info : nullptr, nullptr);
}

bool PngRowReader::OpaquePalette(std::uint8_t palette[256 * 3], int* count) const noexcept {
  const State& s = *state_;
  return header_.colorType == PNG_COLOR_TYPE_PALETTE && ReadOpaquePalette(s.png, s.info, palette, count);
}

bool PngRowReader::Start(bool indices) noexcept {
  State& s = *state_;
  if (s.started) return false;
  // Set before SetUp runs, so a failed Start cannot be repeated on the same libpng structs.
  s.started = true;
  return SetUp(s.png, s.info, indices, &s.rowBytes);
}

bool PngRowReader::ReadRow(std::uint8_t* out) noexcept {
  State& s = *state_;
  return s.started && s.rowBytes > 0 && NextRow(s.png, out);
}

}  // namespace host
