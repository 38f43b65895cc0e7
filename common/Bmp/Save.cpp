// The body of fltSave: checks the request, routes icon page edits and PNG icons, and otherwise
// writes a fresh single-image file from the rows the kernel's callbacks convert.
#include "Save.h"

#include <cstddef>
#include <cstdint>
#include <limits>

#include "Codes.h"
#include "Display.h"
#include "Drivers.h"
#include "Headers.h"
#include "Kernel.h"
#include "Layouts.h"
#include "MaskSource.h"
#include "Records.h"
#include "RleEncode.h"

namespace bmp {
namespace {

namespace sr = rec::save_request;
namespace bm = rec::bitmap;

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kBfSizeOffset = 2;      // BITMAPFILEHEADER.bfSize
constexpr std::int64_t kSizeImageOffset = 34;  // biSizeImage of the header at offset 14
constexpr std::uint8_t kEndOfBitmap[2] = {0, 1};

bool IsRawFormat(std::int32_t format) {
  return format == FMT_RAW || format == FMT_RAW_RLE4 || format == FMT_RAW_RLE8 ||
         format == FMT_RAW_BITFIELDS;
}

bool IsIconFormat(std::int32_t format) {
  return format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
}

bool DepthAccepted(std::int32_t format, std::int32_t depth) {
  const bool palette = depth == 1 || depth == 4 || depth == 8;
  switch (format) {
    case FMT_BMP:
      return palette || depth == 16 || depth == 24 || depth == 32;
    case FMT_ICO_PNG:
      return palette || depth == 24 || depth == 32;
    default:  // icons, cursors, both OS/2 kinds, RLE and every unnamed code
      return palette || depth == 24;
  }
}

// Largest width and height of the source; 0: no limit.
std::int32_t SizeLimit(std::int32_t format) {
  if (format == FMT_ICO || format == FMT_CUR) return 255;
  if (format == FMT_ICO_PNG) return 256;
  return 0;
}

std::int32_t HeaderKindOf(std::int32_t format) {
  switch (format) {
    case FMT_BMP: return HDR_BMP;
    case FMT_OS2_CORE: return HDR_OS2_CORE;
    case FMT_BMP_RLE: return HDR_BMP_RLE;
    case FMT_CUR: return HDR_CUR;
    case FMT_ICO: return HDR_ICO;
    default: return HDR_OS2;
  }
}

// Bytes the RLE encoders read from each row buffer: one per pixel at 8 bits, two pixels to a
// byte at 4 bits.
std::uint64_t RleRowBytes(std::int32_t width, std::int32_t depth) {
  const std::uint64_t w = static_cast<std::uint64_t>(width);
  return depth == 8 ? w : (w + 1) / 2;
}

// An encoded row never exceeds two bytes per input byte plus its end of line: absolute runs cost
// n + 2 or n + 3 bytes for n >= 3 (RLE8) or n >= 2 (RLE4), leftovers and run chunks two bytes
// per chunk of at least one byte. The size fields must hold the worst case.
bool RleStreamFits(const HeaderPlan& plan, std::int32_t width, std::int32_t height,
                   std::int32_t depth) {
  const std::uint64_t perRow = 2 * RleRowBytes(width, depth) + 2;
  const std::uint64_t rows = static_cast<std::uint64_t>(height);
  const std::uint64_t room = kMaxU32 - plan.pixelOffset - sizeof kEndOfBitmap;
  return rows == 0 || perRow <= room / rows;
}

bool Put(std::int64_t file, const void* bytes, std::uint64_t count) {
  if (count == 0) return true;  // a write of 0 bytes would cut the file here
  return FileWrite(file, bytes, static_cast<std::uint32_t>(count)) == static_cast<std::int32_t>(count);
}

bool PutU32At(std::int64_t file, std::int64_t offset, std::uint32_t value, std::int32_t* result) {
  if (FileSeek(file, offset, 0) != offset) {
    *result = ERR_SEEK;
    return false;
  }
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  if (!Put(file, bytes, sizeof bytes)) {
    *result = ERR_WRITE;
    return false;
  }
  return true;
}

// The end-of-bitmap code, then bfSize and biSizeImage from the real length of the stream.
std::int32_t FinishRleStream(std::int64_t file, const HeaderPlan& plan) {
  if (!Put(file, kEndOfBitmap, sizeof kEndOfBitmap)) return ERR_WRITE;
  const std::int64_t end = FileSeek(file, 0, 1);
  if (end < 0) return ERR_SEEK;
  if (static_cast<std::uint64_t>(end) > kMaxU32 || static_cast<std::uint64_t>(end) < plan.pixelOffset)
    return ERR_TOO_LARGE;
  std::int32_t result = SUCCESS;
  if (!PutU32At(file, kBfSizeOffset, static_cast<std::uint32_t>(end), &result)) return result;
  if (!PutU32At(file, kSizeImageOffset, static_cast<std::uint32_t>(end - plan.pixelOffset), &result))
    return result;
  return SUCCESS;
}

}  // namespace

// An AND-mask row as the file holds it: the mask bitmap's set bits (opaque) become clear bits,
// and the bits past the last pixel are padding that goes out clear, whatever the bitmap held.
void InvertMaskRow(std::uint8_t* row, std::int32_t rowBytes) {
  for (std::int32_t b = 0; b < rowBytes; ++b) row[b] = static_cast<std::uint8_t>(~row[b]);
}

Conversion::Conversion(void* saveRequest) noexcept
    : request_(saveRequest),
      source_(rec::Get<sr::Bitmap>(saveRequest)),
      depth_(rec::Get<sr::BitsPerPixel>(saveRequest)),
      prepare_(rec::Get<sr::PrepareCallback>(saveRequest)),
      finish_(rec::Get<sr::FinishCallback>(saveRequest)),
      fetchRow_(rec::Get<sr::FetchRowCallback>(saveRequest)) {}

Conversion::~Conversion() {
  if (prepared_)
    finish_(source_, &converted_, rec::Address<sr::Flags>(request_), &rowBuffer_, &paletteBlock_);
}

bool Conversion::HasCallbacks() const noexcept { return prepare_ && finish_ && fetchRow_; }

std::int32_t Conversion::Prepare(std::int32_t width, std::int32_t height) {
  if (!HasCallbacks() || prepared_) return ERR_BAD_PARAM;
  prepared_ = true;
  const std::int32_t answer =
      prepare_(source_, &converted_, depth_, rec::Address<sr::Flags>(request_), &rowBuffer_, 1,
               rec::Get<sr::CallerData>(request_), rec::Get<sr::CallerData2>(request_), &paletteBlock_);
  if (answer < 1) return answer;
  if (!converted_ || !rowBuffer_ || (depth_ <= 8 && !paletteBlock_)) return ERR_BAD_PARAM;
  if (rec::Get<bm::Width>(converted_) != width || rec::Get<bm::Height>(converted_) != height)
    return ERR_BAD_PARAM;
  return SUCCESS;
}

std::int32_t Conversion::FetchRow(std::int32_t row) {
  return fetchRow_(source_, converted_, rowBuffer_, row, 1, rec::Get<sr::Flags>(request_),
                   rec::Get<sr::CallerData>(request_), rec::Get<sr::CallerData2>(request_),
                   paletteBlock_);
}

std::int32_t SaveRowAt(std::int32_t i, std::int32_t height, std::int32_t view) {
  return view == VIEW_BOTTOM_UP ? i : height - 1 - i;
}

std::int32_t SaveImage(void* req) {
  DisplayBinding display;  // unloaded last, on every exit

  const std::int32_t depth = rec::Get<sr::BitsPerPixel>(req);
  std::int32_t format = rec::Get<sr::Format>(req);
  if (IsRawFormat(format)) return ERR_SAVE_UNSUPPORTED;
  if (!DepthAccepted(format, depth)) return ERR_BAD_BPP;
  void* const source = rec::Get<sr::Bitmap>(req);
  const char16_t* const name = rec::Get<sr::FileName>(req);
  if (!source || !name) return ERR_BAD_PARAM;
  const std::int32_t width = rec::Get<bm::Width>(source);
  const std::int32_t height = rec::Get<bm::Height>(source);
  if (width < 0 || height < 0) return ERR_BAD_PARAM;
  if (const std::int32_t limit = SizeLimit(format); limit != 0) {
    if (width > limit || height > limit) return ERR_TOO_LARGE;
  }

  if (format == FMT_BMP_RLE && depth != 4 && depth != 8) {
    format = FMT_BMP;
    rec::Set<sr::Format>(req, format);
  }
  const std::int32_t order = rec::Get<bm::Order>(source);
  std::uint32_t flags = rec::Get<sr::Flags>(req);
  if (order == ORDER_565) {
    flags |= SAVE_ORDER_565;
  } else if (depth > 8) {
    flags |= SAVE_TRUE_COLOUR;
  }
  rec::Set<sr::Flags>(req, flags);
  const std::int32_t kind = HeaderKindOf(format);

  if (IsIconFormat(format)) {
    void* const options = rec::Get<sr::Options>(req);
    if (!options) return ERR_BAD_PARAM;
    const std::uint32_t optionFlags = rec::Get<rec::file_options::Flags>(options);
    const bool edit = (optionFlags & (OPT_INSERT_PAGE | OPT_REPLACE_PAGE)) != 0 ||
                      rec::Get<rec::file_options::Page>(options) > 1;
    if (edit) {
      const std::int32_t updated = UpdateIconFile(req);
      if (updated != ERR_CREATE) return updated;
    }
    if (format == FMT_ICO_PNG) return WritePngIcon(req);
  }

  // A fresh file. Its sizes are checked with room for the 5-6-5 masks, before anything is made.
  const bool rle = format == FMT_BMP_RLE;
  const HeaderPlan widest = PlanHeaders(width, height, depth, kind, ORDER_565);
  if (!HeadersCanHold(widest, width, height, kind)) return ERR_TOO_LARGE;
  if (rle && !RleStreamFits(widest, width, height, depth)) return ERR_TOO_LARGE;

  // FinishCallback exactly once after PrepareCallback, whatever happens from here on.
  Conversion conversion(req);
  if (!conversion.HasCallbacks()) return ERR_BAD_PARAM;
  const std::int32_t prepared = conversion.Prepare(width, height);
  if (prepared != SUCCESS) return prepared;
  void* const converted = conversion.converted();
  void* const paletteBlock = conversion.paletteBlock();
  const HeaderPlan plan = PlanHeaders(width, height, depth, kind, rec::Get<bm::Order>(converted));
  const std::int32_t bytesPerLine = rec::Get<bm::BytesPerLine>(converted);
  // The row buffer holds BytesPerLine bytes: every read of it must stay inside.
  if (bytesPerLine < 0 || static_cast<std::uint64_t>(bytesPerLine) < plan.stride) return ERR_BAD_PARAM;
  if (rle && RleRowBytes(width, depth) > static_cast<std::uint64_t>(bytesPerLine)) return ERR_BAD_PARAM;

  MaskBitmap mask{CreateMaskBitmap(source)};
  if (!mask) return ERR_NOMEM;
  const bool icon = format == FMT_ICO || format == FMT_CUR;
  if (icon) {
    // The AND mask goes through the same row buffer, at the stride the headers count.
    if (rec::Get<bm::Width>(mask.get()) != width || rec::Get<bm::Height>(mask.get()) != height ||
        static_cast<std::uint64_t>(rec::Get<bm::BytesPerLine>(mask.get())) != plan.maskStride ||
        plan.maskStride > static_cast<std::uint64_t>(bytesPerLine)) {
      return ERR_BAD_PARAM;
    }
  }

  OpenFile file{FileOpen(name, ZC_OPEN_READ_WRITE | ZC_OPEN_CREATE, ZC_PERM_WRITE)};
  if (!file) return ERR_CREATE;
  if (WriteHeaders(file.get(), converted, depth, kind, paletteBlock) != SUCCESS) return ERR_WRITE;

  const std::int32_t view = rec::Get<bm::ViewPerspective>(source);
  std::uint8_t* const row = conversion.row();
  // RLE rows are encoded into memory and written a buffer at a time; the stream is the same.
  RleRowBuffer rleOut;
  for (std::int32_t i = 0; i < height; ++i) {
    const std::int32_t fetched = conversion.FetchRow(SaveRowAt(i, height, view));
    if (fetched != SUCCESS) return fetched;
    if (rle) {
      const std::int32_t bytes = static_cast<std::int32_t>(RleRowBytes(width, depth));
      const std::int32_t encoded = rleOut.Encode(file.get(), row, bytes, depth == 4);
      if (encoded != SUCCESS) return encoded;
    } else if (!Put(file.get(), row, plan.stride)) {
      return ERR_WRITE;
    }
  }

  if (rle) {
    const std::int32_t flushed = rleOut.Flush(file.get());
    if (flushed != SUCCESS) return flushed;
    const std::int32_t finished = FinishRleStream(file.get(), plan);
    if (finished != SUCCESS) return finished;
  } else if (icon) {
    const std::int32_t maskBytes = static_cast<std::int32_t>(plan.maskStride);
    for (std::int32_t i = 0; i < height; ++i) {
      GetBitmapRow(mask.get(), row, SaveRowAt(i, height, view), maskBytes);  // answer not examined
      InvertMaskRow(row, maskBytes);
      if (!Put(file.get(), row, plan.maskStride)) return ERR_WRITE;
    }
  }
  return SUCCESS;  // file closed, mask freed, conversion finished, display unloaded, in that order
}

}  // namespace bmp
