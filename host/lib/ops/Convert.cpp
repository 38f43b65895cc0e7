#include "Convert.h"

#include <memory>
#include <utility>

#include "Bitmap.h"
#include "Codes.h"
#include "Describe.h"
#include "Formats.h"
#include "IconBuild.h"
#include "IconPages.h"
#include "Load.h"
#include "RgbaSave.h"
#include "Stream.h"
#include "BitmapPixels.h"
#include "KernelCallbacks.h"
#include "Png.h"
#include "PngImage.h"

namespace host {

ConversionResult ConvertFile(const Filter& filter, const std::string& input,
                             const std::string& output, const ConversionSettings& settings) {
  return ConvertFiles(filter, {input}, output, settings);
}

ConversionResult ConvertFiles(const Filter& filter, const std::vector<std::string>& inputs, const std::string& output,
                              const ConversionSettings& settings, const std::vector<std::int32_t>& sizes) {
  if (inputs.size() != 1 || !sizes.empty() || IsIconFormat(settings.format))
    return BuildIcon(filter, inputs, output, IconSettingsOf(settings, sizes));
  const std::string& input = inputs[0];
#if !defined(__EMSCRIPTEN__)
  // A bitmap file too large to hold whole is converted in bands where its output allows.
  if (ConversionResult streamed; ConvertStreamed(filter, input, output, settings, &streamed)) return streamed;
#endif
  LoadedPage loaded;
  LoadSettingsHost load;
  load.maxPixels = settings.maxPixels;
  // A palette PNG written by the filter at its default depth (or at 8) keeps its palette and
  // indices: an 8-bit bitmap of the same colours, nothing rebuilt.
  load.keepPngPalette = settings.format != 0 && (settings.bits == 0 || settings.bits == 8);
  // One picture of an icon or cursor: the page a user sees it by, the largest.
  const std::int32_t page = settings.page ? settings.page : settings.raw ? 1 : LargestPage(filter, input);
  IconPageDescriber* pages = settings.pages && settings.pages->SourcePath() == input ? settings.pages : nullptr;
  std::int32_t r = LoadImageFile(filter, input, page, &loaded, load, settings.raw, pages);
  if (loaded.refused) return RefusedConversion(input, loaded.refused);
  if (r != SUCCESS) return FailedConversion(r, input);
  if (settings.strict && loaded.dataEnd) return RefusedConversion(input, StrictDataEndRefusal(loaded.dataEnd));
  // What a success reports beside the output: where the data ended, when it ended early.
  ConversionResult done;
  if (loaded.dataEnd) done.dataEnds.push_back(DataEndWarning{input, page, loaded.iconPage, loaded.dataEnd});
  // A PNG file's picture: opaque true colour is 24 bits, alpha 32 where the format keeps it.
  const bool pngFile = loaded.pngPage && !loaded.iconPage;
  RgbaImage image;
  if (settings.format != 0 && (loaded.pngPage || loaded.iconPage) && !(pngFile && loaded.bitmap->Bits() == 8)) {
    r = PageToRgba(loaded, &image);
    if (r != SUCCESS) return FailedConversion(r, input);
  }
  if (HasTransparency(image)) {
    // Transparency a bitmap cannot hold: composited over the background (or kept as the
    // fourth byte of a 32-bit bitmap).
    // Unless 32 bits are asked for (or a PNG's alpha goes to a bitmap, which keeps it), the
    // picture is composited: a reader of bitmaps takes the fourth byte for padding and would
    // show the colours under transparent pixels.
    const std::int32_t sourceBits = pngFile ? 32 : loaded.bitmap->Bits() == 32 ? 24 : loaded.bitmap->Bits();
    const std::int32_t depth = ConversionDepth(settings, sourceBits);
    const RgbaView view{image.pixels.data(), image.width, image.height, static_cast<std::size_t>(image.width) * 4};
    r = SaveRgba(filter, view, output, settings.format, depth, settings.rgba);
    return r == SUCCESS ? done : FailedConversion(r, output);
  }
  const std::int32_t sourceBits = pngFile && loaded.bitmap->Bits() == 32 ? 24 : loaded.bitmap->Bits();
  if (settings.format != 0) {
    const SaveOptions save = ConversionSave(settings, ConversionDepth(settings, sourceBits));
    std::string why;
    r = SaveBitmap(filter, *loaded.bitmap, output, save, &why);
    return r == SUCCESS ? done : FailedConversion(r, output, why);
  }
  if (!loaded.iconPage && !loaded.pngPage && loaded.bitmap->Bits() <= 8) {
    // A palette bitmap keeps its palette and indices: a palette PNG of the same depth.
    IndexedRows indexed;
    r = BitmapIndices(*loaded.bitmap, &indexed);
    if (r != SUCCESS) return FailedConversion(r, input);
    loaded.bitmap.reset();
    PngPalettePicture picture;
    picture.width = static_cast<std::uint32_t>(indexed.width);
    picture.height = static_cast<std::uint32_t>(indexed.height);
    picture.depth = indexed.bits;
    picture.rows = indexed.rows.data();
    picture.stride = indexed.stride;
    picture.palette = std::move(indexed.palette);
    picture.xDpi = indexed.xDpi;
    picture.yDpi = indexed.yDpi;
    std::string error;
    if (!WritePalettePngFile(output, picture, &error)) return PngWriteFailed(output, error);
    return done;
  }
  if (image.pixels.empty()) r = PageToRgba(loaded, &image);
  if (r != SUCCESS) return FailedConversion(r, input);
  std::string error;
  if (!WriteRgbaPng(output, image, &error)) return PngWriteFailed(output, error);
  return done;
}

}  // namespace host
