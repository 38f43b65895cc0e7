// The directory of an icon or cursor file (the ICONDIR and ICONDIRENTRY fields of the filter's
// Layouts.h), read once through the kernel's file calls: what a page's description by the filter
// leaves out (the page's form, the bytes it takes, a cursor's hot spot). Every other reader of the
// directory in the host goes through this one; WriteCursorHotspot is its one writer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KernelFile.h"

namespace host {

struct Hotspot {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

struct IconDirectoryEntry {
  std::uint16_t planes = 0;    // a cursor's hot spot x
  std::uint16_t bitCount = 0;  // a cursor's hot spot y
  std::uint32_t bytes = 0;     // the size of the page's data
  std::uint32_t offset = 0;    // where the page's data starts
  bool png = false;            // the data starts with the PNG signature
  bool read = false;           // the entry lies inside the file
  bool dataRead = false;       // so do the first bytes of the page's data
  bool cursor = false;         // the entry of a cursor's directory (planes and bit count: hot spot)
};

class IconDirectory {
 public:
  // The directory of the file at path (UTF-8), or of an open file; nullopt when the file does
  // not start with an icon (type 1) or cursor (type 2) directory or cannot be read.
  static std::optional<IconDirectory> Read(const std::string& path);
  static std::optional<IconDirectory> Read(const KernelFile& file);

  // One page's entry alone (its form read as well), without the rest of the directory.
  static std::optional<IconDirectoryEntry> ReadEntry(const KernelFile& file, std::int32_t page);

  bool IsCursor() const noexcept { return cursor_; }
  // The page count the directory gives.
  std::int32_t Count() const noexcept { return static_cast<std::int32_t>(entries_.size()); }
  // Page `page` (from 1); null outside 1..Count() or when its entry lies beyond the file's end.
  const IconDirectoryEntry* Page(std::int32_t page) const noexcept;
  // A cursor page's hot spot; nullopt for icons and pages the file lacks.
  std::optional<Hotspot> HotspotOf(std::int32_t page) const noexcept;

 private:
  bool cursor_ = false;
  std::vector<IconDirectoryEntry> entries_;
};

// Whether the first bytes of a file are an icon or cursor directory's (types 1 and 2); *cursor
// says which.
bool IsIconDirectoryHead(const std::uint8_t* head, std::size_t size, bool* cursor = nullptr) noexcept;

// Writes the hot spot of cursor page `page` (from 1) into its directory entry in the file at
// path (UTF-8), which must be a file the caller owns (the temporary of a replacement): it is
// changed in place. SUCCESS, ERR_BAD_PARAM for a value outside 0..65535, ERR_FORMAT for a file
// that is not a cursor, ERR_BAD_PAGE for a page it lacks, ERR_OPEN or ERR_WRITE.
std::int32_t WriteCursorHotspot(const std::string& path, std::int32_t page, std::int32_t x, std::int32_t y);

// After an edit that put a page at `page` (outside the file's pages: appended, so the last),
// writes that page's hot spot as WriteCursorHotspot does.
std::int32_t SetEditedHotspot(const std::string& path, std::int32_t page, std::int32_t x, std::int32_t y);

}  // namespace host
