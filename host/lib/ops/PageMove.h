// Moving a page of an icon or cursor file to another place in its directory. Only the 16-byte
// directory entries change places: every page's data stays where it is (entries hold absolute
// offsets), so the bytes behind the directory, the file's size and every page's form are kept.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// Moves page `from` to position `to` (both from 1; the pages between shift by one). The edit is
// made on a copy that replaces the file when complete (inPlace: on the file itself). SUCCESS;
// ERR_FORMAT for a file without an icon or cursor directory (reserved 0, type 1 or 2, a table
// the file holds); ERR_BAD_PAGE for a page outside 1..count; ERR_OPEN, ERR_READ or ERR_WRITE
// for the file, with *why (when given) the system's reason.
std::int32_t MovePage(const std::string& path, std::int32_t from, std::int32_t to, bool inPlace = false,
                      std::string* why = nullptr);

}  // namespace host
