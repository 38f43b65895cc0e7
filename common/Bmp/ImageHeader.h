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
  std::uint32_t sizeImage = 0;             // biSizeImage of a Windows header (0: not given)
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
// caller has tested): the height counts the colour rows and the AND-mask rows together. Its first
// 40 bytes are read as a 40-byte header; headerSize keeps the size the header gives.
ImageDescription DescribeIconImage(lay::ByteSpan header) noexcept;

// Whether an icon page's header of `size` bytes is loaded: 40, and with the addition
// (OPT_ADD_ICON_PAGES) the 108- and 124-byte Windows headers too.
bool IsLoadableIconHeader(std::uint32_t size, bool additions) noexcept;

// Palette entries that a 40-byte header's image stores: biClrUsed when it names fewer than the
// full table of the depth (1 to 8 bits), else the full table.
std::uint32_t StoredPaletteEntries(std::int32_t bitsPerPixel, std::uint32_t colorsUsed) noexcept;

// File offset of the colour rows of an icon page in bitmap form: behind the header (of
// d.headerSize bytes) and the palette (none above 8 bits per pixel).
std::int64_t IconPixelOffset(std::uint32_t imageOffset, const ImageDescription& d) noexcept;

// ---------------------------------------------------------------------------------------------
// Bit-field layouts.

// How the rows of a bit-field image reach the kernel.
enum class BitfieldRows {
  AsStored,  // 5-5-5, 5-6-5, or 32-bit 8-8-8 (with or without an 8-bit alpha above it)
  To555,     // other 16-bit masks, re-packed into 5-5-5
  ToBgra,    // an addition: any contiguous masks, made into 32-bit B, G, R, A rows
  Refused,   // masks this filter does not read at this depth
};

struct BitfieldChoice {
  BitfieldRows rows = BitfieldRows::AsStored;
  bool is565 = false;  // 16-bit 5-6-5: the kernel's Order 7
  bool alpha = false;  // an addition: the masks name an alpha channel the rows carry
};

// What the masks of a bit-field image at `bitsPerPixel` make of its rows. Without `additions`
// (the kernel did not ask for OPT_ADD_BITFIELDS) the alpha mask is not looked at, 16-bit masks
// other than 5-5-5 and 5-6-5 are re-packed, and 32-bit masks other than 8-8-8 are refused.
BitfieldChoice ChooseBitfieldRows(std::int32_t bitsPerPixel, const lay::Masks& masks,
                                  std::uint32_t alphaMask, bool additions) noexcept;

// Whether an image's compression code is read as bit fields: BI_BITFIELDS, and with the
// addition BI_ALPHABITFIELDS too, above 8 bits per pixel.
bool HasBitfields(const ImageDescription& d, bool additions) noexcept;

// Bytes of masks behind the 40th byte of the information header: red, green and blue, and an
// alpha mask where the header holds one (56 bytes and more) or BI_ALPHABITFIELDS puts one
// behind a 40-byte header. Without the addition there are always three.
std::uint32_t MaskBytes(const ImageDescription& d, bool additions) noexcept;

// ICONDIR: an icon (type 1) or cursor (type 2) directory of at least one page.
struct IconDirectory {
  bool cursor = false;
  std::uint16_t count = 0;
};
std::optional<IconDirectory> ParseIconDirectory(lay::ByteSpan dir) noexcept;

// The page to read: the requested one within 1 .. count.
std::uint32_t ClampIconPage(std::int32_t requested, std::uint16_t count) noexcept;

}  // namespace bmp
