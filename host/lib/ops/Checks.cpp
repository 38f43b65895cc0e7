#include "Checks.h"

#include <algorithm>

#include "AtomicFile.h"
#include "Codes.h"
#include "FilterCalls.h"

namespace host {
namespace {

Refusal Refuse(Refused what, std::int64_t actual = 0, std::int64_t limit = 0) {
  Refusal r;
  r.what = what;
  r.code = ERR_BAD_PARAM;
  r.actual = actual;
  r.limit = limit;
  return r;
}

}  // namespace

Refusal CheckSave(std::int32_t format, std::int32_t bits) {
  if (bits == 0) return {};
  Refusal r;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
    r = Refuse(Refused::kDepth, bits);
  else if (format == 0)
    r = Refuse(Refused::kDepthForPng, bits);
  else if (IsIconFormat(format) && bits == 16)
    r = Refuse(Refused::kIconDepth, bits);
  // A PNG page is written as truecolour with alpha (or without, at 24): a palette depth would
  // lose the transparency or the colours that a bitmap page at that depth keeps.
  else if (format == FMT_ICO_PNG && bits < 24)
    r = Refuse(Refused::kPngPageDepth, bits);
  if (r) r.code = ERR_BAD_BPP;
  return r;
}

Refusal CheckRgbaOptions(const RgbaSaveOptions& o) {
  if (o.alphaThreshold < 0 || o.alphaThreshold > 256) return Refuse(Refused::kAlphaThreshold, o.alphaThreshold, 256);
  if (o.ditherPercent < 0 || o.ditherPercent > 100) return Refuse(Refused::kDither, o.ditherPercent, 100);
  if (o.hotspotX < -1 || o.hotspotY < -1 || o.hotspotX > 65535 || o.hotspotY > 65535) {
    Refusal r = Refuse(Refused::kHotspot);
    r.x = o.hotspotX;
    r.y = o.hotspotY;
    r.width = r.height = 65536;
    return r;
  }
  return {};
}

Refusal CheckHotspot(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
  // -1 alone is 0, as the hot spot is written.
  if ((x < 0 && y < 0) || (std::max(x, 0) < width && std::max(y, 0) < height)) return {};
  Refusal r = Refuse(Refused::kHotspot);
  r.x = x;
  r.y = y;
  r.width = width;
  r.height = height;
  return r;
}

Refusal PageSizeRefusal(std::int32_t width, std::int32_t height, bool png) {
  Refusal r;
  const std::int32_t side = std::max(width, height);
  if (png || side < kPngPageSize) return r;
  r.what = Refused::kBitmapPageSize;
  r.code = ERR_TOO_LARGE;
  r.actual = side;
  r.limit = kPngPageSize - 1;
  r.format = FMT_ICO;
  r.png = true;  // a page edit: its own switch stores the page as PNG data
  return r;
}

Refusal CheckEditedPage(const std::string& path, std::int32_t page, bool replace) {
  if (!replace && page == -1) return {};
  bool exists = false;
  RefusedTarget(path, &exists);
  // A file an insert makes has no pages yet: its first page is the only place there is.
  if (!exists) return replace ? CheckPageNumber(page, 0) : CheckPageNumber(page, 0, true);
  return CheckIconPage(path, page, !replace);
}

}  // namespace host
