// The checks of a save's request that every front end shares, before anything is loaded or
// written: the depth a format takes, the options of an RGBA save, and the page and the size a
// page edit takes.
#pragma once

#include <cstdint>
#include <string>

#include "Refusal.h"
#include "Options.h"

namespace host {

// Whether a save of `format` (0: PNG, written by the host; else the FMT_ code the filter writes)
// may be asked for `bits` (0: the default depth): a depth of 1, 4, 8, 16, 24 or 32 (kDepth), none
// for PNG (kDepthForPng), not 16 for icons and cursors (kIconDepth). The filter refuses what else
// a format does not take, as the kernel's save table says.
Refusal CheckSave(std::int32_t format, std::int32_t bits);

// The options of an RGBA save: alpha threshold 0 to 256 (kAlphaThreshold), dithering 0 to 100
// percent (kDither), hot spot coordinates of -1 (none; 0 when the other is given) to 65535
// (kHotspot).
Refusal CheckRgbaOptions(const RgbaSaveOptions& options);

// A cursor's hot spot (-1, -1: none; one -1 is 0) inside a page of width × height (kHotspot).
Refusal CheckHotspot(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height);

// The widest bitmap page is one pixel less than this; pages this wide are PNG data.
inline constexpr std::int32_t kPngPageSize = 256;

// Whether a picture of width x height may be an edited page in bitmap form: nothing, or
// kBitmapPageSize (ERR_TOO_LARGE; png set: the edit's switch to PNG data is the way) for 256
// pixels and more, which only PNG pages hold.
Refusal PageSizeRefusal(std::int32_t width, std::int32_t height, bool png);

// Whether page names a page of path that an edit may take: for a replacement one of its pages,
// for an insert (replace false) one of them, the place after the last, or -1 (append). Nothing,
// or kBadPage (ERR_BAD_PAGE) with the page asked and the count.
Refusal CheckEditedPage(const std::string& path, std::int32_t page, bool replace);

}  // namespace host
