// A source picture loaded whole: a PNG file, or a page of any file the filter loads.
#pragma once

#include <cstdint>

#include "Filter.h"
#include "FilterCalls.h"
#include "Path.h"

namespace host {

// Loads path as a source image: a PNG file read with libpng (its alpha kept), or page `page`
// of any file the filter loads. SUCCESS or the first failing code; a page of more than
// settings.maxPixels pixels (PNG images too) is refused with loaded->refused
// saying why, before anything is decoded (CheckPageSize).
// Headerless data when raw is given: its geometry.
std::int32_t LoadImageFile(const Filter& filter, const Path& path, std::int32_t page,
                           LoadedPage* loaded, const LoadSettingsHost& settings = {},
                           const RawGeometry* raw = nullptr);

}  // namespace host
