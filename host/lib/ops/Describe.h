// What a program is told about a file: each page's description by the filter (a PNG file's from
// its header), and what the host reads beside it through the kernel (the page's form, the bytes it
// takes, a cursor's hot spot, the compression named as every front end names it).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Filter.h"
#include "FilterCalls.h"
#include "IconDirectory.h"
#include "IconPages.h"
#include "Refusal.h"

namespace host {

struct PageDescription {
  PageInfo info;                    // fltInfo's fields; a PNG file: FMT_PNG, 32 bits, top-down
  std::int32_t page = 1;            // from 1
  std::int32_t pages = 1;           // icons and cursors: their page count; others 1
  bool iconPage = false;            // a page of an icon or cursor file
  const char* compression = "none";  // none, rle4, rle8, bitfields or png; for layouts the host
                                     // does not load jpeg, huffman1d, rle24 or unknown
  bool png = false;                 // the page is PNG data (a PNG file, or an icon page stored so)
  // The page's own form, as every front end names it: an icon's bitmap page FMT_ICO (a cursor's
  // FMT_CUR) and its PNG page FMT_ICO_PNG whatever its other pages are; a bitmap with a Windows
  // header of 52 to 124 bytes FMT_BMP (the filter's code for it, info.format, is FMT_OS2, that
  // of every extended header); otherwise info.format.
  std::int32_t form = 0;
  std::uint32_t headerSize = 0;     // the information header's size in bytes; 0: none (PNG data)
  Refusal refused;                  // a DESCRIBED_ONLY answer: what it stands for (kDescribedOnly)
  std::uint32_t bytes = 0;          // icons and cursors: the page's size in its directory entry
  std::optional<Hotspot> hotspot;   // cursors
};

// The names of the compressions a description gives, from the information header's code: none
// (BI_RGB), rle8, rle4, bitfields (BI_BITFIELDS, BI_ALPHABITFIELDS), and png.
const char* CompressionName(std::uint32_t code) noexcept;
inline constexpr const char* kPngCompression = "png";

// Page `page` (from 1) of path. SUCCESS; fltInfo's failing answer (DESCRIBED_ONLY included,
// *out then holds what fltInfo wrote); ERR_OPEN; or ERR_BAD_PAGE for a page the file does not
// have, with out->pages its page count.
std::int32_t DescribeImageFile(const Filter& filter, const std::string& path, std::int32_t page,
                               PageDescription* out);

// Whether page (from 1) is a page of path: nothing, or kBadPage (ERR_BAD_PAGE) with the count
// (bitmaps and PNG files have one page). Nothing too when the file cannot be described: the load
// that follows answers for it.
Refusal CheckPageOf(const Filter& filter, const std::string& path, std::int32_t page);

// DescribeImageFile for a program that asks about a file's pages one at a time (the C library's
// describe and load): a file of several pages is read once, its pages described in one pass over
// its directory (IconPageDescriber), and held, so that asking for each of its pages in turn takes
// time linear in the page count. It is read again when another file is asked about, or when the
// file under the name is another one or changed size or time of change since.
class PageDescriptionCache {
 public:
  PageDescriptionCache();
  ~PageDescriptionCache();
  PageDescriptionCache(const PageDescriptionCache&) = delete;
  PageDescriptionCache& operator=(const PageDescriptionCache&) = delete;

  // DescribeImageFile's answer.
  std::int32_t Describe(const Filter& filter, const std::string& path, std::int32_t page, PageDescription* out);
  // The describer of path's pages (for LoadPage): the one held when it is still path's, else with
  // `read` one made now; null for a file of one page, one that cannot be described, or (without
  // `read`) one not held.
  IconPageDescriber* PagesOf(const Filter& filter, const std::string& path, bool read);

 private:
  struct Held;
  IconPageDescriber* Hold(const Filter& filter, const std::string& path, std::int32_t* firstCode,
                          PageDescription* first, bool build);
  std::unique_ptr<Held> held_;
};

// The page a conversion of the whole file to one picture takes: for icons and cursors the
// largest (by pixels), the deepest among equal sizes, the first among equal ones; 1 for other
// files and for files that cannot be described (the load says why).
std::int32_t LargestPage(const Filter& filter, const std::string& path);

// Every page of path, in order (one for bitmaps and PNG files); the first failing answer (a
// DESCRIBED_ONLY page is the last in *out, its refusal saying why).
std::int32_t DescribeEveryPage(const Filter& filter, const std::string& path, std::vector<PageDescription>* out);

// Whether path starts with the PNG signature.
bool IsPngFile(const std::string& path);

}  // namespace host
