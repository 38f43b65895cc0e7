/*
 * Builds an icon or cursor file from the pages of one or more inputs. BuildIcon first gathers the
 * pages in memory through CollectPages, then either resamples the largest to each requested size
 * or applies the settings to the pages as they are. Pages the format cannot hold are refused
 * before anything is written. WriteIconPages then writes them in vector order to a temporary file
 * and commits it last, so an error on a later page returns without a commit. HasTransparency also
 * steers the choice of writer in ConvertFile.
 */
#include "IconBuild.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "AtomicFile.h"
#include "Codes.h"
#include "Host.h"
#include "interface/CodeNames.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wunknown-warning-option"  // the GCC-only groups below
#endif
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wcast-qual"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#define STB_IMAGE_RESIZE_IMPLEMENTATION
// With the library's asserts compiled out, bad dimensions are not caught there, so ResizeToSquare
// has to check them before its call.
#define STBIR_ASSERT(x) ((void)0)
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace host {
namespace {

// The view points into image.pixels, so the image must outlive it and must not be resized
// meanwhile. Rows are packed, 4 bytes a pixel with no padding.
RgbaView ViewOf(const RgbaImage& image) {
  return RgbaView{image.pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4};
}

ConversionResult Failed(std::int32_t code, const std::string& file, const std::string& why = {}) {
  ConversionResult result{code, file, codes::ResultText(code), true};
  if (!why.empty()) result.words += ": " + why;
  return result;
}

// For refusals worded in full by the caller; unlike Failed, it adds no text for the code and
// passes false to say so.
ConversionResult Refused(std::int32_t code, const std::string& file, std::string words) {
  return ConversionResult{code, file, std::move(words), false};
}

// The page's options: the shared ones with its own hot spot and form.
RgbaSaveOptions PageOptions(const RgbaSaveOptions& shared, const IconPage& page, std::int32_t format) {
  // An icon gets -1 for both coordinates, so a hot spot carried over from a cursor page is dropped
  // when the target is an icon.
  RgbaSaveOptions options = shared;
  options.pngPage = page.png || format == FMT_ICO_PNG;
  options.hotspotX = format == FMT_CUR ? page.hotspotX : -1;
  options.hotspotY = format == FMT_CUR ? page.hotspotY : -1;
  return options;
}

// An asked depth of 8 has no effect on PNG data: an opaque page still gets 24.
std::int32_t PageDepth(const IconPage& page, const RgbaSaveOptions& options) {
  // PNG data: 32 bits where the picture has transparency, else 24 unless 32 was asked.
  if (options.pngPage) return page.bits == 32 || HasTransparency(page.image) ? 32 : 24;
  // A depth of 0 means none was chosen, and the colours are then counted to pick 8 or 24.
  return page.bits ? page.bits : IconPageDepth(page.image, options);
}

// A hot spot measured on a picture `from` pixels across, moved onto one `to` across.
std::int32_t ScaleHotspot(std::int32_t value, std::int32_t from, std::int32_t to) {
  // A negative value means no hot spot and has to stay negative, because callers test for >= 0.
  if (value < 0 || from <= 0) return value;
  // The product is taken in 64 bits so that it cannot overflow. Position 10 on 32 pixels becomes
  // 10 * 48 / 32 = 15 on 48; position 40, outside the 32, would give 60 and is held to 47, the
  // last pixel.
  return static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{value} * to / from, to - 1));
}

// The pages an input gives: each page of an icon or cursor (or only `page`), else its picture.
ConversionResult CollectPages(const Filter& filter, const std::string& input, const IconBuildSettings& settings,
                              std::vector<IconPage>* pages) {
  LoadSettingsHost load;
  load.maxPixels = settings.maxPixels;
  std::int32_t first = settings.page ? settings.page : 1;
  std::int32_t last = first;
  if (!settings.raw && settings.page == 0) {
    PageInfo info;
    // If the description fails or the file is no icon, last stays at 1 and the load below reports
    // any error. A page count of 0 adds no pages, which BuildIcon answers with ERR_BAD_PARAM when
    // no other input gave one.
    if (Describe(filter, input, 1, &info) == SUCCESS && IsIconFormat(info.format)) last = info.pages;
  }
  for (std::int32_t p = first; p <= last; ++p) {
    LoadedPage loaded;
    const std::int32_t r = settings.raw ? LoadPage(filter, input, p, settings.raw, &loaded, load)
                                        : LoadImageFile(filter, Path(input), p, &loaded, load);
    if (!loaded.refused.empty()) return Refused(r, input, loaded.refused);
    if (r != SUCCESS) return Failed(r, input);
    IconPage page;
    if (const std::int32_t c = PageToRgba(loaded, &page.image); c != SUCCESS) return Failed(c, input);
    // A page of an icon keeps its form; a picture's form is chosen when it is written.
    if (loaded.iconPage) {
      page.bits = loaded.pngPage ? 32 : loaded.info.bitsPerPixel;
      // The filter writes 32 bits as PNG data only: a 32-bit bitmap page becomes one.
      page.png = loaded.pngPage || page.bits == 32;
      // Lets BuildIcon pass over the width test for this page, so a large bitmap page from an
      // existing icon is not refused for its size.
      page.carried = true;
      ReadCursorHotspot(Path(input), p, &page.hotspotX, &page.hotspotY);
    } else if (!loaded.pngPage && loaded.info.bitsPerPixel <= 8) {
      // Palette depths are kept as they are. Deeper pictures and PNG input get no depth here,
      // which leaves the choice to PageDepth.
      page.bits = loaded.info.bitsPerPixel;
    }
    pages->push_back(std::move(page));
  }
  return ConversionResult{};
}

