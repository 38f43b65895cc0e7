// One file converted as a whole: loaded (a PNG file, a page of any file the filter loads, or
// headerless data) and written as a PNG by the host or as a bitmap, icon or cursor by the
// filter. `bmpf convert` and the batch share it, and the formats it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Filter.h"
#include "FilterCalls.h"
#include "Path.h"
#include "Formats.h"
#include "Load.h"
#include "Options.h"
#include "interface/Codes.h"

namespace host {

// Icons and cursors are written by BuildIcon: every page of an icon input when settings.page is
// 0, else that page. A picture with transparency written to a mask-less format is composited
// over the background.
ConversionResult ConvertFile(const Filter& filter, const std::string& input,
                             const std::string& output, const ConversionSettings& settings);

// The same over several inputs: more than one, or sizes to resample one to, make an icon or
// cursor (BuildIcon), as does an icon or cursor format.
ConversionResult ConvertFiles(const Filter& filter, const std::vector<std::string>& inputs, const std::string& output,
                              const ConversionSettings& settings, const std::vector<std::int32_t>& sizes = {});

}  // namespace host
