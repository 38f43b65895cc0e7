/*
 * Rebuilds an icon or cursor file so that its pages' data follow the directory without gaps, and
 * wraps a page edit in that rebuild. EditCompact lets the edit change a temporary copy, reads the
 * result back whole, passes it through CompactIcon in memory and commits the copy last, so a
 * failing step returns before the target is replaced. CompactIcon checks the directory, the order
 * and every data range before it touches its output.
 */
#include "IconCompact.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "Codes.h"
#include "IconDirectory.h"
#include "Path.h"
#include "common/Bmp/Layouts.h"

namespace host {
namespace {

namespace lay = bmp::layout;

// Writes bytes as the whole of the file at path (the replacement's own), cut to their length.
std::int32_t WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* stream = Path(path).Open("wb");
  if (!stream) return ERR_WRITE;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  // The close comes first in the condition so that it runs even after a short write; it also
  // flushes buffered bytes, so its failure counts as a failed write.
  ok = std::fclose(stream) == 0 && ok;
  return ok ? SUCCESS : ERR_WRITE;
}

}  // namespace

std::int32_t CompactIcon(const std::vector<std::uint8_t>& in, const std::vector<std::int32_t>& order,
                         std::vector<std::uint8_t>* out) {
  const lay::ByteSpan file(in.data(), in.size());
  if (in.size() < lay::icon_dir::kSize || !IsIconDirectoryHead(in.data(), in.size())) return ERR_FORMAT;
  const std::uint32_t count = lay::Get<lay::icon_dir::Count>(file);
  // The offset one entry past the last is where the directory ends and the first page's data will
  // go.
  const std::uint64_t directoryEnd = lay::IconEntryOffset(count + 1);
  if (count == 0 || directoryEnd > in.size()) return ERR_FORMAT;
  std::vector<std::int32_t> pages = order;
  if (pages.empty())
    for (std::uint32_t p = 1; p <= count; ++p) pages.push_back(static_cast<std::int32_t>(p));
  // The order must name every page once.
  std::vector<bool> named(count + 1, false);
  if (pages.size() != count) return ERR_BAD_PAGE;
  for (const std::int32_t p : pages) {
    // The range test must precede the lookup in named. With the length equal to count, no repeats
    // means no page is missing: for three pages, {1, 1, 3} fails at the second 1.
    if (p < 1 || static_cast<std::uint32_t>(p) > count || named[static_cast<std::size_t>(p)]) return ERR_BAD_PAGE;
    named[static_cast<std::size_t>(p)] = true;
  }
  // Every page's data inside the file, and the whole new file within 32-bit offsets.
  std::uint64_t size = directoryEnd;
  for (std::uint32_t p = 1; p <= count; ++p) {
    const lay::ByteSpan entry = file.subspan(static_cast<std::size_t>(lay::IconEntryOffset(p)), lay::icon_entry::kSize);
    const std::uint64_t at = lay::Get<lay::icon_entry::ImageOffset>(entry);
    const std::uint64_t bytes = lay::Get<lay::icon_entry::BytesInRes>(entry);
    // Testing the offset first keeps the subtraction from wrapping below zero.
    if (at > in.size() || bytes > in.size() - at) return ERR_FORMAT;
    size += bytes;
  }
  // Entries that share data are each counted and copied in full, so the result can be larger than
  // the input.
  if (size > UINT32_MAX) return ERR_FORMAT;
  out->assign(static_cast<std::size_t>(size), 0);
  const lay::MutableByteSpan made(out->data(), out->size());
  std::copy_n(in.begin(), lay::icon_dir::kSize, out->begin());
  std::uint64_t next = directoryEnd;
  // With pages of 100 and 50 bytes, order {2, 1} and a directory ending at 38, page 2's data goes
  // to 38 and page 1's to 88.
  for (std::uint32_t k = 0; k < count; ++k) {
    const std::size_t from = static_cast<std::size_t>(lay::IconEntryOffset(static_cast<std::uint32_t>(pages[k])));
    const std::size_t to = static_cast<std::size_t>(lay::IconEntryOffset(k + 1));
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(from), lay::icon_entry::kSize,
                out->begin() + static_cast<std::ptrdiff_t>(to));
    const lay::ByteSpan entry = file.subspan(from, lay::icon_entry::kSize);
    const std::size_t at = lay::Get<lay::icon_entry::ImageOffset>(entry);
    const std::size_t bytes = lay::Get<lay::icon_entry::BytesInRes>(entry);
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), bytes, out->begin() + static_cast<std::ptrdiff_t>(next));
    lay::Set<lay::icon_entry::ImageOffset>(made.subspan(to, lay::icon_entry::kSize), static_cast<std::uint32_t>(next));
    next += bytes;
  }
  return SUCCESS;
}

std::int32_t EditCompact(const std::string& path, AtomicMode mode, bool inPlace,
                         const std::function<std::int32_t(const std::string&)>& edit, std::string* why,
                         const std::vector<std::int32_t>& order) {
  if (inPlace) return edit(path);
  std::optional<AtomicFile> file = AtomicFile::Create(Path(path), mode, why, true);
  if (!file) return ERR_CREATE;
  const std::string target = Path(file->TempPath()).Utf8();
  std::int32_t r = edit(target);
  if (r != SUCCESS) return r;
  std::vector<std::uint8_t> bytes, compact;
  if (!ReadWholeFile(Path(target), &bytes, UINT32_MAX)) return ERR_READ;
  if (r = CompactIcon(bytes, order, &compact); r != SUCCESS) return r;
  // A copy that is already compact and in order is committed without being rewritten.
  if (compact != bytes)
    if (r = WriteWhole(target, compact); r != SUCCESS) return r;
  return file->Commit(why) ? SUCCESS : ERR_CREATE;
}

}  // namespace host