// The largest page, the source --sizes resamples.
const IconPage& Largest(const std::vector<IconPage>& pages) {
  // The vector must not be empty, since the result of max_element is dereferenced; BuildIcon
  // checks this first. Areas are compared in 64 bits, and among equal ones the first page wins.
  return *std::max_element(pages.begin(), pages.end(), [](const IconPage& a, const IconPage& b) {
    return std::int64_t{a.image.width} * a.image.height < std::int64_t{b.image.width} * b.image.height;
  });
}

}  // namespace

// Alpha is the fourth byte of each pixel, and the scan stops at the first one that is not 255. An
// empty image counts as opaque.
bool HasTransparency(const RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4)
    if (image.pixels[i] != 255) return true;
  return false;
}

// Counts the distinct colours left after compositing over the background: up to 256 fit a palette
// and give 8, while the 257th ends the scan with 24. Smaller depths such as 1 or 4 are not
// proposed, even for two colours.
std::int32_t IconPageDepth(const RgbaImage& image, const RgbaSaveOptions& options) {
  std::unordered_set<std::uint32_t> seen;
  const std::uint32_t bg = options.backgroundRgb;
  for (std::size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    const std::uint32_t a = image.pixels[i + 3];
    std::uint32_t colour = 0;  // the black under a transparent pixel
    // Pixels below the threshold all count as one black, shared with any real black in the
    // picture, so they add at most one colour.
    if (static_cast<std::int32_t>(a) >= options.alphaThreshold) {
      // Adding 127 rounds the division to the nearest value. With v 200, alpha 128 and 255 under
      // it, (25600 + 32385 + 127) / 255 gives 227.
      auto mix = [&](std::uint32_t v, std::uint32_t under) { return (v * a + under * (255u - a) + 127u) / 255u; };
      colour = mix(image.pixels[i], (bg >> 16) & 0xFF) << 16 | mix(image.pixels[i + 1], (bg >> 8) & 0xFF) << 8 |
               mix(image.pixels[i + 2], bg & 0xFF);
    }
    seen.insert(colour);
    if (seen.size() > 256) return 24;
  }
  return 8;
}

