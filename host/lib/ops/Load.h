// A source picture loaded whole: a PNG file, or a page of any file the filter loads.
#pragma once

#include <cstdint>
#include <vector>

#include "Describe.h"
#include "Filter.h"
#include "FilterCalls.h"
#include "Path.h"

namespace host {

// Loads path as a source image: a PNG file read with libpng (its alpha kept), or page `page`
// of any file the filter loads. SUCCESS or the first failing code; a page of more than
// settings.maxPixels pixels (PNG images too) is refused with loaded->refused
// saying why, before anything is decoded (CheckPageSize).
// Headerless data when raw is given: its geometry.
// With pages (made for path), an icon's page is described from it (LoadPage).
std::int32_t LoadImageFile(const Filter& filter, const Path& path, std::int32_t page,
                           LoadedPage* loaded, const LoadSettingsHost& settings = {},
                           const RawGeometry* raw = nullptr, IconPageDescriber* pages = nullptr);

// Whether a 40-byte information header (at its first byte) stores fewer colours than its rows of
// `bits` can index: indices past them are a fault only a load finds.
bool ShortPalette(const std::uint8_t* header, std::int32_t bits);

// A page whose data ended early (DataEnd) is read with the rest blank, one whose data has faults
// with other pixels than its file describes; a caller that reads strictly refuses it instead: the
// refusal (ERR_READ, kRleDataEnds or kPixelDataEnds with the row and the height, else kDataFaults
// with the faults), or nothing for a complete and sound page.
Refusal StrictDataEndRefusal(const DataEnd& end);

// The names of DATA_FAULT_ bits, in the order of the bits, as every front end reports them:
// "past_row_end", "past_last_row", "index_past_palette".
std::vector<const char*> DataFaultNames(std::uint32_t faults);

// Where the data of the described page of path ends, for a description that tells it: the page
// is loaded (its pixels decoded, then dropped) unless the data cannot be short, as in a bitmap
// file of plain rows whose bytes reach past the last of them, or a PNG. SUCCESS with *end, or
// the load's failing answer (its refusal of a page above maxPixels included), *end then left
// complete.
// With pages (made for path), the load takes the page's description from it (LoadPage).
std::int32_t ReadPageDataEnd(const Filter& filter, const std::string& path, const PageDescription& described,
                             DataEnd* end, std::uint64_t maxPixels = LoadSettingsHost::kDefaultMaxPixels,
                             IconPageDescriber* pages = nullptr);

}  // namespace host
