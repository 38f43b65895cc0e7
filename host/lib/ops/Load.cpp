#include "Load.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "Codes.h"
#include "KernelCallbacks.h"
#include "KernelFile.h"
#include "Png.h"

namespace host {
namespace {

// A bitmap file ("BM") of plain rows whose bytes hold every row of the page from its data
// offset on: its data cannot end early, so no load is needed to know it.
bool PlainRowsComplete(const std::string& path, const PageDescription& d) {
  if (d.iconPage || d.png || !d.info.compression.empty()) return false;
  std::uint8_t head[14] = {};
  const KernelFile file(path);
  if (!file.ReadAt(0, head, sizeof head) || head[0] != 'B' || head[1] != 'M') return false;
  const std::uint64_t offset = head[10] | (head[11] << 8) | (head[12] << 16) | (std::uint64_t{head[13]} << 24);
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(Path(path).Native(), ec);
  if (ec || d.info.width <= 0 || d.info.height <= 0 || d.info.bitsPerPixel <= 0 || size < offset) return false;
  const std::uint64_t stride =
      (static_cast<std::uint64_t>(d.info.width) * static_cast<std::uint64_t>(d.info.bitsPerPixel) + 31) / 32 * 4;
  return stride <= (size - offset) / static_cast<std::uint64_t>(d.info.height);
}

}  // namespace

std::int32_t LoadImageFile(const Filter& filter, const Path& path, std::int32_t page,
                           LoadedPage* loaded, const LoadSettingsHost& settings, const RawGeometry* raw) {
  if (raw) return LoadPage(filter, path.Utf8(), page, raw, loaded, settings);
  // The head through the kernel, as the filter reads the file.
  std::uint8_t head[33] = {};
  const KernelFile file(path.Kernel());
  const bool png = file.ReadAt(0, head, 8) && HasPngSignature(head, 8);
  if (!png) return LoadPage(filter, path.Utf8(), page, nullptr, loaded, settings);
  std::uint32_t width = 0, height = 0;
  if (file.ReadAt(0, head, sizeof head) && ReadPngSize(head, sizeof head, &width, &height))
    if ((loaded->refused = CheckPageSize(width, height, settings.maxPixels))) return loaded->refused.code;
  auto bitmap = std::make_unique<Bitmap>();
  std::int32_t r = ReadPngIntoBitmap(path, bitmap.get());
  if (r != SUCCESS) return r;
  loaded->bitmap = std::move(bitmap);
  loaded->pngPage = true;  // its fourth byte is alpha
  return SUCCESS;
}

std::int32_t ReadPageDataEnd(const Filter& filter, const std::string& path, const PageDescription& described,
                             DataEnd* end, std::uint64_t maxPixels) {
  *end = DataEnd{};
  if (described.png || PlainRowsComplete(path, described)) return SUCCESS;
  LoadedPage loaded;
  LoadSettingsHost settings;
  settings.maxPixels = maxPixels;
  const std::int32_t r = LoadPage(filter, path, described.page, nullptr, &loaded, settings);
  if (r == SUCCESS) *end = loaded.dataEnd;
  return r;
}

Refusal StrictDataEndRefusal(const DataEnd& end) {
  Refusal r;
  if (!end) return r;
  r.what = end.rle ? Refused::kRleDataEnds : Refused::kPixelDataEnds;
  r.code = ERR_READ;
  r.actual = end.row;
  r.limit = end.height;
  return r;
}

}  // namespace host
