/*
 * Reads icon and cursor directories in two ways: one entry on its own, or the whole table with a
 * look at the first bytes of each page's data. Both check the head first and build their entries
 * through the same helper, so an entry means the same either way. Entries beyond the file's end
 * stay in the count but are marked unread, and lookups answer null for them. The hot spot writers
 * read the directory again to validate a request before they open the file for writing.
 */
#include "IconDirectory.h"

#include <cstring>

#include "Codes.h"
#include "Path.h"
#include "Png.h"
#include "common/Bmp/Layouts.h"

namespace host {
namespace {

namespace lay = bmp::layout;

}  // namespace

bool IsIconDirectoryHead(const std::uint8_t* head, std::size_t size, bool* cursor) noexcept {
  // The reserved word and the type fill the first four bytes, so the page count need not be
  // present.
  if (size < 4) return false;
  const lay::ByteSpan bytes(head, size);
  const std::uint16_t type = lay::Get<lay::icon_dir::Type>(bytes);
  if (cursor) *cursor = type == lay::kIconTypeCursor;
  return lay::Get<lay::icon_dir::Reserved>(bytes) == lay::kMagicIcon &&
         (type == lay::kIconTypeIcon || type == lay::kIconTypeCursor);
}

namespace {

// The fields of one 16-byte entry, and the form of the data it points at.
IconDirectoryEntry EntryOf(const KernelFile& file, const std::uint8_t* bytes) {
  const lay::ByteSpan entry(bytes, lay::icon_entry::kSize);
  IconDirectoryEntry e;
  e.read = true;
  e.planes = lay::Get<lay::icon_entry::Planes>(entry);
  e.bitCount = lay::Get<lay::icon_entry::BitCount>(entry);
  e.bytes = lay::Get<lay::icon_entry::BytesInRes>(entry);
  e.offset = lay::Get<lay::icon_entry::ImageOffset>(entry);
  std::uint8_t signature[lay::kIconSignatureBytes];
  e.dataRead = file.ReadAt(e.offset, signature, sizeof signature);
  // The signature buffer is filled only by a successful read, so dataRead must be tested first.
  e.png = e.dataRead && HasPngSignature(signature, sizeof signature);
  return e;
}

}  // namespace

std::optional<IconDirectoryEntry> IconDirectory::ReadEntry(const KernelFile& file, std::int32_t page) {
  std::uint8_t head[lay::icon_dir::kSize];
  if (!file.ReadAt(0, head, sizeof head) || !IsIconDirectoryHead(head, sizeof head)) return std::nullopt;
  if (page < 1 || page > lay::Get<lay::icon_dir::Count>(lay::ByteSpan(head, sizeof head))) return std::nullopt;
  std::uint8_t bytes[lay::icon_entry::kSize];
  if (!file.ReadAt(static_cast<std::int64_t>(lay::IconEntryOffset(static_cast<std::uint32_t>(page))), bytes, sizeof bytes))
    return std::nullopt;
  IconDirectoryEntry entry = EntryOf(file, bytes);
  // The head has already passed; this second call only fetches the cursor flag.
  IsIconDirectoryHead(head, sizeof head, &entry.cursor);
  return entry;
}

std::optional<IconDirectory> IconDirectory::Read(const std::string& path) { return Read(KernelFile(path)); }

std::optional<IconDirectory> IconDirectory::Read(const KernelFile& file) {
  std::uint8_t head[lay::icon_dir::kSize];
  IconDirectory directory;
  if (!file.ReadAt(0, head, sizeof head) || !IsIconDirectoryHead(head, sizeof head, &directory.cursor_))
    return std::nullopt;
  const std::uint16_t count = lay::Get<lay::icon_dir::Count>(lay::ByteSpan(head, sizeof head));
  // At most 65535 entries of 16 bytes: read whole, then each page's first bytes for its form.
  std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * lay::icon_entry::kSize);
  directory.entries_.resize(count);
  // A count of 0 needs no read. If the file ends inside the table, the single read fails and the
  // loop reads entry by entry, keeping those that are complete.
  const bool whole = table.empty() || file.ReadAt(lay::icon_dir::kSize, table.data(), static_cast<std::uint32_t>(table.size()));
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(lay::IconEntryOffset(i + 1u));
    std::uint8_t bytes[lay::icon_entry::kSize];
    if (whole) {
      std::memcpy(bytes, table.data() + static_cast<std::size_t>(i) * lay::icon_entry::kSize, sizeof bytes);
    } else if (!file.ReadAt(at, bytes, sizeof bytes)) {
      continue;  // this entry and the ones after it lie beyond the end
    }
    directory.entries_[i] = EntryOf(file, bytes);
    directory.entries_[i].cursor = directory.cursor_;
  }
  return directory;
}

const IconDirectoryEntry* IconDirectory::Page(std::int32_t page) const noexcept {
  if (page < 1 || page > Count()) return nullptr;
  const IconDirectoryEntry& e = entries_[static_cast<std::size_t>(page - 1)];
  return e.read ? &e : nullptr;
}

std::optional<Hotspot> IconDirectory::HotspotOf(std::int32_t page) const noexcept {
  const IconDirectoryEntry* e = Page(page);
  if (!cursor_ || !e) return std::nullopt;
  return Hotspot{e->planes, e->bitCount};
}

std::int32_t WriteCursorHotspot(const std::string& path, std::int32_t page, std::int32_t x, std::int32_t y) {
  if (x < 0 || x > 65535 || y < 0 || y > 65535) return ERR_BAD_PARAM;
  {
    const std::optional<IconDirectory> directory = IconDirectory::Read(path);
    if (!directory || !directory->IsCursor()) return ERR_FORMAT;
    if (page < 1 || page > directory->Count()) return ERR_BAD_PAGE;
  }
  std::FILE* file = Path(path).Open("r+b");
  if (!file) return ERR_OPEN;
  // Pages count from 1: page 2's entry starts at 6 + 16 = 22, and its planes field 4 bytes later,
  // at 26. The bit count follows directly, so one write covers x and y.
  const long at = static_cast<long>(lay::IconEntryOffset(static_cast<std::uint32_t>(page)) + lay::icon_entry::kPlanes);
  // Low byte first: x = 300 is stored as 44, 1.
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                                 static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8)};
  bool ok = std::fseek(file, at, SEEK_SET) == 0 && std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  // The close comes first in the condition so that it runs even after a failed write; it also
  // flushes, so a full disk may show only here.
  ok = std::fclose(file) == 0 && ok;
  return ok ? SUCCESS : ERR_WRITE;
}

std::int32_t SetEditedHotspot(const std::string& path, std::int32_t page, std::int32_t x, std::int32_t y) {
  const std::optional<IconDirectory> directory = IconDirectory::Read(path);
  const std::int32_t count = directory ? directory->Count() : 0;
  // With 3 pages, -1 or 4 selects page 3. An unreadable directory gives page 0, and the call
  // answers ERR_FORMAT when its own read fails too.
  return WriteCursorHotspot(path, page >= 1 && page <= count ? page : count, x, y);
}

}  // namespace host
