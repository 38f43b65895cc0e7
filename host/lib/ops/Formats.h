// The formats a conversion writes, from one table: their names, codes and extensions, and the
// depth a save takes when none is asked for.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

}  // namespace host
