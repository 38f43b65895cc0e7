#include "Load.h"

#include <memory>
#include <utility>

#include "Codes.h"
#include "KernelCallbacks.h"
#include "KernelFile.h"
#include "Png.h"

namespace host {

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
  std::int32_t r = ReadPngIntoBitmap(path, bitmap.get(), settings.keepPngPalette);
  if (r != SUCCESS) return r;
  loaded->bitmap = std::move(bitmap);
  loaded->pngPage = true;  // at 32 bits, its fourth byte is alpha
  return SUCCESS;
}

}  // namespace host
