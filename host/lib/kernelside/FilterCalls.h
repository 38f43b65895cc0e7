// What a kernel does with the filter, as whole operations: describe a file, load one page of it
// into a bitmap (info first, then a bitmap set up from the description, then the load), load
// headerless data, and save a bitmap. bmpf, the tests and the benchmarks share these.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "IconDirectory.h"
#include "Filter.h"
#include "BitmapPixels.h"
#include "Path.h"
#include "Refusal.h"
#include "interface/Codes.h"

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
  // The additions' fields (OPT_ADD_BITFIELDS): FILEINFO_ALPHA, FILEINFO_EXPANDED; the size of the
  // information header (0: not given); the red, green, blue and alpha masks (0 without bit fields).
  std::uint32_t additions = 0;
  std::uint32_t headerSize = 0;
  std::array<std::uint32_t, 4> masks{};
};

bool IsIconFormat(std::int32_t format) noexcept;  // FMT_ICO, FMT_CUR, FMT_ICO_PNG

// Opens path with FileOpen, describes page (from 1) with fltInfo and the host's
// MemoryInfoCallback, closes the file. fltInfo's answer, or ERR_OPEN when the file cannot be
// opened; *info holds what fltInfo wrote even when it failed.
std::int32_t Describe(const Filter& filter, const std::string& path, std::int32_t page,
                      PageInfo* info);

class FileInfo;

// fltInfo of page (from 1) on a file the kernel has open, with the host's additions and
// callbacks: its answer, the record it wrote, and the page it clamped to.
std::int32_t DescribeOpenFile(const Filter& filter, std::int64_t file, std::int32_t page, FileInfo* record,
                              std::int32_t* clampedPage = nullptr);
// The fields of a description record.
void ReadPageInfoOf(const FileInfo& record, PageInfo* info);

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

// Where a page's pixel data ran out before its last row, as the filter's load reports it: the
// file row (from 0, in the file's own order, so row 0 of a bottom-up page is its bottom row)
// inside which the data ended, of `height` rows; that row's rest and the rows after it are
// blank (palette index 0, or zero). rle: run-length data that ended without its end-of-bitmap
// code; else plain rows cut short.
//
// The same load also reports faults of the data that it read anyway (DATA_FAULT_ bits): RLE codes
// that left the picture (their pixels dropped; faultRow: the first row, height for codes past
// the last row) and palette indices past the `colours` the file stores (drawn black; indexRow:
// the first row). The page is then read with other pixels than its file describes.
struct DataEnd {
  std::int32_t row = DATA_COMPLETE;
  std::int32_t height = 0;
  bool rle = false;
  std::uint32_t faults = 0;
  std::int32_t faultRow = -1;
  std::int32_t indexRow = -1;
  std::uint32_t colours = 0;
  // Whether the data ended early.
  bool Ended() const noexcept { return row != DATA_COMPLETE; }
  // Whether the data ended early or had faults: the page is not what its file describes.
  explicit operator bool() const noexcept { return Ended() || faults != 0; }
};

struct LoadedPage {
  std::unique_ptr<Bitmap> bitmap;  // rows top first; ViewPerspective 1
  PageInfo info;                   // the description the bitmap was set up from (also when the
                                   // page was refused for its size)
  // Why the host refused the page before asking the filter for pixels (more pixels than
  // maxPixels, no pixels at all); nothing otherwise.
  Refusal refused;
  std::int32_t fileViewPerspective = 0;  // the orientation the filter reported for the page
  bool pngPage = false;                  // an icon page stored as PNG data
  bool iconPage = false;                 // a page of an icon or cursor file
  std::optional<Hotspot> hotspot;        // a cursor page's, from its directory entry
  DataEnd dataEnd;                       // where the data ended early; complete otherwise
  // A 32-bit bitmap without bit fields whose header names an alpha mask anyway: that mask
  // (BitmapHeader::plainAlphaMask); 0 otherwise.
  std::uint32_t plainAlphaMask = 0;
};

