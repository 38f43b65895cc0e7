#include "IconBuild.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "AtomicFile.h"
#include "Checks.h"
#include "Codes.h"
#include "Colours.h"
#include "FilterCalls.h"

namespace host {
namespace {

// The page's options: the shared ones with its own hot spot and form.
RgbaSaveOptions PageOptions(const RgbaSaveOptions& shared, const IconPage& page, std::int32_t format) {
  RgbaSaveOptions options = shared;
  options.pngPage = page.png || format == FMT_ICO_PNG;
  options.hotspotX = format == FMT_CUR ? page.hotspotX : -1;
  options.hotspotY = format == FMT_CUR ? page.hotspotY : -1;
  return options;
}

std::int32_t PageDepth(const IconPage& page, const RgbaSaveOptions& options) {
  // PNG data: 32 bits where the picture has transparency, else 24 unless 32 was asked.
  if (options.pngPage) return page.bits == 32 || HasTransparency(page.image) ? 32 : 24;
  return page.bits ? page.bits : IconPageDepth(page.image, options);
}

// A hot spot measured on a picture `from` pixels across, moved onto one `to` across.
std::int32_t ScaleHotspot(std::int32_t value, std::int32_t from, std::int32_t to) {
  if (value < 0 || from <= 0) return value;
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{value} * to / from, to - 1));
}

// The pages an input gives: each page of an icon or cursor (or only `page`), else its picture;
// pages whose data ended early are refused when settings.strict, else noted in *dataEnds.
ConversionResult CollectPages(const Filter& filter, const std::string& input, const IconBuildSettings& settings,
                              std::vector<IconPage>* pages, std::vector<DataEndWarning>* dataEnds) {
  LoadSettingsHost load;
  load.maxPixels = settings.maxPixels;
  const std::int32_t first = settings.page ? settings.page : 1;
  // Every page of an icon or cursor when none is asked for: as many as the first page's
  // description says the file has.
  std::int32_t last = first;
  for (std::int32_t p = first; p <= last; ++p) {
    LoadedPage loaded;
    std::int32_t r = LoadImageFile(filter, Path(input), p, &loaded, load, settings.raw);
    if (loaded.refused) return RefusedConversion(input, loaded.refused);
    if (r == SUCCESS && loaded.dataEnd) {
      if (settings.strict) return RefusedConversion(input, StrictDataEndRefusal(loaded.dataEnd));
      dataEnds->push_back(DataEndWarning{input, p, loaded.iconPage, loaded.dataEnd});
    }
    IconPage page;
    if (r == SUCCESS) r = PageToRgba(loaded, &page.image);
    if (r != SUCCESS) return FailedConversion(r, input);
    if (p == 1 && settings.page == 0 && loaded.iconPage) last = loaded.info.pages;
    // A page of an icon keeps its form; a picture's form is chosen when it is written.
    if (loaded.iconPage) {
      page.bits = loaded.pngPage ? 32 : loaded.info.bitsPerPixel;
      page.png = loaded.pngPage;
      page.carried = true;
      if (loaded.hotspot) {
        page.hotspotX = loaded.hotspot->x;
        page.hotspotY = loaded.hotspot->y;
      }
    } else if (!loaded.pngPage && loaded.info.bitsPerPixel <= 8) {
      page.bits = loaded.info.bitsPerPixel;
    }
    pages->push_back(std::move(page));
  }
  return ConversionResult{};
}

// The largest page, the source --sizes resamples.
const IconPage& Largest(const std::vector<IconPage>& pages) {
  return *std::max_element(pages.begin(), pages.end(), [](const IconPage& a, const IconPage& b) {
    return std::int64_t{a.image.width} * a.image.height < std::int64_t{b.image.width} * b.image.height;
  });
}

// A cursor page the filter does not write (PNG data, or 256 pixels and wider).
Refusal CursorPageRefusal(std::int32_t width, bool png) {
  Refusal r;
  r.what = Refused::kCursorPage;
  r.code = ERR_BAD_PARAM;
  r.actual = width;
  r.limit = kPngPageSize - 1;
  r.png = png;
  return r;
}

Refusal DuplicateSizeRefusal(std::int32_t size) {
  Refusal r;
  r.what = Refused::kDuplicateSize;
  r.code = ERR_BAD_PARAM;
  r.actual = size;
  return r;
}

}  // namespace

Refusal CheckSizes(const std::vector<std::int32_t>& sizes) {
  for (std::size_t i = 0; i < sizes.size(); ++i)
    if (std::find(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(i), sizes[i]) !=
        sizes.begin() + static_cast<std::ptrdiff_t>(i))
      return DuplicateSizeRefusal(sizes[i]);
  return {};
}

Refusal BitmapPageRefusal(std::int32_t format, std::int32_t width, std::int32_t bits) {
  Refusal r;
  if (format == FMT_ICO_PNG) return r;
  r.code = ERR_BAD_PARAM;
  r.format = format;
  (void)bits;
  if (width >= kPngPageSize) {
    r.what = Refused::kBitmapPageSize;
    r.actual = width;
    r.limit = kPngPageSize - 1;
  }
  return r;
}

