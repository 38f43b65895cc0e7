#include "Pages.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <algorithm>

#include "Checks.h"
#include "Codes.h"
#include "Describe.h"
#include "IconBuild.h"
#include "IconDirectory.h"
#include "Formats.h"
#include "Load.h"
#include "RgbaSave.h"
#include "AtomicFile.h"
#include "FilterCalls.h"
#include "Path.h"
#include "Png.h"
#include "Requests.h"

namespace host {

std::int32_t ListPages(const Filter& filter, const std::string& path, std::vector<PageEntry>* pages) {
  pages->clear();
  const Path file(path);
  if (!file.Unreadable().empty()) return ERR_OPEN;
  std::vector<PageDescription> described;
  const std::int32_t r = DescribeEveryPage(filter, path, &described);
  if (r != SUCCESS) return r;
  if (described.empty() || !described.front().iconPage) return ERR_FORMAT;
  for (const PageDescription& d : described) {
    PageEntry entry;
    entry.number = d.page;
    entry.width = d.info.width;
    entry.height = d.info.height;
    entry.bitsPerPixel = d.info.bitsPerPixel;
    entry.png = d.png;
    entry.bytes = d.bytes;
    entry.hotspot = d.hotspot;
    pages->push_back(entry);
  }
  return SUCCESS;
}

Refusal PageSizeRefusal(std::int32_t width, std::int32_t height, bool png) {
  Refusal r;
  const std::int32_t side = std::max(width, height);
  if (png || side < kPngPageSize) return r;
  r.what = Refused::kBitmapPageSize;
  r.code = ERR_TOO_LARGE;
  r.actual = side;
  r.limit = kPngPageSize - 1;
  r.format = FMT_ICO;
  r.png = true;  // a page edit: its own switch stores the page as PNG data
  return r;
}

Refusal CheckEditedPage(const std::string& path, std::int32_t page, bool replace) {
  if (!replace && page == -1) return {};
  bool exists = false;
  RefusedTarget(path, &exists);
  // A file an insert makes has no pages yet: its first page is the only place there is.
  if (!exists) return replace ? CheckPageNumber(page, 0) : CheckPageNumber(page, 0, true);
  return CheckIconPage(path, page, !replace);
}

std::string NotAnIconFile(const Filter& filter, const std::string& path) {
  bool exists = false;
  if (std::string refused = RefusedTarget(path, &exists); !refused.empty() || !exists) return refused;
  // A file that is there but cannot be read is that error, never taken for a missing one.
  std::FILE* file = Path(path).Open("rb");
  if (!file) return SystemWords(errno);
  std::uint8_t head[8] = {};
  const bool read = std::fread(head, 1, sizeof head, file) == sizeof head;
  std::fclose(file);
  if (read && IsIconDirectoryHead(head, sizeof head)) return {};
  if (read && HasPngSignature(head, sizeof head)) return "is a PNG image, not an icon or cursor";
  PageInfo info;
  if (Describe(filter, path, 1, &info) == SUCCESS) return "is a bitmap, not an icon or cursor";
  return "is not an icon or cursor";
}

PageEditResult EditPageFromImage(const Filter& filter, const std::string& path,
                                 const std::string& image, const PageEdit& edit) {
  // An existing file that is not an icon is refused, never replaced by a new icon.
  if (std::string refused = NotAnIconFile(filter, path); !refused.empty())
    return PageEditResult{ERR_FORMAT, false, std::move(refused), {}, {}};
  // A page the file does not have is the caller's mistake: refused, never the nearest page edited.
  if (edit.replace || edit.page != -1)
    if (const Refusal bad = CheckEditedPage(path, edit.page, edit.replace))
      return PageEditResult{bad.code, false, {}, {}, bad};
  LoadedPage loaded;
  LoadSettingsHost settings;
  settings.maxPixels = edit.maxPixels;
  std::int32_t r = LoadImageFile(filter, image, 1, &loaded, settings);
  if (r != SUCCESS)
    return PageEditResult{r, true, {}, {}, loaded.refused};
  bool exists = false;
  RefusedTarget(path, &exists);
  bool cursor = false;
  if (exists) {
    const std::optional<IconDirectory> directory = IconDirectory::Read(path);
    cursor = directory && directory->IsCursor();
  } else {
    cursor = edit.newCursor && !edit.png;
  }
  std::int32_t depth = edit.bits;
  // A picture with transparency goes through the RGBA save's rules: the mask from the alpha
  // threshold, the quantizer given the real alpha.
  Bitmap converted;
  Bitmap* source = loaded.bitmap.get();
  if (loaded.pngPage || loaded.iconPage) {
    RgbaImage picture;
    if (r = PageToRgba(loaded, &picture); r != SUCCESS) return PageEditResult{r, true, {}, {}, {}};
    RgbaSaveOptions options;
    options.alphaThreshold = edit.alphaThreshold;
    options.ditherPercent = edit.ditherPercent;
    options.pngPage = edit.png;
    if (!depth) depth = edit.png ? DefaultSaveDepth(FMT_ICO_PNG, loaded.bitmap->Bits()) : IconPageDepth(picture, options);
    const RgbaView view{picture.pixels.data(), picture.width, picture.height, static_cast<std::size_t>(picture.width) * 4};
    if (r = BitmapFromRgba(view, edit.png ? FMT_ICO_PNG : FMT_ICO, depth, options, &converted); r != SUCCESS)
      return PageEditResult{r, true, {}, {}, {}};
    source = &converted;
  }
  if (!depth) depth = DefaultSaveDepth(edit.png ? FMT_ICO_PNG : FMT_ICO, loaded.bitmap->Bits());
  if (const Refusal refusal = PageSizeRefusal(loaded.bitmap->Width(), loaded.bitmap->Height(), edit.png))
    return PageEditResult{refusal.code, false, {}, {}, refusal};
  std::int32_t hotX = edit.hotspotX, hotY = edit.hotspotY;
  if (cursor)
    if (const Refusal refusal = CheckHotspot(hotX, hotY, loaded.bitmap->Width(), loaded.bitmap->Height()))
      return PageEditResult{refusal.code, false, {}, {}, refusal};
  if (cursor && hotX < 0 && hotY < 0 && edit.replace)
    if (const std::optional<IconDirectory> directory = IconDirectory::Read(path))
      if (const std::optional<Hotspot> kept = directory->HotspotOf(edit.page)) {
        hotX = kept->x;
        hotY = kept->y;
      }
  PageEditResult result;
  const auto apply = [&](const std::string& target, bool inPlace) {
    SaveOptions save = PageSaveOptions(target, edit.page, depth, edit.png, edit.replace ? OPT_REPLACE_PAGE : OPT_INSERT_PAGE, inPlace);
    if (!exists) {
      // A new file: saved fresh, as an icon or a cursor.
      if (cursor) save.format = FMT_CUR;
      save.optionFlags = 0;
      save.page = 1;
      save.inPlace = false;
    }
    save.ditherPercent = edit.ditherPercent;
    return SaveBitmap(filter, *source, target, save, &result.why);
  };
  if (!cursor || (hotX < 0 && hotY < 0)) {
    result.code = apply(path, edit.inPlace);
    return result;
  }
  // The edit and the hot spot reach the file together: both in one replacement of it (or, in
  // place, one after the other on the file itself).
  result.code = EditThenSetHotspot(path, edit.page, Hotspot{std::max(hotX, 0), std::max(hotY, 0)},
                                   exists ? AtomicMode::kEdit : AtomicMode::kFresh, edit.inPlace,
                                   [&](const std::string& target) { return apply(target, true); }, &result.why);
  return result;
}

}  // namespace host