struct LoadSettingsHost {
  std::int32_t readBufferSize = 65536;
  // Bitmaps whose storage would exceed this are refused with ERR_NOMEM before any allocation.
  std::uint64_t maxBitmapBytes = std::uint64_t{1} << 30;
  // Pages of more pixels than this are refused (ERR_TOO_LARGE, LoadedPage::refused) before the
  // filter is asked for pixels, whatever their depth; 0: no limit. A bitmap of no pixels (a width
  // or height of 0) is refused too (ERR_FORMAT): a load of it would only walk its rows.
  std::uint64_t maxPixels = kDefaultMaxPixels;
  static constexpr std::uint64_t kDefaultMaxPixels = std::uint64_t{1} << 27;
  // A PNG file of a palette with every entry opaque loads as an 8-bit bitmap of that palette
  // (LoadImageFile); else every PNG loads as 32 bits.
  bool keepPngPalette = false;
  // A load whose rows are not kept (bitmap files only; an icon or cursor page is ERR_BAD_PARAM):
  // every row the filter delivers goes to streamRows with streamUserData, in the file's order, as
  // the kernel's row callback; the bitmap gets no storage (it describes the rows: size, depth,
  // palette, order, resolution; ViewPerspective the file's own, not top first) and
  // maxBitmapBytes does not apply.
  RowCallbackFn streamRows = nullptr;
  void* streamUserData = nullptr;
  // A streamed load of a band of rows only (a page stored plain): windowRows rows from
  // windowStartTop rows below the top, delivered in the file's order with indices from the
  // band's own first row (its bottom one in a bottom-up page).
  bool window = false;
  std::int32_t windowStartTop = 0;
  std::int32_t windowRows = 0;
};

// Whether a page of width x height may be loaded under maxPixels: nothing, or the refusal
// (kTooManyPixels, ERR_TOO_LARGE; kNoPixels, ERR_FORMAT for a width or height of 0 unless
// `empty` allows it).
Refusal CheckPageSize(std::int64_t width, std::int64_t height, std::uint64_t maxPixels, bool empty = false);

// Whether page (from 1) is one of a file's `count` pages: nothing, or kBadPage (ERR_BAD_PAGE)
// with the page asked and the count. `orNext` also takes count + 1, the place an insert appends
// at. A page outside is refused, never clamped to the nearest one.
Refusal CheckPageNumber(std::int64_t page, std::int32_t count, bool orNext = false);

// The same for the icon or cursor file at path, its pages counted by its directory; nothing when
// the directory cannot be read (the filter answers for such a file).
Refusal CheckIconPage(const std::string& path, std::int64_t page, bool orNext = false);

class IconPageDescriber;
class KernelFile;
class PinnedFile;

// Loads page (from 1) of path as a kernel does, or the raw data when raw is given. SUCCESS or
// the first failing answer (fltInfo's, the kernel's, fltLoad's); a page the file does not have
// (bitmaps have page 1 only) is ERR_BAD_PAGE with out->refused saying so. With pages (made for
// path), the page's description comes from it, not from a read of the whole directory: loading
// each page of an icon in turn then takes time linear in the page count.
std::int32_t LoadPage(const Filter& filter, const std::string& path, std::int32_t page,
                      const RawGeometry* raw, LoadedPage* out,
                      const LoadSettingsHost& settings = {}, IconPageDescriber* pages = nullptr);
// LoadPage (without raw data) of a file already held: `source`, and `file`, an open of
// source.KernelName() that the description, the directory entry and the header are read
// through, so that a load opens the file twice (here and in the filter's own load) however much
// it looks at first.
std::int32_t LoadHeldPage(const Filter& filter, const PinnedFile& source, const KernelFile& file,
                          std::int32_t page, LoadedPage* out, const LoadSettingsHost& settings = {},
                          IconPageDescriber* pages = nullptr);

// The loaded page as RGBA with the transparency rules of its kind.
std::int32_t PageToRgba(LoadedPage& page, RgbaImage* out);
// The same into `pixels`, which holds exactly width × height × 4 bytes of the loaded bitmap
// (rows top first, no gaps); ERR_BAD_PARAM for any other size.
std::int32_t PageToRgbaAt(LoadedPage& page, std::uint8_t* pixels, std::size_t size);

