// What a program asks of a save or a conversion, as one struct each, parsed once by its front end;
// and how a conversion ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FilterCalls.h"
#include "Refusal.h"
#include "interface/Codes.h"

namespace host {

struct RgbaSaveOptions {
  std::int32_t alphaThreshold = 128;     // icon masks: alpha below it is transparent
  std::int32_t hotspotX = -1;            // cursors: the hot spot; -1 keeps the filter's
  std::int32_t hotspotY = -1;
  std::int32_t ditherPercent = 100;      // quantizer's dithering, 0 to 100
  std::uint32_t backgroundRgb = 0xFFFFFF;  // 0xRRGGBB under mask-less outputs
  bool pngPage = false;                  // icon pages: store as PNG data
};

// Largest picture taken (pixels); larger ones are refused with ERR_NOMEM before any allocation.
inline constexpr std::uint64_t kMaxRgbaPixels = std::uint64_t{1} << 28;

struct ConversionSettings {
  std::int32_t format = 0;           // 0: PNG; else the FMT_ code the filter writes
  std::int32_t bits = 0;             // 0: DefaultSaveDepth
  // Icons and cursors: the page, from 1 (one the file does not have is refused); 0: every page
  // to an icon or cursor, the largest page (LargestPage) to any other format.
  std::int32_t page = 1;
  std::int32_t pngFrom = 256;        // icons: new pages this wide and wider are PNG data (0: all)
  const RawGeometry* raw = nullptr;  // headerless data: its geometry
  std::uint64_t maxPixels = LoadSettingsHost::kDefaultMaxPixels;  // 0: no limit
  // A page whose pixel data ends early is refused (StrictDataEndRefusal) instead of read with
  // the rest blank.
  bool strict = false;
  // Bitmap files whose stored pixels take more bytes than this are converted in bands (Stream.h)
  // where the output allows, never held whole.
  std::uint64_t streamAbove = kStreamAboveBytes;
  static constexpr std::uint64_t kStreamAboveBytes = std::uint64_t{64} << 20;
  // Pictures with transparency: the icon mask's threshold, the background of mask-less outputs,
  // the quantizer's dithering, a cursor's hot spot.
  RgbaSaveOptions rgba;
  // The pages of the input, an icon or cursor whose pages are converted one after another,
  // described in one pass (made for that input): each page's conversion then reads its own entry,
  // not the whole directory. Null: each conversion describes its page from the file.
  IconPageDescriber* pages = nullptr;
};

// How a conversion ended: SUCCESS, or the failing code, the file it concerns (the input, or
// the output when writing it failed) and what went wrong: the host's refusal (the front end words
// it), else in words: the code's words (with the system's reason after them when there is one),
// or the host's own when resultWords is false.
// A page read whose data ended early: the input, its page (from 1; iconPage: a page of an icon
// or cursor, which a message names), where the data ended.
struct DataEndWarning {
  std::string file;
  std::int32_t page = 1;
  bool iconPage = false;
  DataEnd end;
};

struct ConversionResult {
  std::int32_t code = SUCCESS;
  std::string file;
  std::string words;
  bool resultWords = true;
  Refusal refusal;
  // A success that read pages whose data ended early (their rest blank): one each, in order.
  std::vector<DataEndWarning> dataEnds;
};

// A refusal as a conversion's end.
inline ConversionResult RefusedConversion(const std::string& file, const Refusal& refusal) {
  return ConversionResult{refusal.code, file, {}, false, refusal, {}};
}

// A conversion that failed with `code` on file: the code's words, with ": why" after them when
// there is a why.
ConversionResult FailedConversion(std::int32_t code, const std::string& file, const std::string& why = {});

// A PNG output that could not be written, in the form of every other failed write: the file, the
// writer's reason, its code (PngWriteCode).
ConversionResult PngWriteFailed(const std::string& output, const std::string& error);

// The depth a conversion writes a picture of sourceBits at: the one asked, else the format's
// default for it (DefaultSaveDepth).
std::int32_t ConversionDepth(const ConversionSettings& settings, std::int32_t sourceBits);

// The filter's save of a conversion's bitmap output at `depth`: the format and the dithering
// the settings ask for.
SaveOptions ConversionSave(const ConversionSettings& settings, std::int32_t depth);

}  // namespace host
