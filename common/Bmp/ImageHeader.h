// The one reading of an image's headers: pure functions over the header bytes that the info
// query and the load driver have read, each in its own way (the query from one block at the
// start of the file, the loader piece by piece as the file's kind unfolds). Both describe an
// image with the same fields; what each then does with them differs on purpose and is said where
// they use them.
#pragma once

#include <cstdint>
#include <optional>

#include "Layouts.h"

namespace bmp {

// What the information header of one image says.
struct ImageDescription {
  lay::HeaderKind kind = lay::HeaderKind::NotBitmap;
  std::uint32_t headerSize = 0;            // S; 40 for an icon page
  std::int32_t width = 0;
  std::int32_t height = 0;                 // as stored, negative for top-down; an icon page's is
                                           // the colour rows' (the stored value halved)
  std::int32_t storedHeight = 0;           // the header's own height field
  bool hasBitCount = false;                // an extended header of 13 to 15 bytes has none
  std::int32_t bitsPerPixel = 0;
  std::uint32_t compression = lay::BI_RGB; // BI_RGB where the header holds no compression
  std::uint32_t colorsUsed = 0;            // biClrUsed of a 40-byte header, else 0
  // Resolutions in pixels per metre, each with whether the header gives it: a 40-byte header
  // gives each that is not 0, an extended header of 32 bytes or more gives both, a core header
  // neither.
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  bool xResolutionGiven = false;
  bool yResolutionGiven = false;
};

// The information header from its first bytes: as many as were read, of which only the first S
// (and never more than 64) count; a field beyond them reads as 0.
ImageDescription DescribeInfoHeader(lay::ByteSpan header) noexcept;

// The 40-byte information header of an icon or cursor page in bitmap form (whose size field the
// caller has tested): the height counts the colour rows and the AND-mask rows together.
ImageDescription DescribeIconImage(lay::ByteSpan header) noexcept;

// Palette entries that a 40-byte header's image stores: biClrUsed when it names fewer than the
// full table of the depth (1 to 8 bits), else the full table.
std::uint32_t StoredPaletteEntries(std::int32_t bitsPerPixel, std::uint32_t colorsUsed) noexcept;

// File offset of the colour rows of an icon page in bitmap form: behind the header and the
// palette (none above 8 bits per pixel).
std::int64_t IconPixelOffset(std::uint32_t imageOffset, const ImageDescription& d) noexcept;

// ICONDIR: an icon (type 1) or cursor (type 2) directory of at least one page.
struct IconDirectory {
  bool cursor = false;
  std::uint16_t count = 0;
};
std::optional<IconDirectory> ParseIconDirectory(lay::ByteSpan dir) noexcept;

// The page to read: the requested one within 1 .. count.
std::uint32_t ClampIconPage(std::int32_t requested, std::uint16_t count) noexcept;

}  // namespace bmp
