// Why the host library refused a request before (or instead of) asking the filter, as values:
// the limit, the size, the suggested format. There is no sentence here: each front end words a
// refusal in its own terms (the command with its option names, the C API with its field names).
#pragma once

#include <array>
#include <cstdint>

namespace host {

enum class Refused : std::int32_t {
  kNothing = 0,
  kTooManyPixels,    // width × height is more than limit (the caller's pixel limit)
  kNoPixels,         // a width or height of 0: no image to load
  kFileChanged,      // the file was replaced or changed between its description and its load
  kTooLittleData,    // width × height far more than the file's actual bytes could hold
  kDepth,            // actual: a depth no save takes (not 1, 4, 8, 16, 24 or 32)
  kDepthForPng,      // a depth asked for a PNG file, which the host writes as it is
  kIconDepth,        // actual: a depth an icon or cursor page does not take (16)
  kBitmapPageSize,   // actual: a page width (limit: the largest a bitmap page takes); format;
                     // png: a page edit, whose PNG form is asked for on its own
  kCursorPage,       // actual: a cursor page's width (limit: the largest); png: PNG data
  kAlphaThreshold,   // actual, outside 0 to limit
  kDither,           // actual (percent), outside 0 to limit
  kHotspot,          // x, y outside the page of width × height
  kBadPage,          // actual: the page asked, limit: the pages the file has
  kRleDataEnds,      // strict reading: the run-length data ends at row actual (in file order) of limit
  kPixelDataEnds,    // strict reading: plain rows cut short, at row actual of limit
  kDataFaults,       // strict reading: faults (DATA_FAULT_ bits) of data read anyway: RLE codes
                     // outside the picture from row actual of limit, indices past the `colours`
                     // stored from row indexRow
  kBitDepth,         // actual: a bitmap's depth that the filter does not decode (2, 64, ...)
  kCompression,      // actual: a compression code the filter does not decode at limit bits
  kMasks,            // masks: bit fields at limit bits the filter does not decode (scattered bits)
  kDescribedOnly,    // (DESCRIBED_ONLY) actual: the size of a header the filter describes but does
                     // not load; png: in an icon or cursor page; os2: an OS/2 2.x header
  kPngPageDepth,     // actual: a palette depth asked for an icon page stored as PNG data
  kDuplicateSize,    // actual: a page size asked for twice
};

struct Refusal {
  Refused what = Refused::kNothing;
  std::int32_t code = 0;  // the ERR_ code it answers as
  std::int64_t limit = 0;
  std::int64_t actual = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t format = 0;  // a format that would take the request (FMT_), 0: none
  bool png = false;
  bool os2 = false;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  std::uint32_t faults = 0;              // kDataFaults: DATA_FAULT_ bits
  std::int64_t indexRow = -1;
  std::uint32_t colours = 0;
  explicit operator bool() const noexcept { return what != Refused::kNothing; }
};

}  // namespace host
