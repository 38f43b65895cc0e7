// Saving 8-bit RGBA pictures (a program's pixels, rows top first) through the filter: the
// picture becomes the kernel bitmap the filter saves, with the AND mask, the background and the
// palette decided here, and cursors get their hot spot. The C API's saves and page edits are
// built on these, and the command's RGBA options can be.
//
// The rules, by output:
// - Icon and cursor pages in bitmap form: a pixel whose alpha is below alphaThreshold is
//   transparent: its AND mask bit is set and, below 32 bits, its colour is black (what the mask
//   and the colour draw together as nothing). Below 32 bits the other pixels are composited over
//   backgroundRgb; at 32 bits their alpha is kept as it is.
// - Icon pages stored as PNG (format FMT_ICO_PNG, or pngPage): 32 bits, the alpha as it is.
// - Bitmaps and OS/2 bitmaps (no mask): below 32 bits every pixel is composited over
//   backgroundRgb; a 32-bit bitmap keeps the alpha as its fourth byte.
// - 1, 4 and 8 bits: when the picture has more colours than the palette holds, it is quantized
//   here (libimagequant, dithered at ditherPercent) to a palette bitmap that the save keeps
//   index for index; otherwise the save's own exact palette is used.
// - PNG files (format 0): the picture as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "AtomicFile.h"
#include "Bitmap.h"
#include "Checks.h"
#include "Filter.h"
#include "IconDirectory.h"
#include "Path.h"
#include "Options.h"
#include "Picture.h"
#include "Refusal.h"

namespace host {

// SUCCESS when the view is well-formed: pixels present (unless empty), width and height above
// 0, stride at least 4 × width and within kMaxRgbaPixels; else ERR_BAD_PARAM or ERR_NOMEM.
std::int32_t CheckRgbaView(const RgbaView& image);

// The bitmap a save of `format` (FMT_ code) at `bits` takes from image, by the rules above.
std::int32_t BitmapFromRgba(const RgbaView& image, std::int32_t format, std::int32_t bits,
                            const RgbaSaveOptions& options, Bitmap* out);

// The depth written when none is asked for (bits 0): the command's choice for a 32-bit source.
std::int32_t RgbaSaveDepth(std::int32_t format, std::int32_t bits, const RgbaSaveOptions& options);

// What SaveRgba writes to: a user's file, replaced whole through the host's atomic writer (a
// temporary file beside it, flushed, renamed over it), or a scratch file of the host's own that
// nothing else reads until the save returns (the output of a save into memory), written where it
// is, without the copy and the flush.
enum class RgbaTarget { kUserFile, kScratch };

// Writes image to path as a new file or in place of an existing one, in `format` (0: PNG). A
// bitmap without a mask at 16, 24 or 32 bits is written from the caller's rows as the filter asks
// for them (SaveRows), with no copy of the picture; other saves go through a bitmap made by
// BitmapFromRgba. SUCCESS or the failing code; *why (when given) the failed write in words with
// the system's reason ("cannot write the file: no space left on device"), or "".
std::int32_t SaveRgba(const Filter& filter, const RgbaView& image, const std::string& path,
                      std::int32_t format, std::int32_t bits, const RgbaSaveOptions& options,
                      std::string* why = nullptr, RgbaTarget target = RgbaTarget::kUserFile);

// Rows of 8-bit red, green and blue, 3 bytes a pixel, top first, `stride` bytes apart: a picture
// opaque throughout.
struct RgbView {
  const std::uint8_t* pixels = nullptr;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::size_t stride = 0;
};

// SUCCESS when the view is well-formed (as CheckRgbaView, with 3 bytes a pixel).
std::int32_t CheckRgbView(const RgbView& image);

// SaveRgba over RGB rows. The bitmaps without a mask at 16, 24 and 32 bits are written from the
// rows as they are; every other save takes the picture as RGBA, made here.
std::int32_t SaveRgb(const Filter& filter, const RgbView& image, const std::string& path, std::int32_t format,
                     std::int32_t bits, const RgbaSaveOptions& options, std::string* why = nullptr,
                     RgbaTarget target = RgbaTarget::kUserFile);

// The depth a new bitmap page of `image` takes: 32 bits (colour with alpha and the AND mask)
// when some pixel is neither opaque nor fully transparent; otherwise the smallest palette (1, 4
// or 8 bits) that holds every colour the mask leaves visible (composited over the background),
// else 24.
std::int32_t IconPageDepth(const RgbaView& image, const RgbaSaveOptions& options);
std::int32_t IconPageDepth(const RgbaImage& image, const RgbaSaveOptions& options);

// Icon pages this many pixels across and more are PNG data unless asked otherwise: those a bitmap
// page cannot hold.
inline constexpr std::int32_t kPngPageFrom = kPngPageSize;

// Runs edit(target) on a replacement of path made in `mode` (or on path itself when inPlace),
// then sets the hot spot of the page the edit left at `page` (SetEditedHotspot): the file
// changes once, with both or with neither. edit's answer, ERR_CREATE when the replacement could
// not be made or put in place (*why, when given, says why), or the hot spot's answer.
std::int32_t EditThenSetHotspot(const std::string& path, std::int32_t page, Hotspot hotspot, AtomicMode mode,
                                bool inPlace, const std::function<std::int32_t(const std::string&)>& edit,
                                std::string* why);

// Icon and cursor files: image inserted as page `at` (from 1; -1 appends), or in place of page
// `page`, in the file's own kind (PNG data with pngPage), the hot spot set on cursors. A page
// the file does not have (CheckEditedPage) is ERR_BAD_PAGE, *refused (when given) saying so.
std::int32_t InsertRgbaPage(const Filter& filter, const std::string& path, std::int32_t at,
                            const RgbaView& image, std::int32_t bits, const RgbaSaveOptions& options,
                            Refusal* refused = nullptr);
std::int32_t ReplaceRgbaPage(const Filter& filter, const std::string& path, std::int32_t page,
                             const RgbaView& image, std::int32_t bits, const RgbaSaveOptions& options,
                             Refusal* refused = nullptr);

}  // namespace host
