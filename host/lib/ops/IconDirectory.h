// What a page's description by the filter leaves out, read by the host from the file's own
// bytes, every read bounded by the file's size: an icon or cursor directory entry (the bytes the
// page takes, a cursor's hotspot), and the compression of a page named as a program shows it.
#pragma once

#include <cstdint>
#include <optional>

#include "FilterCalls.h"
#include "Path.h"

namespace host {

// The 16-byte directory entry of page (from 1) of an icon or cursor file, at 6 + 16 * (page - 1).
struct DirectoryEntry {
  std::uint16_t planes = 0;    // a cursor's hotspot x
  std::uint16_t bitCount = 0;  // a cursor's hotspot y
  std::uint32_t bytes = 0;     // the size of the page's data
  std::uint32_t offset = 0;    // where the page's data starts
};

// False when the file is shorter than the entry or cannot be read.
bool ReadDirectoryEntry(const Path& file, std::int32_t page, DirectoryEntry* entry);

// A directory of type 2: a cursor file (whatever form its pages take).
bool IsCursorFile(const Path& file);

struct Hotspot {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// The hotspot of page (from 1) of a cursor file; nullopt for any other file.
std::optional<Hotspot> CursorHotspot(const Path& file, std::int32_t page);

// The page count of an icon or cursor file, from its directory; 0 when it cannot be read.
std::int32_t DirectoryPageCount(const Path& file);

// Writes the hot spot of cursor page `page` (from 1) into its 16-byte directory entry (bytes
// 4-5 and 6-7, little-endian) of the file at path, which must be a file the caller owns (the
// temporary of a replacement): it is changed in place. ERR_BAD_PARAM for a value outside
// 0..65535, ERR_FORMAT for a file that is not a cursor, ERR_BAD_PAGE for a page it lacks.
std::int32_t WriteCursorHotspot(const Path& path, std::int32_t page, std::int32_t x, std::int32_t y);

// A cursor page's hot spot from its directory entry; false for other files and pages.
bool ReadCursorHotspot(const Path& path, std::int32_t page, std::int32_t* x, std::int32_t* y);


// "none", "rle4", "rle8", "bitfields" or "png": the form of the pixel data of the page `info`
// describes (info.page for an icon or cursor page).
const char* CompressionKind(const Path& file, const PageInfo& info);

}  // namespace host
