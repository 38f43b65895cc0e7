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
#include "IconCompact.h"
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

std::int32_t DeleteIconPage(const Filter& filter, const std::string& path, std::int32_t page, bool inPlace,
                            std::string* why) {
  return EditCompact(path, AtomicMode::kEdit, inPlace,
                     [&](const std::string& target) { return RemovePage(filter, target, page, true, why); }, why);
}

std::int32_t MoveIconPage(const std::string& path, std::int32_t from, std::int32_t to, std::string* why) {
  const std::optional<IconDirectory> directory = IconDirectory::Read(path);
  if (!directory) return ERR_FORMAT;
  const std::int32_t count = directory->Count();
  if (from < 1 || from > count || to < 1 || to > count) return ERR_BAD_PAGE;
  std::vector<std::int32_t> order;
  for (std::int32_t p = 1; p <= count; ++p)
    if (p != from) order.push_back(p);
  order.insert(order.begin() + (to - 1), from);
  return EditCompact(path, AtomicMode::kEdit, false, [](const std::string&) { return SUCCESS; }, why, order);
}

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
    return PageEditResult{ERR_FORMAT, false, std::move(refused), {}, {}, {}};
  // A page the file does not have is the caller's mistake: refused, never the nearest page edited.
  if (edit.replace || edit.page != -1)
    if (const Refusal bad = CheckEditedPage(path, edit.page, edit.replace))
      return PageEditResult{bad.code, false, {}, {}, bad, {}};
  LoadedPage loaded;
  LoadSettingsHost settings;
  settings.maxPixels = edit.maxPixels;
  std::int32_t r = LoadImageFile(filter, image, 1, &loaded, settings);
  if (r != SUCCESS)
    return PageEditResult{r, true, {}, {}, loaded.refused, {}};
  if (edit.strict && loaded.dataEnd) {
    const Refusal refusal = StrictDataEndRefusal(loaded.dataEnd);
    return PageEditResult{refusal.code, true, {}, {}, refusal, {}};
  }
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
  // A picture of the largest size is a PNG page in an icon unless a bitmap depth is asked.
  PageEdit asked = edit;
  if (!cursor && !edit.png && edit.bits == 0 && loaded.bitmap->Width() >= kPngPageFrom) asked.png = true;
  const PageEdit& chosen = asked;
  if (!cursor && !chosen.png && loaded.bitmap->Width() >= kPngPageFrom) {
    Refusal refusal = BitmapPageRefusal(FMT_ICO, loaded.bitmap->Width(), edit.bits);
    refusal.png = true;
    return PageEditResult{refusal.code, false, {}, {}, refusal, {}};
  }
  // A picture with transparency goes through the RGBA save's rules: the mask from the alpha
  // threshold, the quantizer given the real alpha.
  Bitmap converted;
  Bitmap* source = loaded.bitmap.get();
  if (loaded.pngPage || loaded.iconPage) {
    RgbaImage picture;
    if (r = PageToRgba(loaded, &picture); r != SUCCESS) return PageEditResult{r, true, {}, {}, {}, {}};
    RgbaSaveOptions options;
    options.alphaThreshold = edit.alphaThreshold;
    options.ditherPercent = edit.ditherPercent;
    options.pngPage = chosen.png;
    if (!depth) depth = chosen.png ? DefaultSaveDepth(FMT_ICO_PNG, loaded.bitmap->Bits()) : IconPageDepth(picture, options);
    const RgbaView view{picture.pixels.data(), picture.width, picture.height, static_cast<std::size_t>(picture.width) * 4};
    if (r = BitmapFromRgba(view, chosen.png ? FMT_ICO_PNG : FMT_ICO, depth, options, &converted); r != SUCCESS)
      return PageEditResult{r, true, {}, {}, {}, {}};
    source = &converted;
  }
  if (!depth) depth = DefaultSaveDepth(chosen.png ? FMT_ICO_PNG : FMT_ICO, loaded.bitmap->Bits());
  std::int32_t hotX = edit.hotspotX, hotY = edit.hotspotY;
  if (cursor)
    if (const Refusal refusal = CheckHotspot(hotX, hotY, loaded.bitmap->Width(), loaded.bitmap->Height()))
      return PageEditResult{refusal.code, false, {}, {}, refusal, {}};
  if (cursor && hotX < 0 && hotY < 0 && edit.replace)
    if (const std::optional<IconDirectory> directory = IconDirectory::Read(path))
      if (const std::optional<Hotspot> kept = directory->HotspotOf(edit.page)) {
        hotX = kept->x;
        hotY = kept->y;
      }
  PageEditResult result;
  result.imageDataEnd = loaded.dataEnd;
  const auto apply = [&](const std::string& target, bool inPlace) {
    SaveOptions save = PageSaveOptions(target, edit.page, depth, chosen.png, edit.replace ? OPT_REPLACE_PAGE : OPT_INSERT_PAGE, inPlace);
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
  // The edit goes to a copy of the file, put in place compact (in place: the file itself, as the
  // filter edits it).
  if (!cursor || (hotX < 0 && hotY < 0)) {
    result.code = EditCompact(path, exists ? AtomicMode::kEdit : AtomicMode::kFresh, edit.inPlace,
                              [&](const std::string& target) { return apply(target, true); }, &result.why);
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
