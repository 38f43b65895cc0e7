// Icon and cursor files written whole from pictures: every page of an icon carried over in its
// own form, one page per input picture, or the pages of one picture resampled to several sizes.
// Page 1 is written as a fresh file and each further page appended through the filter's page
// insertion, all inside one replacement of the target, so that the target changes once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Load.h"
#include "Options.h"
#include "Filter.h"
#include "BitmapPixels.h"
#include "Checks.h"
#include "Resample.h"
#include "RgbaSave.h"

namespace host {

// One page to write: the picture, its depth (0: IconPageDepth: 32 bits with a soft edge, else
// the smallest exact one), its form, its hot spot (-1: 0).
struct IconPage {
  RgbaImage image;
  std::int32_t bits = 0;
  bool png = false;
  std::int32_t hotspotX = -1;
  std::int32_t hotspotY = -1;
  bool carried = false;  // a page of an icon or cursor input, kept in its own form
};

// The sizes a picture larger than any page becomes when none are asked: every standard size
// (a cursor's below kPngPageSize).
inline constexpr std::int32_t kStandardSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Writes pages to path as an icon (FMT_ICO, FMT_ICO_PNG: every page PNG) or cursor (FMT_CUR),
// the mask, background and dithering from options (its hot spot and pngPage are ignored: each
// page has its own). SUCCESS, or the failing code with *why the system's reason or "".
std::int32_t WriteIconPages(const Filter& filter, const std::string& path, std::int32_t format,
                            const std::vector<IconPage>& pages, const RgbaSaveOptions& options,
                            std::string* why);

struct IconBuildSettings {
  std::int32_t format = 0;            // FMT_ICO, FMT_ICO_PNG or FMT_CUR
  std::int32_t bits = 0;              // 0: each carried page's own depth; new pages IconPageDepth
  std::int32_t page = 0;              // 0: every page of icon and cursor inputs; else that page
  std::vector<std::int32_t> sizes;    // not empty: one input, resampled to each size (each once)
  std::int32_t pngFrom = kPngPageFrom;  // icons: new pages this wide and wider are PNG data
  const RawGeometry* raw = nullptr;   // headerless input
  RgbaSaveOptions options;            // hot spot here: every page's (scaled with sizes)
  std::uint64_t maxPixels = LoadSettingsHost::kDefaultMaxPixels;
  bool strict = false;  // pages whose data ends early are refused (StrictDataEndRefusal)
};

// Why a page of `width` at `bits` cannot be written as a bitmap page in `format` (nothing when it
// can): 256 pixels are for PNG pages (kBitmapPageSize).
Refusal BitmapPageRefusal(std::int32_t format, std::int32_t width, std::int32_t bits);

// Why sizes cannot be the pages of an icon (nothing when they can): a size asked twice
// (kDuplicateSize).
Refusal CheckSizes(const std::vector<std::int32_t>& sizes);

// A conversion's settings as an icon build's, with the sizes to make.
IconBuildSettings IconSettingsOf(const ConversionSettings& settings, std::vector<std::int32_t> sizes = {});

// Loads every input (all its pages, or settings.page) and writes the icon or cursor.
ConversionResult BuildIcon(const Filter& filter, const std::vector<std::string>& inputs,
                           const std::string& output, const IconBuildSettings& settings);

}  // namespace host
