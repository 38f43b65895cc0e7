/*
 * Turns conversion settings into the depth and options of a save, and failures into results that
 * name the file and carry the words to report.
 */
#include "Options.h"

#include "Formats.h"
#include "Png.h"
#include "interface/CodeNames.h"

namespace host {

ConversionResult FailedConversion(std::int32_t code, const std::string& file, const std::string& why) {
  ConversionResult failed{code, file, codes::ResultText(code), true, {}, {}};
  if (!why.empty()) failed.words += ": " + why;
  return failed;
}

ConversionResult PngWriteFailed(const std::string& output, const std::string& error) {
  return ConversionResult{PngWriteCode(error), output, error, true, {}, {}};
}

std::int32_t ConversionDepth(const ConversionSettings& settings, std::int32_t sourceBits) {
  // A depth asked for is returned unchecked; only 0 falls back to the format's default.
  return settings.bits ? settings.bits : DefaultSaveDepth(settings.format, sourceBits);
}

SaveOptions ConversionSave(const ConversionSettings& settings, std::int32_t depth) {
  SaveOptions options;
  options.format = settings.format;
  options.bitsPerPixel = depth;
  // Of the rgba settings only the dithering is passed on here.
  options.ditherPercent = settings.rgba.ditherPercent;
  return options;
}

}  // namespace host