std::int32_t WriteIconPages(const Filter& filter, const std::string& path, std::int32_t format,
                            const std::vector<IconPage>& pages, const RgbaSaveOptions& options,
                            std::string* why) {
  if (pages.empty() || !IsIconFormat(format)) return ERR_BAD_PARAM;
  std::optional<AtomicFile> file = AtomicFile::Create(Path(path), AtomicMode::kFresh, why, true);
  if (!file) return ERR_CREATE;
  const std::string temporary = Path(file->TempPath()).Utf8();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const RgbaSaveOptions page = PageOptions(options, pages[i], format);
    const std::int32_t depth = PageDepth(pages[i], page);
    // The first page makes the file (an icon or a cursor); the others are appended to it.
    const std::int32_t r =
        i == 0 ? SaveRgba(filter, ViewOf(pages[i].image), temporary, page.pngPage && format != FMT_CUR ? FMT_ICO_PNG : format,
                          depth, page)
               : InsertRgbaPage(filter, temporary, -1, ViewOf(pages[i].image), depth, page);
    if (r != SUCCESS) return r;
  }
  return file->Commit(why) ? SUCCESS : ERR_CREATE;
}

IconBuildSettings IconSettingsOf(const ConversionSettings& settings, std::vector<std::int32_t> sizes) {
  IconBuildSettings icon;
  icon.format = settings.format;
  icon.bits = settings.bits;
  icon.page = settings.page;
  icon.sizes = std::move(sizes);
  icon.pngFrom = settings.pngFrom;
  icon.raw = settings.raw;
  icon.options = settings.rgba;
  icon.maxPixels = settings.maxPixels;
  icon.strict = settings.strict;
  return icon;
}

ConversionResult BuildIcon(const Filter& filter, const std::vector<std::string>& inputs,
                           const std::string& output, const IconBuildSettings& settings) {
  std::vector<IconPage> pages;
  ConversionResult done;
  for (const std::string& input : inputs) {
    ConversionResult r = CollectPages(filter, input, settings, &pages, &done.dataEnds);
    if (r.code != SUCCESS) return r;
  }
  if (pages.empty()) return FailedConversion(ERR_BAD_PARAM, output);
  const RgbaSaveOptions& shared = settings.options;
  std::vector<std::int32_t> sizes = settings.sizes;
  if (const Refusal refusal = CheckSizes(sizes)) return RefusedConversion(output, refusal);
  // One picture larger than any page: every standard size it covers.
  if (sizes.empty() && pages.size() == 1 && !pages[0].carried &&
      std::max(pages[0].image.width, pages[0].image.height) > kPngPageSize)
    for (const std::int32_t size : kStandardSizes)
      if (settings.format != FMT_CUR || size < kPngPageSize) sizes.push_back(size);
  const bool cursor = settings.format == FMT_CUR;
  if (!sizes.empty()) {
    if (settings.format != FMT_ICO_PNG)
      if (const Refusal refusal = BitmapPageRefusal(settings.format, 0, settings.bits))
        return RefusedConversion(output, refusal);
    const IconPage source = Largest(pages);
    // The hot spot asked for is in the source's pixels, scaled onto each page.
    if (settings.format == FMT_CUR)
      if (const Refusal refusal = CheckHotspot(shared.hotspotX, shared.hotspotY, source.image.width, source.image.height))
        return RefusedConversion(output, refusal);
    pages.clear();
    for (const std::int32_t size : sizes) {
      IconPage page;
      if (const std::int32_t r = ResizeToSquare(source.image, size, &page.image); r != SUCCESS)
        return FailedConversion(r, inputs[0]);
      page.png = !cursor && size >= std::min(settings.pngFrom, kPngPageSize);
      page.bits = page.png ? 0 : settings.bits;
      page.hotspotX = ScaleHotspot(shared.hotspotX >= 0 ? shared.hotspotX : source.hotspotX, source.image.width, size);
      page.hotspotY = ScaleHotspot(shared.hotspotY >= 0 ? shared.hotspotY : source.hotspotY, source.image.height, size);
      pages.push_back(std::move(page));
    }
  } else {
    for (IconPage& page : pages) {
      if (settings.bits) page.bits = settings.bits;
      if (shared.hotspotX >= 0) page.hotspotX = shared.hotspotX;
      if (shared.hotspotY >= 0) page.hotspotY = shared.hotspotY;
      if (settings.format == FMT_CUR)
        if (const Refusal refusal = CheckHotspot(shared.hotspotX, shared.hotspotY, page.image.width, page.image.height))
          return RefusedConversion(output, refusal);
      // A new page as wide as pngFrom is PNG data in an icon.
      if (!page.carried && !cursor && page.image.width >= std::min(settings.pngFrom, kPngPageSize)) {
        page.png = true;
        if (settings.bits && settings.bits < 24) page.bits = 0;
      }
      if (page.png || settings.format == FMT_ICO_PNG) continue;
      // A page carried from an icon keeps its form; a new bitmap page (or one asked for a
      // depth) must be one a bitmap page holds.
      const std::int32_t width = page.carried ? 0 : page.image.width;
      if (const Refusal refusal = BitmapPageRefusal(settings.format, width, settings.bits))
        return RefusedConversion(output, refusal);
    }
  }
  // A palette depth asked where every page is PNG data would be a request ignored.
  if (settings.bits && settings.bits < 24 &&
      std::all_of(pages.begin(), pages.end(), [](const IconPage& p) { return p.png && !p.carried; })) {
    Refusal refusal;
    refusal.what = Refused::kPngPageDepth;
    refusal.code = ERR_BAD_BPP;
    refusal.actual = settings.bits;
    return RefusedConversion(output, refusal);
  }
  if (settings.format == FMT_CUR)
    for (const IconPage& page : pages)
      if (page.png || page.image.width >= kPngPageSize)
        return RefusedConversion(output, CursorPageRefusal(page.image.width, page.png));
  std::string why;
  const std::int32_t r = WriteIconPages(filter, output, settings.format, pages, shared, &why);
  if (r != SUCCESS) return FailedConversion(r, output, why);
  return done;
}

}  // namespace host
