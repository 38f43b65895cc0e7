// Saves whose rows the caller makes one at a time, as the filter asks for them: no bitmap of the
// picture is made, so a picture a program already holds is written without a copy of it (the
// filter's own output block aside). For the bitmap kinds without an AND mask (FMT_BMP,
// FMT_BMP_RLE written plain, FMT_OS2_CORE, FMT_OS2) at 16, 24 and 32 bits; palette depths, which
// need the whole picture for their palette, and icons, whose mask the filter makes from a bitmap,
// go through SaveBitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Filter.h"
#include "FilterCalls.h"

namespace host {

// What one row holds: `depth` bits a pixel, 16 as 5-6-5 when is565 and 5-5-5 otherwise.
struct RowLayout {
  std::int32_t depth = 24;
  bool is565 = false;
};

// Fills `out` with row y (0: the top row) at `layout`: width pixels of 16 bits, 24 (blue, green,
// red) or 32 (blue, green, red, fourth byte); the bytes after them are cleared by the save.
// false stops the save with ERR_NOMEM.
using RowMaker = std::function<bool(std::int32_t y, const RowLayout& layout, std::uint8_t* out)>;

// Whether SaveRows takes a save of `format` at `bits`.
bool SavesRows(std::int32_t format, std::int32_t bits) noexcept;

// Saves a picture of width x height pixels whose rows `rows` makes, as SaveBitmap saves a bitmap
// (a fresh file through the atomic writer, or in place when options.inPlace) in options.format
// at options.bitsPerPixel. fltSave's answer; ERR_BAD_PARAM for a save SavesRows does not take.
// *why as for WriteFile.
std::int32_t SaveRows(const Filter& filter, std::int32_t width, std::int32_t height, const RowMaker& rows,
                      const std::string& path, const SaveOptions& options, std::string* why = nullptr);

}  // namespace host