// What a save writes: a format code (FMT_BMP, FMT_BMP_RLE, FMT_OS2_CORE, FMT_OS2, FMT_ICO,
// FMT_CUR, FMT_ICO_PNG), the depth, and for icons and cursors the page and its editing flags
// (OPT_INSERT_PAGE, OPT_REPLACE_PAGE).
struct SaveOptions {
  std::int32_t format = 0;
  std::int32_t bitsPerPixel = 0;
  std::int32_t page = 1;
  std::uint32_t optionFlags = 0;
  bool inPlace = false;  // the file itself is written, without a copy, flush or rename: fast, but a
                         // failure part way leaves it half-written
  std::int32_t ditherPercent = 100;  // palette outputs of more colours: the quantizer's dithering
};

// The save request's settings for options: its format, depth, page and option flags, with the
// filter's additions the host asks for (OPT_ADDITIONS); no callbacks.
SaveSettings SaveSettingsOf(const SaveOptions& options);

// How a write reaches the user's file.
enum class WriteMode {
  kFresh,        // a new file written beside the target, renamed over it when complete
  kEdit,         // a copy of the target, edited, flushed and renamed over it
  kEditInPlace,  // the target itself, edited where it is: fast on very large files, but a
                 // failure or a kill part way leaves it half-edited
};

// Runs write(name) on the file that stands for target (its temporary file, or target itself
// in place) and puts the result in place when write answers SUCCESS; on any failure target is
// as it was and no temporary file is left. write's answer, or failCode when the file could not
// be prepared or put in place. *why (when given) receives the system's reason for a refusal
// ("permission denied", "no space left on device"), also for one inside write, or "".
std::int32_t WriteFile(const Path& target, WriteMode mode, std::int32_t failCode, std::string* why,
                       const std::function<std::int32_t(const std::u16string& name)>& write);

// Saves the bitmap through fltSave with the host's conversion callbacks and PNG encoder: a
// fresh save replaces path whole, a page edit (OPT_INSERT_PAGE, OPT_REPLACE_PAGE) edits a copy
// of it unless options.inPlace. *why as for WriteFile.
std::int32_t SaveBitmap(const Filter& filter, Bitmap& source, const std::string& path,
                        const SaveOptions& options, std::string* why = nullptr);

// A page edit's save: PNG pages as FMT_ICO_PNG, others in the kind of the icon or cursor at path,
// page `page` with its editing flags (OPT_INSERT_PAGE, OPT_REPLACE_PAGE).
SaveOptions PageSaveOptions(const std::string& path, std::int32_t page, std::int32_t bits, bool png,
                            std::uint32_t flags, bool inPlace);

// Every edit below works on a copy of the file that replaces it only when the edit succeeded
// (inPlace: on the file itself, as fast as the filter is, at the risk of a half-edited file when
// it is stopped part way); *why receives the system's reason for a refusal (SaveBitmap).

// Inserts image as page `at` (from 1; -1 appends) at `bits`, as PNG data when png is set, in the
// file's own kind (icon or cursor). fltSave's answer.
std::int32_t AddPage(const Filter& filter, const std::string& path, Bitmap& image, std::int32_t at,
                     std::int32_t bits, bool png, bool inPlace = false, std::string* why = nullptr);

// Replaces page `page` with image. fltSave's answer.
std::int32_t ReplacePage(const Filter& filter, const std::string& path, std::int32_t page,
                         Bitmap& image, std::int32_t bits, bool png, bool inPlace = false,
                         std::string* why = nullptr);

// Removes page `page`: fltDeletePage's answer (ERR_ONLY_PAGE for the last page of a file), or
// ERR_BAD_PAGE for a page the file does not have (*refused, when given, says so).
std::int32_t RemovePage(const Filter& filter, const std::string& path, std::int32_t page,
                        bool inPlace = false, std::string* why = nullptr, Refusal* refused = nullptr);

}  // namespace host
