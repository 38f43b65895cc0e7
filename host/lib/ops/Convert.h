// One file converted as a whole: loaded (a PNG file, a page of any file the filter loads, or
// headerless data) and written as a PNG by the host or as a bitmap, icon or cursor by the
// filter. `bmpf convert` and the batch share it, and the formats it writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Filter.h"
#include "FilterCalls.h"
#include "Path.h"
#include "RgbaSave.h"
#include "interface/Codes.h"

namespace host {

// A format a conversion writes: its name on the command line, its code (0: PNG, written by the
// host; else the FMT_ code the filter writes) and the extension its files end in.
struct SaveTarget {
  const char* name;
  std::int32_t format;
  const char* extension;
};

// png, bmp, bmp-rle, os2, os2-core, ico, ico-png or cur; null for any other name.
const SaveTarget* FindSaveTarget(std::string_view name) noexcept;
// Those names, in that order.
std::vector<std::string_view> SaveTargetNames();

// The depth a save writes when none is asked for: the source's when the format takes it, else
// 24. Icons, cursors, OS/2 and RLE bitmaps take 1, 4, 8 and 24 bits (PNG icons 32 as well),
// plain bitmaps every depth.
std::int32_t DefaultSaveDepth(std::int32_t format, std::int32_t sourceBits) noexcept;

// Loads path as a source image: a PNG file read with libpng (its alpha kept), or page `page`
// of any file the filter loads. SUCCESS or the first failing code; a page of more than
// settings.maxPixels pixels (PNG images too) is refused with loaded->refused
// saying why, before anything is decoded (CheckPageSize).
std::int32_t LoadImageFile(const Filter& filter, const Path& path, std::int32_t page,
                           LoadedPage* loaded, const LoadSettingsHost& settings = {});

struct ConversionSettings {
  std::int32_t format = 0;           // 0: PNG; else the FMT_ code the filter writes
  std::int32_t bits = 0;             // 0: DefaultSaveDepth
  std::int32_t page = 1;             // icons and cursors: the page, from 1 (clamped); 0: all
  const RawGeometry* raw = nullptr;  // headerless data: its geometry
  std::uint64_t maxPixels = LoadSettingsHost::kDefaultMaxPixels;  // 0: no limit
  // Pictures with transparency: the icon mask's threshold, the background of mask-less outputs,
  // the quantizer's dithering, a cursor's hot spot.
  RgbaSaveOptions rgba;
};

// How a conversion ended: SUCCESS, or the failing code, the file it concerns (the input, or
// the output when writing it failed) and what went wrong: the host's refusal (the front end words
// it), else in words: the code's words (with the system's reason after them when there is one),
// or the host's own when resultWords is false.
struct ConversionResult {
  std::int32_t code = SUCCESS;
  std::string file;
  std::string words;
  bool resultWords = true;
  Refusal refusal;
};

// A refusal as a conversion's end.
inline ConversionResult RefusedConversion(const std::string& file, const Refusal& refusal) {
  return ConversionResult{refusal.code, file, {}, false, refusal};
}

// Icons and cursors are written by BuildIcon: every page of an icon input when settings.page is
// 0, else that page. A picture with transparency written to a mask-less format is composited
// over the background.
ConversionResult ConvertFile(const Filter& filter, const std::string& input,
                             const std::string& output, const ConversionSettings& settings);

}  // namespace host
