/*
 * Reorders the directory of an icon or cursor file by rotating its entries in memory and writing
 * the table back over itself. MovePage picks the file to edit: the original, or a temporary copy
 * that is committed only after both the edit and its close have succeeded. MoveIn opens and closes
 * that file, and MoveEntry checks the header and the page numbers before it writes anything.
 */
#include "PageMove.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "AtomicFile.h"
#include "Codes.h"
#include "Path.h"

namespace host {
namespace {

constexpr long kHeaderBytes = 6;
constexpr long kEntryBytes = 16;

// Rotates the entry of page `from` to position `to` in the directory of the open file.
std::int32_t MoveEntry(std::FILE* file, std::int32_t from, std::int32_t to) {
  std::uint8_t header[kHeaderBytes];
  if (std::fseek(file, 0, SEEK_END) != 0) return ERR_READ;
  const long size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) return ERR_READ;
  if (size < kHeaderBytes || std::fread(header, 1, sizeof header, file) != sizeof header) return ERR_FORMAT;
  const int reserved = header[0] | (header[1] << 8), type = header[2] | (header[3] << 8);
  const std::int32_t count = header[4] | (header[5] << 8);
  if (reserved != 0 || (type != 1 && type != 2)) return ERR_FORMAT;
  // Only whole entries count: with 2 pages a size of 38 passes, (38 - 6) / 16 = 2, while 37 gives
  // 1 and is refused.
  if ((size - kHeaderBytes) / kEntryBytes < count) return ERR_FORMAT;  // the table runs past the end
  if (from < 1 || from > count || to < 1 || to > count) return ERR_BAD_PAGE;
  if (from == to) return SUCCESS;
  std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * kEntryBytes);
  if (std::fread(table.data(), 1, table.size(), file) != table.size()) return ERR_READ;
  // For page count + 1 this is table.end(), which the rotations below need as their end when the
  // last page takes part.
  const auto entry = [&](std::int32_t page) { return table.begin() + (page - 1) * kEntryBytes; };
  // With pages A B C D, moving 1 to 3 gives B C A D, and moving 3 to 1 gives C A B D.
  if (from < to)
    std::rotate(entry(from), entry(from + 1), entry(to + 1));
  else
    std::rotate(entry(to), entry(from), entry(from + 1));
  // The seek returns to the table's start, and C requires one between reading and writing the same
  // stream.
  if (std::fseek(file, kHeaderBytes, SEEK_SET) != 0 || std::fwrite(table.data(), 1, table.size(), file) != table.size())
    return ERR_WRITE;
  return SUCCESS;
}

std::int32_t MoveIn(const Path& file, std::int32_t from, std::int32_t to, std::string* why) {
  std::FILE* f = file.Open("r+b");
  if (!f) {
    *why = SystemWords(errno);
    return ERR_OPEN;
  }
  std::int32_t r = MoveEntry(f, from, to);
  // Buffered bytes may reach the file only here, so a failed close is a failed write; an earlier
  // error keeps its own code.
  if (std::fclose(f) != 0 && r == SUCCESS) {
    *why = SystemWords(errno);
    r = ERR_WRITE;
  }
  return r;
}

}  // namespace

std::int32_t MovePage(const std::string& path, std::int32_t from, std::int32_t to, bool inPlace,
                      std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  why->clear();
  if (inPlace) return MoveIn(Path(path), from, to, why);
  std::optional<AtomicFile> copy = AtomicFile::Create(Path(path), AtomicMode::kEdit, why);
  if (!copy) return ERR_OPEN;
  const std::int32_t r = MoveIn(Path(copy->TempPath()), from, to, why);
  if (r != SUCCESS) return r;  // the copy goes with `copy`; the file is as it was
  return copy->Commit(why) ? SUCCESS : ERR_WRITE;
}

}  // namespace host
