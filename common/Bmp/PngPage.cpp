// Icon and cursor pages stored as PNG data: the filter has no PNG decoder, so the page's bytes
// are read whole and the kernel's memory callback decodes them into a temporary bitmap whose
// rows are handed on as the row pipeline hands on rows read from a file.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "Codes.h"
#include "FileIo.h"
#include "Kernel.h"
#include "Layouts.h"
#include "PngPage.h"
#include "Records.h"
#include "platform/Kernel.h"

namespace bmp {
namespace {

namespace lr = rec::load_request;
namespace bm = rec::bitmap;

constexpr std::int32_t kMaxPaletteEntries = 256;

}  // namespace

std::int32_t LoadPngPage(void* request, std::int64_t file, const std::uint8_t* entry) {
  void* bitmap = rec::Get<lr::Bitmap>(request);
  void* fileInfo = rec::Get<lr::FileInfo>(request);
  const MemoryLoadCallbackFn decode = rec::Get<lr::MemoryLoadCallback>(request);
  const RowCallbackFn deliver = rec::Get<lr::RowCallback>(request);
  if (!bitmap || !fileInfo || !decode || !deliver || !entry) return ERR_BAD_PARAM;

  const lay::ByteSpan e(entry, lay::icon_entry::kSize);
  const std::uint8_t colorCount = lay::Get<lay::icon_entry::ColorCount>(e);
  const std::int32_t bitCount = lay::Get<lay::icon_entry::BitCount>(e);
  const std::uint32_t length = lay::Get<lay::icon_entry::BytesInRes>(e);
  const std::int64_t offset = lay::Get<lay::icon_entry::ImageOffset>(e);

  // A length that runs past the end of the file is refused before anything is allocated.
  const std::int64_t fileSize = SeekToEnd(file);
  if (fileSize < 0 || offset > fileSize || static_cast<std::int64_t>(length) > fileSize - offset)
    return ERR_READ;

  TrackedBlock data = BMP_ALLOC(length == 0 ? 1 : length, 1);
  if (!data) return ERR_NOMEM;
  if (!ReadAt(file, offset, data.bytes(), length)) return ERR_READ;

  // Zeroed, so that whatever the callback leaves unset (its Flags above all) reads as 0.
  std::uint8_t decoded[bm::kSize] = {};
  rec::Set<rec::file_info::Flags>(fileInfo, FILEINFO_PNG_PAGE);
  rec::Set<rec::file_info::Format>(fileInfo, FMT_PNG);
  const std::int32_t answer = decode(data.get(), decoded, static_cast<std::uint32_t>(bm::kSize),
                                     bitCount, 1, length, nullptr, fileInfo);
  rec::Set<rec::file_info::Format>(fileInfo, FMT_ICO_PNG);
  data.Reset();
  // The decoded bitmap's pixel storage, released on every exit from here on, also when a decoder
  // that had already made storage answers a failure.
  ScopeExit releaseDecoded([&decoded] {
    if (rec::Get<bm::Flags>(decoded) & BITMAP_OWNS_STORAGE) FreeBitmap(decoded);
  });
  if (answer != SUCCESS) return answer;

  // The kernel set its bitmap up from the page's description. A decode of another size (the
  // file changed between the description and the load, or PNG data whose header and rows
  // disagree), or with rows shorter than the kernel's, would have the kernel copy rows the
  // decode does not hold: refused, the kernel's bitmap untouched.
  const std::int32_t decodedBytesPerLine = rec::Get<bm::BytesPerLine>(decoded);
  if (rec::Get<bm::Width>(decoded) != rec::Get<bm::Width>(bitmap) ||
      rec::Get<bm::Height>(decoded) != rec::Get<bm::Height>(bitmap) ||
      (decodedBytesPerLine > 0 && decodedBytesPerLine < rec::Get<bm::BytesPerLine>(bitmap)))
    return ERR_FORMAT;

  rec::Set<bm::PaletteCount>(bitmap, colorCount);
  rec::Set<bm::XResolution>(bitmap, rec::Get<bm::XResolution>(decoded));
  rec::Set<bm::YResolution>(bitmap, rec::Get<bm::YResolution>(decoded));
  rec::Set<bm::ViewPerspective>(bitmap, rec::Get<bm::ViewPerspective>(decoded));
  rec::Set<bm::Order>(bitmap, rec::Get<bm::Order>(decoded));

  std::int32_t paletteCount = rec::Get<bm::PaletteCount>(decoded);
  const std::uint8_t* palette = rec::Get<bm::Palette>(decoded);
  if (rec::Get<bm::BitsPerPixel>(decoded) <= 8 && paletteCount > 0 && palette) {
    if (paletteCount > kMaxPaletteEntries) paletteCount = kMaxPaletteEntries;
    SetBitmapPalette(bitmap, palette, paletteCount);
  }

  const std::int32_t bytesPerLine = rec::Get<bm::BytesPerLine>(decoded);
  if (bytesPerLine < 1) return ERR_NOMEM;
  // The row buffer the kernel is handed holds width × 4 bytes, as for every other page, and at
  // least one decoded row; each row is fetched into it afresh, so the kernel may use all of it.
  const std::int64_t rowBytes = std::max<std::int64_t>(
      bytesPerLine, std::int64_t{4} * std::max(rec::Get<bm::Width>(decoded), 0));
  if (rowBytes > INT32_MAX) return ERR_NOMEM;
  TrackedBlock row = BMP_ALLOC(static_cast<std::uint64_t>(rowBytes), 1);
  if (!row) return ERR_NOMEM;
  // A row the decoded bitmap cannot give (its answer is not examined) is delivered as zeros,
  // never as stale heap bytes.
  MemSet(row.get(), 0, static_cast<std::uint64_t>(rowBytes));

  const std::int32_t height = rec::Get<bm::Height>(decoded);
  const std::int32_t kernelHeight = rec::Get<bm::Height>(bitmap);
  void* const userData = rec::Get<lr::UserData>(request);
  for (std::int32_t r = 0; r < height; ++r) {
    GetBitmapRow(decoded, row.get(), r, bytesPerLine);
    std::uint32_t flags = ROW_ALWAYS;
    if (r == 0) flags |= ROW_FIRST;
    // The kernel's last row is the decoded bitmap's last row (the sizes were compared above).
    if (r == height - 1 || (kernelHeight > 0 && r == kernelHeight - 1)) flags |= ROW_LAST;
    const std::int32_t result = deliver(fileInfo, bitmap, row.bytes(), flags, r, 1, userData);
    if (result != SUCCESS) return result;
  }
  return SUCCESS;
}

}  // namespace bmp