std::int32_t ResizeToSquare(const RgbaImage& image, std::int32_t size, RgbaImage* out) {
  if (image.width <= 0 || image.height <= 0 || size <= 0 || size > 65536) return ERR_BAD_PARAM;
  // Fitted: the longer side becomes size, the other keeps the proportion (at least 1 pixel).
  const bool wide = image.width >= image.height;
  const std::int64_t shorter = wide ? image.height : image.width;
  const std::int64_t longer = wide ? image.width : image.height;
  // Half of longer is added to round to nearest: 300x200 into 48 gives (9600 + 150) / 300 = 32, so
  // 48x32. For 1000x1 into 16 the quotient is 0, and the max keeps one row.
  const auto other = static_cast<std::int32_t>(std::max<std::int64_t>(1, (shorter * size + longer / 2) / longer));
  const std::int32_t w = wide ? size : other;
  const std::int32_t h = wide ? other : size;
  std::vector<std::uint8_t> scaled(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  // The 4 and 3 are the channel count and the index of alpha. Naming alpha makes the library
  // weight colours by it, so colours hidden under transparent pixels do not bleed into the edges.
  // A result of 0 means failure.
  if (!stbir_resize_uint8_srgb(image.pixels.data(), image.width, image.height, image.width * 4, scaled.data(), w, h,
                               w * 4, 4, 3, 0))
    return ERR_NOMEM;
  out->width = size;
  out->height = size;
  out->xDpi = image.xDpi;
  out->yDpi = image.yDpi;
  // Zero fill leaves the margins around the fitted picture fully transparent.
  out->pixels.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  // An odd margin puts its extra pixel on the right or bottom: 31 rows in 48 leave 8 above and 9
  // below.
  const std::int32_t left = (size - w) / 2;
  const std::int32_t top = (size - h) / 2;
  for (std::int32_t y = 0; y < h; ++y)
    std::copy_n(scaled.begin() + static_cast<std::ptrdiff_t>(y) * w * 4, static_cast<std::size_t>(w) * 4,
                out->pixels.begin() + (static_cast<std::ptrdiff_t>(top + y) * size + left) * 4);
  return SUCCESS;
}

// An empty string means the page is accepted. Callers pass width 0 to test the depth alone, as for
// requested sizes and carried pages.
std::string BitmapPageRefusal(std::int32_t format, std::int32_t width, std::int32_t bits) {
  if (format == FMT_ICO_PNG) return {};
  const char* advice = format == FMT_CUR ? "write an icon with --format ico-png" : "use --format ico-png";
  if (bits == 32) return std::string("32 bits are for PNG pages: ") + advice;
  if (width >= kPngPageSize)
    return "a page of " + std::to_string(width) + " pixels is for PNG data, not a bitmap page: " + advice;
  return {};
}

std::int32_t WriteIconPages(const Filter& filter, const std::string& path, std::int32_t format,
                            const std::vector<IconPage>& pages, const RgbaSaveOptions& options,
                            std::string* why) {
  // Without a first page nothing would create the file that later pages are inserted into.
  if (pages.empty() || !IsIconFormat(format)) return ERR_BAD_PARAM;
  std::optional<AtomicFile> file = AtomicFile::Create(Path(path), AtomicMode::kFresh, why);
  if (!file) return ERR_CREATE;
  // The filter opens files by name, so the temporary file's path is what it is given, for the
  // first page and the insertions alike.
  const std::string temporary = Path(file->TempPath()).Utf8();
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // An icon whose first page is PNG data is begun with FMT_ICO_PNG even when FMT_ICO was asked;
    // later pages carry their form in page.pngPage. A cursor keeps its own format throughout.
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
  // Copies a pointer, so the raw geometry must stay alive until BuildIcon has returned.
  icon.raw = settings.raw;
  icon.options = settings.rgba;
  icon.maxPixels = settings.maxPixels;
  return icon;
}

ConversionResult BuildIcon(const Filter& filter, const std::vector<std::string>& inputs,
                           const std::string& output, const IconBuildSettings& settings) {
  std::vector<IconPage> pages;
  for (const std::string& input : inputs) {
    // Inputs are fully read before the output is written, so the output may replace one of them.
    // The first input that fails ends the build.
    ConversionResult r = CollectPages(filter, input, settings, &pages);
    if (r.code != SUCCESS) return r;
  }
  if (pages.empty()) return Failed(ERR_BAD_PARAM, inputs.empty() ? output : inputs[0]);
  const RgbaSaveOptions& shared = settings.options;
  if (!settings.sizes.empty()) {
    if (settings.format != FMT_ICO_PNG)
      if (std::string refusal = BitmapPageRefusal(settings.format, 0, settings.bits); !refusal.empty())
        return Refused(ERR_BAD_PARAM, output, std::move(refusal));
    // A copy, not a reference: pages.clear() on the next line would destroy the page it refers to.
    const IconPage source = Largest(pages);
    pages.clear();
    for (const std::int32_t size : settings.sizes) {
      IconPage page;
      if (const std::int32_t r = ResizeToSquare(source.image, size, &page.image); r != SUCCESS)
        return Failed(r, inputs[0]);
      page.png = size >= kPngPageSize;
      // The asked depth applies to the bitmap sizes; a PNG size gets 0 and takes 24 or 32 from its
      // transparency.
      page.bits = page.png ? 0 : settings.bits;
      // A hot spot from the settings wins over the source page's own, and both are scaled from the
      // source picture to the new size. With neither set, the value stays negative.
      page.hotspotX = ScaleHotspot(shared.hotspotX >= 0 ? shared.hotspotX : source.hotspotX, source.image.width, size);
      page.hotspotY = ScaleHotspot(shared.hotspotY >= 0 ? shared.hotspotY : source.hotspotY, source.image.height, size);
      pages.push_back(std::move(page));
    }
  } else {
    for (IconPage& page : pages) {
      // Zero leaves each page the depth CollectPages gave it, so pages of one icon can differ in
      // depth.
      if (settings.bits) page.bits = settings.bits;
      if (shared.hotspotX >= 0) page.hotspotX = shared.hotspotX;
      if (shared.hotspotY >= 0) page.hotspotY = shared.hotspotY;
      // PNG pages are exempt from the bitmap limits; for a cursor they are caught by the check
      // after this branch.
      if (page.png || settings.format == FMT_ICO_PNG) continue;
      // A page carried from an icon keeps its form; a new bitmap page (or one asked for a
      // depth) must be one a bitmap page holds.
      const std::int32_t width = page.carried ? 0 : page.image.width;
      if (std::string refusal = BitmapPageRefusal(settings.format, width, settings.bits); !refusal.empty())
        return Refused(ERR_BAD_PARAM, output, std::move(refusal));
    }
  }
  // Placed after both branches because either can yield a PNG page: a large requested size in the
  // first, a carried 32-bit page in the second.
  if (settings.format == FMT_CUR)
    for (const IconPage& page : pages)
      if (page.png || page.image.width >= kPngPageSize)
        return Refused(ERR_BAD_PARAM, output,
                       "a cursor holds bitmap pages of up to 255 pixels, not a page of " +
                           std::to_string(page.image.width) + " pixels" + (page.png ? " stored as PNG data" : ""));
  std::string why;
  const std::int32_t r = WriteIconPages(filter, output, settings.format, pages, shared, &why);
  if (r != SUCCESS) return Failed(r, output, why);
  return ConversionResult{};
}

}  // namespace host
