// The body of fltSave: checks the request, routes icon page edits and PNG icons, and otherwise
// writes a fresh single-image file from the rows the kernel's callbacks convert.
#include <cstdint>

#include "Codes.h"
#include "Display.h"
#include "Drivers.h"
#include "Formats.h"
#include "Headers.h"
#include "IconEdit.h"
#include "Kernel.h"
#include "PageWriter.h"
#include "PngWrite.h"
#include "Records.h"

namespace bmp {
namespace {

namespace sr = rec::save_request;
namespace bm = rec::bitmap;

bool IsIconFormat(std::int32_t format) {
  return format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
}

bool DepthAccepted(std::int32_t format, std::int32_t depth, std::uint32_t additions) {
  const bool palette = depth == 1 || depth == 4 || depth == 8;
  switch (format) {
    case FMT_ICO:
    case FMT_CUR:
      // 32-bit pages, B, G, R, A rows with the AND mask, only for a kernel that asks.
      return palette || depth == 24 || (depth == 32 && (additions & OPT_ADD_ICON_32) != 0);
    case FMT_BMP:
      return palette || depth == 16 || depth == 24 || depth == 32;
    case FMT_ICO_PNG:
      return palette || depth == 24 || depth == 32;
    default:  // both OS/2 kinds, RLE and every unnamed code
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

// The format, depth and size checks, in the order their answers take precedence.
std::int32_t CheckRequest(void* req) {
  const std::int32_t depth = rec::Get<sr::BitsPerPixel>(req);
  const std::int32_t format = rec::Get<sr::Format>(req);
  if (IsRawFormat(format)) return ERR_SAVE_UNSUPPORTED;
  if (!DepthAccepted(format, depth, AdditionsOf(rec::Get<sr::Options>(req)))) return ERR_BAD_BPP;
  void* const source = rec::Get<sr::Bitmap>(req);
  if (!source || !rec::Get<sr::FileName>(req)) return ERR_BAD_PARAM;
  const std::int32_t width = rec::Get<bm::Width>(source);
  const std::int32_t height = rec::Get<bm::Height>(source);
  if (width < 0 || height < 0) return ERR_BAD_PARAM;
  if (const std::int32_t limit = SizeLimit(format); limit != 0) {
    if (width > limit || height > limit) return ERR_TOO_LARGE;
  }
  return SUCCESS;
}

// RLE at a depth the encoders do not take is written, and reported back, as a plain bitmap; the
// flags tell the callbacks what the source's rows hold.
std::int32_t SettleFormatAndFlags(void* req) {
  std::int32_t format = rec::Get<sr::Format>(req);
  const std::int32_t depth = rec::Get<sr::BitsPerPixel>(req);
  if (format == FMT_BMP_RLE && depth != 4 && depth != 8) {
    format = FMT_BMP;
    rec::Set<sr::Format>(req, format);
  }
  std::uint32_t flags = rec::Get<sr::Flags>(req);
  if (rec::Get<bm::Order>(rec::Get<sr::Bitmap>(req)) == ORDER_565) {
    flags |= SAVE_ORDER_565;
  } else if (depth > 8) {
    flags |= SAVE_TRUE_COLOUR;
  }
  rec::Set<sr::Flags>(req, flags);
  return format;
}

// An icon request asks for a page edit when the options name a mode or a page after the first.
bool AsksForPageEdit(void* options) {
  const std::uint32_t flags = rec::Get<rec::file_options::Flags>(options);
  return (flags & (OPT_INSERT_PAGE | OPT_REPLACE_PAGE)) != 0 || rec::Get<rec::file_options::Page>(options) > 1;
}

}  // namespace

std::int32_t SaveImage(void* req) {
  DisplayBinding display;  // unloaded last, on every exit

  if (const std::int32_t checked = CheckRequest(req); checked != SUCCESS) return checked;
  const std::int32_t format = SettleFormatAndFlags(req);

  if (IsIconFormat(format)) {
    void* const options = rec::Get<sr::Options>(req);
    if (!options) return ERR_BAD_PARAM;
    if (AsksForPageEdit(options)) {
      bool noIconToEdit = false;
      const std::int32_t updated = UpdateIconFile(req, &noIconToEdit);
      if (!noIconToEdit) return updated;
    }
    if (format == FMT_ICO_PNG) return WritePngIcon(req);
  }

  // A fresh file. Its sizes are checked with room for the 5-6-5 masks, before anything is made.
  const HeaderPlan plan = PageWriter::Plan(req, HeaderKindOf(format));
  if (!PageWriter::Fits(plan)) return ERR_TOO_LARGE;
  PageWriter page(req, plan);  // FinishCallback exactly once after PrepareCallback
  if (const std::int32_t prepared = page.Prepare(); prepared != SUCCESS) return prepared;

  OpenFile file{FileOpen(rec::Get<sr::FileName>(req), ZC_OPEN_READ_WRITE | ZC_OPEN_CREATE, ZC_PERM_WRITE)};
  if (!file) return ERR_CREATE;
  return page.WriteFreshFile(file.get());
  // file closed, mask freed, conversion finished, display unloaded, in that order
}

}  // namespace bmp
