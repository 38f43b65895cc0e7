#include "Load.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "Codes.h"
#include "KernelCallbacks.h"
#include "IconDirectory.h"
#include "IconPages.h"
#include "KernelFile.h"
#include "PinnedFile.h"
#include "Png.h"

namespace host {
namespace {

// Whether rows of the described depth fit in `available` bytes.
bool RowsFit(const PageDescription& d, std::uint64_t available, bool iconMask) {
  if (d.info.width <= 0 || d.info.height <= 0 || d.info.bitsPerPixel <= 0) return false;
  const std::uint64_t width = static_cast<std::uint64_t>(d.info.width);
  const std::uint64_t height = static_cast<std::uint64_t>(d.info.height);
  const std::uint64_t stride = (width * static_cast<std::uint64_t>(d.info.bitsPerPixel) + 31) / 32 * 4 +
                               (iconMask ? (width + 31) / 32 * 4 : 0);
  return stride <= available / height;
}

// Whether the plain rows of the described page lie whole inside path, so that its data cannot end
// early and no load is needed to know it: a bitmap file ("BM") whose bytes reach past the last row
// from its data offset on, or an icon or cursor page whose colour rows and AND mask fit after the
// page's header, the largest palette it can name and any masks; and whether its palette holds as
// many colours as its rows can index.
bool PlainRowsComplete(const std::string& path, const PageDescription& d, const IconPageDescriber* pages) {
  if (d.png || !d.info.compression.empty()) return false;
  if (d.iconPage && pages && pages->Ready() && pages->SourcePath() == path) {
    // The describer read the directory and the file already.
    const std::uint32_t at = pages->PageOffset(d.page);
    std::uint8_t header[40] = {};
    if (!pages->ReadAt(at, header, sizeof header)) return false;
    if (ShortPalette(header, d.info.bitsPerPixel)) return false;
    auto u32 = [&](int i) {
      return header[i] | (header[i + 1] << 8) | (header[i + 2] << 16) | (std::uint64_t{header[i + 3]} << 24);
    };
    const std::uint64_t offset = std::uint64_t{at} + u32(0) + 16 + std::max<std::uint64_t>(u32(32), 256) * 4;
    const std::uint64_t size = static_cast<std::uint64_t>(pages->FileSize());
    return size >= offset && RowsFit(d, size - offset, true);
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(Path(path).Native(), ec);
  if (ec) return false;
  std::uint64_t offset = 0;
  auto u32 = [](const std::uint8_t* at) {
    return at[0] | (at[1] << 8) | (at[2] << 16) | (std::uint64_t{at[3]} << 24);
  };
  const KernelFile file(path);
  if (d.iconPage) {
    const std::optional<IconDirectoryEntry> entry = IconDirectory::ReadEntry(file, d.page);
    if (!entry || !entry->read) return false;
    // The information header's size and palette entries (a palette of any count is read).
    std::uint8_t header[40] = {};
    if (!file.ReadAt(entry->offset, header, sizeof header)) return false;
    if (ShortPalette(header, d.info.bitsPerPixel)) return false;
    offset = std::uint64_t{entry->offset} + u32(header) + 16 + std::max<std::uint64_t>(u32(header + 32), 256) * 4;
  } else {
    std::uint8_t head[14 + 40] = {};
    if (!file.ReadAt(0, head, sizeof head) || head[0] != 'B' || head[1] != 'M') return false;
    if (ShortPalette(head + 14, d.info.bitsPerPixel)) return false;
    offset = u32(head + 10);
  }
  return size >= offset && RowsFit(d, size - offset, d.iconPage);
}

}  // namespace

bool ShortPalette(const std::uint8_t* header, std::int32_t bits) {
  auto u32 = [&](int at) {
    return header[at] | (header[at + 1] << 8) | (header[at + 2] << 16) | (std::uint32_t{header[at + 3]} << 24);
  };
  return bits <= 8 && u32(0) == 40 && u32(32) != 0 && u32(32) < (1u << bits);
}

std::int32_t LoadImageFile(const Filter& filter, const Path& path, std::int32_t page,
                           LoadedPage* loaded, const LoadSettingsHost& settings, const RawGeometry* raw,
                           IconPageDescriber* pages) {
  if (raw) return LoadPage(filter, path.Utf8(), page, raw, loaded, settings);
  // The head through the kernel, as the filter reads the file; the file held and opened once for
  // every look before the filter's own load.
  const PinnedFile source(path);
  const KernelFile file(source.KernelName());
  std::uint8_t head[33] = {};
  const bool png = file.ReadAt(0, head, 8) && HasPngSignature(head, 8);
  if (!png) return LoadHeldPage(filter, source, file, page, loaded, settings, pages);
  if ((loaded->refused = CheckPageNumber(page, 1))) return loaded->refused.code;  // one page
  std::uint32_t width = 0, height = 0;
  if (file.ReadAt(0, head, sizeof head) && ReadPngSize(head, sizeof head, &width, &height))
    if ((loaded->refused = CheckPageSize(width, height, settings.maxPixels))) return loaded->refused.code;
  auto bitmap = std::make_unique<Bitmap>();
  std::int32_t r = ReadPngIntoBitmap(path, bitmap.get(), settings.keepPngPalette);
  if (r != SUCCESS) return r;
  loaded->bitmap = std::move(bitmap);
  loaded->pngPage = true;  // at 32 bits, its fourth byte is alpha
  return SUCCESS;
}

std::int32_t ReadPageDataEnd(const Filter& filter, const std::string& path, const PageDescription& described,
                             DataEnd* end, std::uint64_t maxPixels, IconPageDescriber* pages) {
  *end = DataEnd{};
  if (described.png || PlainRowsComplete(path, described, pages)) return SUCCESS;
  LoadedPage loaded;
  LoadSettingsHost settings;
  settings.maxPixels = maxPixels;
  const std::int32_t r = LoadPage(filter, path, described.page, nullptr, &loaded, settings, pages);
  if (r == SUCCESS) *end = loaded.dataEnd;
  return r;
}

std::vector<const char*> DataFaultNames(std::uint32_t faults) {
  std::vector<const char*> names;
  if (faults & DATA_FAULT_PAST_ROW_END) names.push_back("past_row_end");
  if (faults & DATA_FAULT_PAST_LAST_ROW) names.push_back("past_last_row");
  if (faults & DATA_FAULT_INDEX_PAST_PALETTE) names.push_back("index_past_palette");
  return names;
}

Refusal StrictDataEndRefusal(const DataEnd& end) {
  Refusal r;
  if (!end) return r;
  r.code = ERR_READ;
  r.limit = end.height;
  if (end.Ended()) {
    r.what = end.rle ? Refused::kRleDataEnds : Refused::kPixelDataEnds;
    r.actual = end.row;
    return r;
  }
  r.what = Refused::kDataFaults;
  r.actual = end.faultRow;
  r.faults = end.faults;
  r.indexRow = end.indexRow;
  r.colours = end.colours;
  return r;
}

}  // namespace host
