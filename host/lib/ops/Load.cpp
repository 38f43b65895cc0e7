#include "Load.h"

#include <memory>
#include <utility>

#include "Codes.h"
#include "KernelCallbacks.h"
#include "Png.h"

namespace host {

std::int32_t LoadImageFile(const Filter& filter, const Path& path, std::int32_t page,
                           LoadedPage* loaded, const LoadSettingsHost& settings) {
  std::uint8_t head[33] = {};
  const bool png = path.ReadHead(head, 8) && HasPngSignature(head, 8);
  if (!png) return LoadPage(filter, path.Utf8(), page, nullptr, loaded, settings);
  PngHeader header;
  if (path.ReadHead(head, sizeof head) && ReadPngHeader(head, sizeof head, &header))
    if ((loaded->refused = CheckPageSize(header.width, header.height, settings.maxPixels))) return loaded->refused.code;
  auto bitmap = std::make_unique<Bitmap>();
  std::int32_t r = ReadPngIntoBitmap(path, bitmap.get());
  if (r != SUCCESS) return r;
  loaded->bitmap = std::move(bitmap);
  loaded->pngPage = true;  // its fourth byte is alpha
  return SUCCESS;
}

}  // namespace host
