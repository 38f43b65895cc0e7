/*
 * Lists, adds, replaces and removes the pages of icon and cursor files by building requests for
 * the kernel filter. Page numbers start at 1. Adding and replacing differ only in the option flag
 * given to SaveBitmap, while removal edits a temporary copy and commits it afterwards. Listing
 * takes sizes and depths from the filter but looks into the file's own directory to tell PNG pages
 * from the others.
 */
#include "Pages.h"

#include <cstdint>

#include "Codes.h"
#include "Convert.h"
#include "FileReplacement.h"
#include "Host.h"
#include "Path.h"
#include "Png.h"
#include "Requests.h"

namespace host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes, lowest first; the caller must make sure that o + 3 is inside the buffer. The
// top byte is widened to unsigned before the shift, as 0x80 << 24 does not fit in an int.
std::uint32_t U32(const Bytes& b, std::size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}

// The format a new page is saved in: PNG pages as FMT_ICO_PNG, others in the file's own kind.
std::int32_t PageFormat(const std::string& path, bool png) {
  if (png) return FMT_ICO_PNG;
  Bytes bytes;
  // The 16-bit type at offset 2 of the header is 2 for a cursor. A file that cannot be read or is
  // too short counts as an icon.
  return ReadWholeFile(path, &bytes) && bytes.size() >= 4 && bytes[2] == 2 && bytes[3] == 0 ? FMT_CUR : FMT_ICO;
}

}  // namespace

std::int32_t ListPages(const Filter& filter, const std::string& path, std::vector<PageEntry>* pages) {
  pages->clear();
  Bytes bytes;
  if (!ReadWholeFile(path, &bytes)) return ERR_OPEN;
  for (std::int32_t page = 1;; ++page) {
    PageInfo info;
    const std::int32_t r = Describe(filter, path, page, &info);
    if (r != SUCCESS) return r;
    if (!IsIconFormat(info.format)) return ERR_FORMAT;
    PageEntry entry{page, info.width, info.height, info.bitsPerPixel, false};
    // The directory has a 6-byte header and 16 bytes per entry, so page 1 starts at 6 and page 2
    // at 22. The data offset is the last field, 12 bytes in.
    const std::size_t at = 6 + 16 * static_cast<std::size_t>(page - 1);
    if (at + 16 <= bytes.size()) {
      // Held in 64 bits so that adding 8 to an offset near 2^32 cannot wrap past the size test.
      const std::uint64_t offset = U32(bytes, at + 12);
      entry.png = offset + 8 <= bytes.size() && HasPngSignature(bytes.data() + offset, 8);
    }
    pages->push_back(entry);
    if (page >= info.pages) return SUCCESS;
  }
}

std::int32_t AddPage(const Filter& filter, const std::string& path, Bitmap& image, std::int32_t at,
                     std::int32_t bits, bool png) {
  SaveOptions options;
  options.format = PageFormat(path, png);
  options.bitsPerPixel = bits;
  options.page = at;
  options.optionFlags = OPT_INSERT_PAGE;
  return SaveBitmap(filter, image, path, options);
}

std::int32_t ReplacePage(const Filter& filter, const std::string& path, std::int32_t page,
                         Bitmap& image, std::int32_t bits, bool png) {
  SaveOptions options;
  options.format = PageFormat(path, png);
  options.bitsPerPixel = bits;
  options.page = page;
  options.optionFlags = OPT_REPLACE_PAGE;
  return SaveBitmap(filter, image, path, options);
}

// The flag in the result tells the two failures apart: true means the source image could not be
// loaded, false that the code comes from the page edit itself. Zero bits asks for a default depth
// derived from the loaded image.
PageEditResult EditPageFromImage(const Filter& filter, const std::string& path,
                                 const std::string& image, const PageEdit& edit) {
  LoadedPage loaded;
  std::int32_t r = LoadImageFile(filter, image, 1, &loaded);
  if (r != SUCCESS) return PageEditResult{r, true};
  const std::int32_t depth =
      edit.bits ? edit.bits : DefaultSaveDepth(edit.png ? FMT_ICO_PNG : FMT_ICO, loaded.bitmap->Bits());
  r = edit.replace ? ReplacePage(filter, path, edit.page, *loaded.bitmap, depth, edit.png)
                   : AddPage(filter, path, *loaded.bitmap, edit.page, depth, edit.png);
  return PageEditResult{r, false};
}

std::int32_t RemovePage(const Filter& filter, const std::string& path, std::int32_t page) {
  FileReplacement replacement(path, FileReplacement::Start::kCopyOfTarget);
  if (!replacement.Ready()) return ERR_OPEN;
  DeleteRequest request(replacement.Temporary().Kernel(), page);
  const std::int32_t r = filter.DeletePage(request.get());
  // Returning before Commit leaves the edited copy unused when the kernel refuses the deletion.
  if (r != SUCCESS) return r;
  return replacement.Commit() ? SUCCESS : ERR_WRITE;
}

}  // namespace host
