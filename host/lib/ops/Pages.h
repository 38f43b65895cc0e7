// The pages of an icon or cursor file as a kernel edits them through the filter: listed with
// fltInfo, added and replaced with fltSave's page edits, removed with fltDeletePage.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Filter.h"
#include "FilterCalls.h"
#include "AtomicFile.h"
#include "IconDirectory.h"

namespace host {

struct PageEntry {
  std::int32_t number = 0;  // from 1
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  bool png = false;  // stored as PNG data rather than in bitmap form
  std::uint32_t bytes = 0;         // the size of the page's data, as its directory entry gives it
  std::optional<Hotspot> hotspot;  // cursors
};

// Every page of path, described by fltInfo; the form is read from the page's first bytes, the
// size and a cursor's hotspot from its directory entry.
// SUCCESS, or the first failing answer (ERR_OPEN, ERR_READ, fltInfo's).
std::int32_t ListPages(const Filter& filter, const std::string& path, std::vector<PageEntry>* pages);

// A page written from an image file: added before `page` (-1: after the last) or put in its
// place, at `bits` (0: the image's depth when the page form takes it, else 24), as PNG data when
// png is set.
struct PageEdit {
  std::int32_t page = -1;
  bool replace = false;
  std::int32_t bits = 0;
  bool png = false;
  bool inPlace = false;
  std::uint64_t maxPixels = LoadSettingsHost::kDefaultMaxPixels;  // of the image; 0: none
  // A file that does not exist yet is made a cursor (type 2) rather than an icon.
  bool newCursor = false;
  // Cursors: the page's hot spot; -1 (both): 0,0 for a new page, the replaced page's own for a
  // replacement. Written into the directory entry inside the same replacement of the file.
  std::int32_t hotspotX = -1;
  std::int32_t hotspotY = -1;
  // Pictures with transparency (PNG files, icon pages): the mask's threshold and the dithering.
  std::int32_t alphaThreshold = 128;
  std::int32_t ditherPercent = 100;
  // An image whose pixel data ends early is refused (StrictDataEndRefusal) rather than written
  // with the rest blank.
  bool strict = false;
};

// SUCCESS, or the failing code and whether it was loading the image that failed (else the edit).
// refusal: the host's refusal before asking the filter (the pixel limit), worded by the front
// end; words: what the file is instead of an icon ("is a bitmap, not an icon or cursor"); why:
// the system's reason for a refusal, or "".
struct PageEditResult {
  std::int32_t code = 0;
  bool imageFailed = false;
  std::string words;
  std::string why;
  Refusal refusal;
  DataEnd imageDataEnd;  // where the image's data ended early (its rest blank); complete otherwise
};

// Why a page may not be added to or replaced in path: "" when it is an icon or cursor file, or
// does not exist; else "is a folder", "is a bitmap, not an icon or cursor", ...
std::string NotAnIconFile(const Filter& filter, const std::string& path);

// Removes page `page` (fltDeletePage on the copy), the result compact unless inPlace.
std::int32_t DeleteIconPage(const Filter& filter, const std::string& path, std::int32_t page, bool inPlace,
                            std::string* why);

// Moves page `from` to position `to` (both from 1), every page's bytes kept as they are, in one
// replacement of the file. ERR_BAD_PAGE for a page the file lacks.
std::int32_t MoveIconPage(const std::string& path, std::int32_t from, std::int32_t to, std::string* why);

// Loads the first page of image (a PNG or any file the filter loads) and edits path with it.
PageEditResult EditPageFromImage(const Filter& filter, const std::string& path,
                                 const std::string& image, const PageEdit& edit);

}  // namespace host
