/*
 * Turns one input into one output file, with the target format choosing the writer. Icon and
 * cursor formats go straight to BuildIcon, which loads its own pages. For the rest, ConvertFile
 * loads one page, through the PNG reader when the file's first bytes say PNG and through the
 * filter otherwise. Format 0 then ends in WriteRgbaPng, a page with alpha below 255 in SaveRgba,
 * and an opaque one in SaveBitmap. A failure names the input while loading and the output while
 * saving.
 */
#include "Convert.h"

#include <memory>
#include <utility>

#include "Bitmap.h"
#include "Codes.h"
#include "IconBuild.h"
#include "Image.h"
#include "Png.h"
#include "interface/CodeNames.h"

namespace host {
namespace {

constexpr SaveTarget kSaveTargets[] = {
    {"png", 0, ".png"},           {"bmp", FMT_BMP, ".bmp"},          {"bmp-rle", FMT_BMP_RLE, ".bmp"},
    {"os2", FMT_OS2, ".bmp"},     {"os2-core", FMT_OS2_CORE, ".bmp"}, {"ico", FMT_ICO, ".ico"},
    {"ico-png", FMT_ICO_PNG, ".ico"}, {"cur", FMT_CUR, ".cur"}};

// The closing true marks words taken from the code's own text; results that carry a sentence from
// the failing step pass false.
ConversionResult Failed(std::int32_t code, const std::string& file) {
  return ConversionResult{code, file, codes::ResultText(code), true};
}

}  // namespace

const SaveTarget* FindSaveTarget(std::string_view name) noexcept {
  for (const SaveTarget& t : kSaveTargets)
    if (name == t.name) return &t;
  return nullptr;
}

std::vector<std::string_view> SaveTargetNames() {
  std::vector<std::string_view> names;
  for (const SaveTarget& t : kSaveTargets) names.push_back(t.name);
  return names;
}

// For example, a 32-bit source gives 32 for FMT_BMP but 24 for FMT_OS2, and an 8-bit source stays
// at 8 for both.
std::int32_t DefaultSaveDepth(std::int32_t format, std::int32_t sourceBits) noexcept {
  if (format == FMT_BMP) return sourceBits;
  if (sourceBits == 32 && format == FMT_ICO_PNG) return sourceBits;
  return sourceBits == 16 || sourceBits == 32 ? 24 : sourceBits;
}

std::int32_t LoadImageFile(const Filter& filter, const Path& path, std::int32_t page,
                           LoadedPage* loaded, const LoadSettingsHost& settings) {
  std::uint8_t head[33] = {};
  const bool png = path.ReadHead(head, 8) && HasPngSignature(head, 8);
  if (!png) return LoadPage(filter, path.Utf8(), page, nullptr, loaded, settings);
  std::uint32_t width = 0, height = 0;
  // The size is checked before decoding, so an oversized picture costs no pixel memory. If the
  // size cannot be read here, the PNG reader below gives the answer.
  if (path.ReadHead(head, sizeof head) && ReadPngSize(head, sizeof head, &width, &height))
    if (const std::int32_t r = CheckPageSize(width, height, settings.maxPixels, &loaded->refused); r != SUCCESS)
      return r;
  auto bitmap = std::make_unique<Bitmap>();
  std::int32_t r = ReadPngIntoBitmap(path, bitmap.get());
  if (r != SUCCESS) return r;
  loaded->bitmap = std::move(bitmap);
  loaded->pngPage = true;  // its fourth byte is alpha
  return SUCCESS;
}

ConversionResult ConvertFile(const Filter& filter, const std::string& input,
                             const std::string& output, const ConversionSettings& settings) {
  if (IsIconFormat(settings.format)) {
    return BuildIcon(filter, {input}, output, IconSettingsOf(settings));
  }
  LoadedPage loaded;
  LoadSettingsHost load;
  load.maxPixels = settings.maxPixels;
  const std::int32_t page = settings.page ? settings.page : 1;
  std::int32_t r = settings.raw ? LoadPage(filter, input, page, settings.raw, &loaded, load)
                                : LoadImageFile(filter, input, page, &loaded, load);
  // Tested before r because a refusal brings its own words, which the code's general text would
  // lose.
  if (!loaded.refused.empty()) return ConversionResult{r, input, loaded.refused, false};
  if (r != SUCCESS) return Failed(r, input);
  RgbaImage image;
  // Other pages leave image empty, which HasTransparency reports as opaque, so they go on to
  // SaveBitmap with their own pixels and depth.
  if (settings.format != 0 && (loaded.pngPage || loaded.iconPage)) {
    r = PageToRgba(loaded, &image);
    if (r != SUCCESS) return Failed(r, input);
  }
  if (HasTransparency(image)) {
    // Transparency a bitmap cannot hold: composited over the background (or kept as the
    // fourth byte of a 32-bit bitmap).
    // Unless 32 bits are asked for, the picture is composited: a reader of bitmaps takes the
    // fourth byte for padding and would show the colours under transparent pixels.
    const std::int32_t sourceBits = loaded.bitmap->Bits() == 32 ? 24 : loaded.bitmap->Bits();
    // With no depth asked, a 32-bit page bound for FMT_BMP gets 24 here, since sourceBits was
    // lowered first.
    const std::int32_t depth = settings.bits ? settings.bits : DefaultSaveDepth(settings.format, sourceBits);
    const RgbaView view{image.pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4};
    r = SaveRgba(filter, view, output, settings.format, depth, settings.rgba);
    return r == SUCCESS ? ConversionResult{} : Failed(r, output);
  }
  if (settings.format != 0) {
    SaveOptions options;
    options.format = settings.format;
    options.bitsPerPixel =
        settings.bits ? settings.bits : DefaultSaveDepth(settings.format, loaded.bitmap->Bits());
    std::string why;
    r = SaveBitmap(filter, *loaded.bitmap, output, options, &why);
    if (r == SUCCESS) return ConversionResult{};
    ConversionResult failed = Failed(r, output);
    if (!why.empty()) failed.words += ": " + why;
    return failed;
  }
  // Format 0 skipped the conversion above, so the page becomes RGBA now.
  if (image.pixels.empty()) r = PageToRgba(loaded, &image);
  if (r != SUCCESS) return Failed(r, input);
  std::string error;
  if (!WriteRgbaPng(output, image, &error)) return ConversionResult{ERR_WRITE, output, error, false};
  return ConversionResult{};
}

}  // namespace host
