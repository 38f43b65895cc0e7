// Icon and cursor files edited in place: a page inserted, appended or replaced (the body of the
// save driver's page edits) and a page deleted (the body of fltDeletePage).
//
// Order of writes. The new image always goes at the end of the file first, whole; only then is
// the directory changed: an insert opens the entry's 16-byte slot with MoveFileRange (which
// carries the new image along, 16 bytes further on) and writes the directory (count, every
// entry's offset, the new entry) in one piece; a replace writes the one entry. A deletion closes
// the entry's slot and then writes the shorter directory in one piece. The bytes that result are
// those of moving first and writing the entries one by one, but at no step does an entry point
// at an image that is not all there. When a write fails, what was done is undone as far as the
// kernel lets it: the directory goes back as it was read, moved bytes go back, and the file is
// cut back to its old length.
#include "IconEdit.h"

#include <cstdint>
#include <limits>

#include "Codes.h"
#include "Drivers.h"
#include "FileIo.h"
#include "Headers.h"
#include "Kernel.h"
#include "Layouts.h"
#include "MoveRange.h"
#include "PageWriter.h"
#include "PngWrite.h"
#include "Records.h"

namespace bmp {
namespace {

namespace sr = rec::save_request;
namespace bm = rec::bitmap;
namespace fo = rec::file_options;

constexpr std::uint32_t kDirBytes = lay::icon_dir::kSize;
constexpr std::uint32_t kEntryBytes = lay::icon_entry::kSize;
constexpr std::uint32_t kMaxPages = std::numeric_limits<std::uint16_t>::max();
constexpr std::int64_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// The directory as read: the 6-byte header and the whole entry table, in a block with room for
// one more entry.
struct Directory {
  TrackedBlock bytes;
  std::uint32_t count = 0;
  bool cursor = false;
  std::int64_t fileSize = 0;
  std::uint64_t Size() const { return kDirBytes + std::uint64_t{kEntryBytes} * count; }
  lay::MutableByteSpan Span() const { return {bytes.bytes(), static_cast<std::size_t>(Size() + kEntryBytes)}; }
};

// Reads and checks the directory before anything is edited: a full header (`shortCode` when the
// file holds fewer than 6 bytes), idReserved 0, idType 1 or 2 and a table that fits in the file
// (ERR_FORMAT otherwise). A seek or a read that the kernel refuses is that failure, ERR_SEEK or
// ERR_READ: the file is there, and only a file that is not must be taken for no file.
std::int32_t ReadDirectory(std::int64_t file, std::int32_t shortCode, Directory* dir) {
  std::uint8_t header[kDirBytes] = {};
  if (!SeekTo(file, 0)) return ERR_SEEK;
  const std::int32_t got = FileRead(file, header, kDirBytes);
  if (got < 0) return ERR_READ;
  if (got != static_cast<std::int32_t>(kDirBytes)) return shortCode;
  const lay::ByteSpan h(header, kDirBytes);
  const std::uint16_t type = lay::Get<lay::icon_dir::Type>(h);
  if (lay::Get<lay::icon_dir::Reserved>(h) != 0 ||
      (type != lay::kIconTypeIcon && type != lay::kIconTypeCursor))
    return ERR_FORMAT;
  dir->count = lay::Get<lay::icon_dir::Count>(h);
  dir->cursor = type == lay::kIconTypeCursor;
  dir->fileSize = SeekToEnd(file);
  if (dir->fileSize < 0) return ERR_SEEK;
  if (dir->Size() > static_cast<std::uint64_t>(dir->fileSize)) return ERR_FORMAT;
  if (dir->fileSize > kMaxOffset) return ERR_TOO_LARGE;  // offsets are 32-bit
  dir->bytes = BMP_ALLOC(dir->Size() + kEntryBytes, 1);
  if (!dir->bytes) return ERR_NOMEM;
  const std::uint32_t size = static_cast<std::uint32_t>(dir->Size());
  if (!SeekTo(file, 0)) return ERR_SEEK;
  if (!ReadExact(file, dir->bytes.bytes(), size)) return ERR_READ;
  return SUCCESS;
}

std::uint32_t EntryOffset(std::uint32_t page) {
  return static_cast<std::uint32_t>(lay::IconEntryOffset(page));
}

// Adds `delta` to an entry's dwImageOffset, in 32 bits as the field holds it.
void ShiftImageOffset(std::uint8_t* entry, std::int32_t delta) {
  const lay::MutableByteSpan e(entry, kEntryBytes);
  const std::uint32_t offset = lay::Get<lay::icon_entry::ImageOffset>(e);
  lay::Set<lay::icon_entry::ImageOffset>(e, offset + static_cast<std::uint32_t>(delta));
}

// A page in the bitmap form of icons, written at `at` (the end of the file) by the same writer
// as a fresh icon's image. On SUCCESS `entry` holds its directory entry.
std::int32_t AppendBitmapPage(void* req, std::int64_t file, bool cursorFile, std::uint32_t at,
                              std::uint8_t* entry) {
  HeaderPlan plan = PageWriter::Plan(req, HDR_ICO);
  if (cursorFile) plan.entryCarriesDepth = false;  // its entry's two words are the hot spot
  // The image and the entry the insert adds must stay below 4 GiB, where offsets reach.
  if (!PageWriter::Fits(plan) || plan.bytesInRes > static_cast<std::uint64_t>(kMaxOffset - kEntryBytes - at))
    return ERR_TOO_LARGE;
  PageWriter page(req, plan);
  if (const std::int32_t prepared = page.Prepare(); prepared != SUCCESS) return prepared;
  return page.AppendIconPage(file, at, entry);
}

// Puts the new entry into the directory once its image is in the file at `imageAt`, the old end.
std::int32_t CommitEntry(std::int64_t file, const Directory& dir, const PagePlan& plan,
                         std::uint8_t* entry) {
  const std::int64_t oldEnd = dir.fileSize;
  const std::uint32_t slot = EntryOffset(plan.page);
  const std::uint8_t* const old = dir.bytes.bytes();
  if (plan.mode == PageEdit::kReplace) {
    if (WriteAt(file, slot, entry, kEntryBytes)) return SUCCESS;
    WriteAt(file, slot, old + slot, kEntryBytes);
    CutAt(file, oldEnd);
    return ERR_WRITE;
  }

  // The directory with the slot opened: every old entry's image 16 bytes further on, the new
  // image too, since it moves with everything behind the slot.
  const std::uint64_t newSize = dir.Size() + kEntryBytes;
  TrackedBlock updated = BMP_ALLOC(newSize, 1);
  if (!updated) {
    CutAt(file, oldEnd);
    return ERR_NOMEM;
  }
  std::uint8_t* const out = updated.bytes();
  MemCopy(out, old, slot);
  MemCopy(out + slot, entry, kEntryBytes);
  MemCopy(out + slot + kEntryBytes, old + slot, dir.Size() - slot);
  lay::Set<lay::icon_dir::Count>(lay::MutableByteSpan(out, newSize),
                                  static_cast<std::uint16_t>(dir.count + 1));
  for (std::uint32_t p = 1; p <= dir.count + 1; ++p) ShiftImageOffset(out + EntryOffset(p), kEntryBytes);

  if (!MoveFileRange(file, slot, slot + kEntryBytes)) {
    CutAt(file, oldEnd);
    return ERR_WRITE;
  }
  if (WriteAt(file, 0, out, newSize)) return SUCCESS;
  MoveFileRange(file, slot + kEntryBytes, slot);
  WriteAt(file, 0, old, dir.Size());
  CutAt(file, oldEnd);
  return ERR_WRITE;
}

}  // namespace

PagePlan ChoosePage(std::uint32_t saveFlags, std::uint32_t optionFlags, std::int32_t page,
                    std::uint32_t count) {
  PagePlan plan;
  std::int32_t asked = page;
  if ((saveFlags & SAVE_INSERT_PAGE) != 0 || (optionFlags & OPT_INSERT_PAGE) != 0) {
    plan.mode = PageEdit::kInsert;
  } else if ((optionFlags & OPT_REPLACE_PAGE) != 0 || page <= 1) {
    plan.mode = PageEdit::kReplace;
  } else {
    plan.mode = PageEdit::kInsert;
    asked = -1;
  }
  const bool insert = plan.mode == PageEdit::kInsert;
  if (asked == 0 || asked < -1) {
    plan.page = 1;
  } else if (asked == -1 || static_cast<std::uint32_t>(asked) > count) {
    plan.page = insert ? count + 1 : count;
  } else {
    plan.page = static_cast<std::uint32_t>(asked);
  }
  return plan;
}

std::int32_t UpdateIconFile(void* req, bool* noIconToEdit) {
  *noIconToEdit = false;
  const char16_t* const name = rec::Get<sr::FileName>(req);
  void* const options = rec::Get<sr::Options>(req);
  if (!name || !options || !rec::Get<sr::Bitmap>(req)) return ERR_BAD_PARAM;
  const auto noIcon = [noIconToEdit] {
    *noIconToEdit = true;
    return ERR_CREATE;
  };

  OpenFile file{FileOpen(name, ZC_OPEN_READ_WRITE, ZC_PERM_READ)};
  if (!file) return noIcon();
  Directory dir;
  constexpr std::int32_t kShort = ERR_CREATE;
  if (const std::int32_t r = ReadDirectory(file.get(), kShort, &dir); r != SUCCESS)
    return r == kShort ? noIcon() : r;

  const PagePlan plan = ChoosePage(rec::Get<sr::Flags>(req), rec::Get<fo::Flags>(options),
                                   rec::Get<fo::Page>(options), dir.count);
  if (plan.mode == PageEdit::kInsert && dir.count >= kMaxPages) return ERR_TOO_LARGE;
  if (plan.mode == PageEdit::kReplace && dir.count == 0) return noIcon();  // nothing to replace
  // Room for the new entry's move: the file stays below 4 GiB.
  if (dir.fileSize > kMaxOffset - kEntryBytes) return ERR_TOO_LARGE;

  const std::uint32_t at = static_cast<std::uint32_t>(dir.fileSize);
  std::uint8_t entry[kEntryBytes] = {};
  const std::int32_t appended = rec::Get<sr::Format>(req) == FMT_ICO_PNG
                                    ? AppendPngEntry(req, file.get(), at, entry)
                                    : AppendBitmapPage(req, file.get(), dir.cursor, at, entry);
  if (appended != SUCCESS) {
    if (SeekToEnd(file.get()) != dir.fileSize) CutAt(file.get(), dir.fileSize);
    return appended;
  }
  return CommitEntry(file.get(), dir, plan, entry);
}

std::int32_t DeletePage(void* req) {
  const std::int32_t page = rec::Get<rec::delete_request::Page>(req);
  OpenFile file{FileOpen(rec::Get<rec::delete_request::FileName>(req), ZC_OPEN_READ_WRITE, ZC_PERM_READ)};
  if (!file) return ERR_CREATE;
  Directory dir;
  if (const std::int32_t r = ReadDirectory(file.get(), ERR_BAD_PAGE, &dir); r != SUCCESS) return r;
  if (page == 1 && dir.count == 1) return ERR_ONLY_PAGE;  // a file never loses its last page
  if (page < 1 || static_cast<std::uint32_t>(page) > dir.count) return ERR_BAD_PAGE;

  // The directory without the entry: every remaining image 16 bytes nearer the start.
  const std::uint32_t slot = EntryOffset(static_cast<std::uint32_t>(page));
  const std::uint64_t newSize = dir.Size() - kEntryBytes;
  TrackedBlock updated = BMP_ALLOC(newSize, 1);
  if (!updated) return ERR_NOMEM;
  std::uint8_t* const out = updated.bytes();
  const std::uint8_t* const old = dir.bytes.bytes();
  MemCopy(out, old, slot);
  MemCopy(out + slot, old + slot + kEntryBytes, dir.Size() - slot - kEntryBytes);
  lay::Set<lay::icon_dir::Count>(lay::MutableByteSpan(out, newSize),
                                  static_cast<std::uint16_t>(dir.count - 1));
  for (std::uint32_t p = 1; p < dir.count; ++p) ShiftImageOffset(out + EntryOffset(p), -static_cast<std::int32_t>(kEntryBytes));

  if (!MoveFileRange(file.get(), slot + kEntryBytes, slot)) return ERR_WRITE;
  if (WriteAt(file.get(), 0, out, newSize)) return SUCCESS;
  MoveFileRange(file.get(), slot, slot + kEntryBytes);
  WriteAt(file.get(), 0, old, dir.Size());
  return ERR_WRITE;
}

}  // namespace bmp
