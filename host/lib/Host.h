// What a kernel does with the filter, as whole operations: describe a file, load one page of it
// into a bitmap (info first, then a bitmap set up from the description, then the load), load
// headerless data, and save a bitmap. bmpf, the tests and the benchmarks share these.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Filter.h"
#include "Image.h"

namespace host {

// The fields fltInfo fills, as plain values.
struct PageInfo {
  std::int32_t format = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t bitsPerPixel = 0;
  std::string compression;  // empty: none
  std::int32_t viewPerspective = 0;
  std::int32_t order = 0;
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
  std::uint64_t imageSize = 0;
  std::int32_t page = 0;   // icons and cursors: the page described, from 1
  std::int32_t pages = 0;  // icons and cursors: the page count
  std::uint32_t flags = 0;  // FileInfoRecord.Flags
};

bool IsIconFormat(std::int32_t format) noexcept;  // FMT_ICO, FMT_CUR, FMT_ICO_PNG

// Opens path with FileOpen, describes page (from 1) with fltInfo and the host's
// MemoryInfoCallback, closes the file. fltInfo's answer, or ERR_OPEN when the file cannot be
// opened; *info holds what fltInfo wrote even when it failed.
std::int32_t Describe(const Filter& filter, const std::string& path, std::int32_t page,
                      PageInfo* info);

// Headerless pixel data: the geometry, compression, palette and masks a kernel supplies.
struct RawGeometry {
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: the first row is the top row
  std::int32_t bitsPerPixel = 0;
  std::int32_t format = 156;  // FMT_RAW, FMT_RAW_RLE4, FMT_RAW_RLE8 or FMT_RAW_BITFIELDS
  std::optional<std::int64_t> offset;
  std::vector<std::uint8_t> palette;  // BGRX entries; empty: the kernel's default palette
  std::optional<std::array<std::uint32_t, 3>> masks;  // 16-bit red, green, blue
};

struct LoadedPage {
  std::unique_ptr<Bitmap> bitmap;  // rows top first; ViewPerspective 1
  PageInfo info;                   // the description the bitmap was set up from
  std::int32_t fileViewPerspective = 0;  // the orientation the filter reported for the page
  bool pngPage = false;                  // an icon page stored as PNG data
  bool iconPage = false;                 // a page of an icon or cursor file
};

struct LoadSettingsHost {
  std::int32_t readBufferSize = 65536;
  // Bitmaps whose storage would exceed this are refused with ERR_NOMEM before any allocation.
  std::uint64_t maxBitmapBytes = std::uint64_t{1} << 30;
};

// Loads page (from 1) of path as a kernel does, or the raw data when raw is given. SUCCESS or
// the first failing answer (fltInfo's, the kernel's, fltLoad's).
std::int32_t LoadPage(const Filter& filter, const std::string& path, std::int32_t page,
                      const RawGeometry* raw, LoadedPage* out,
                      const LoadSettingsHost& settings = {});

// The loaded page as RGBA with the transparency rules of its kind.
std::int32_t PageToRgba(LoadedPage& page, RgbaImage* out);

// What a save writes: a format code (FMT_BMP, FMT_BMP_RLE, FMT_OS2_CORE, FMT_OS2, FMT_ICO,
// FMT_CUR, FMT_ICO_PNG), the depth, and for icons and cursors the page and its editing flags
// (OPT_INSERT_PAGE, OPT_REPLACE_PAGE).
struct SaveOptions {
  std::int32_t format = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t page = 1;
  std::uint32_t optionFlags = 0;
};

// Saves the bitmap through fltSave with the host's conversion callbacks and PNG encoder.
std::int32_t SaveBitmap(const Filter& filter, Bitmap& source, const std::string& path,
                        const SaveOptions& options);

}  // namespace host
