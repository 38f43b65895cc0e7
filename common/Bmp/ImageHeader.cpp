/*
 * Turns raw header bytes into plain values and decisions, with no file access and no state kept
 * between calls. DescribeInfoHeader fills an ImageDescription, and DescribeIconImage adapts that
 * result to a page whose height also counts mask rows. The bit-field functions and the offset
 * arithmetic then work from that description. The icon directory has its own path:
 * ParseIconDirectory accepts it first, and the count it yields bounds ClampIconPage.
 */
#include "ImageHeader.h"

#include <algorithm>

#include "Bitfields.h"

namespace bmp {

namespace ih = lay::info_header;
namespace ch = lay::core_header;

ImageDescription DescribeInfoHeader(lay::ByteSpan header) noexcept {
  ImageDescription d;
  d.headerSize = lay::Get<ih::Size>(header);
  d.kind = lay::ClassifyHeader(d.headerSize);
  const std::size_t counted = std::min<std::size_t>(d.headerSize, lay::kMaxHeaderBytesRead);
  // Two limits apply: the header's stated size, so that bytes behind a short header are not taken
  // for its fields, and the bytes supplied. A stated size of 108 with 40 bytes supplied leaves 40.
  const lay::ByteSpan h = header.first(std::min(header.size(), counted));
  switch (d.kind) {
    case lay::HeaderKind::NotBitmap:
      return d;
    case lay::HeaderKind::Core:
      d.width = lay::Get<ch::Width>(h);
      d.height = lay::Get<ch::Height>(h);  // unsigned: always bottom-up
      d.hasBitCount = true;
      d.bitsPerPixel = lay::Get<ch::BitCount>(h);
      break;
    case lay::HeaderKind::Windows:
      d.width = lay::Get<ih::Width>(h);
      d.height = lay::Get<ih::Height>(h);
      d.hasBitCount = true;
      d.bitsPerPixel = lay::Get<ih::BitCount>(h);
      d.compression = lay::Get<ih::Compression>(h);
      d.colorsUsed = lay::Get<ih::ClrUsed>(h);
      d.sizeImage = lay::Get<ih::SizeImage>(h);
      d.xPelsPerMeter = lay::Get<ih::XPelsPerMeter>(h);
      d.yPelsPerMeter = lay::Get<ih::YPelsPerMeter>(h);
      // Zero counts as not given, which lets the info query leave its record alone here and fall
      // back to the default resolution.
      d.xResolutionGiven = d.xPelsPerMeter != 0;
      d.yResolutionGiven = d.yPelsPerMeter != 0;
      break;
    case lay::HeaderKind::Extended:
      // BITMAPINFOHEADER's positions as far as the size reaches.
      d.width = lay::Get<ih::Width>(h);
      d.height = lay::Get<ih::Height>(h);
      d.hasBitCount = lay::ExtendedHasBitCount(d.headerSize);
      d.bitsPerPixel = lay::Get<ih::BitCount>(h);
      // A header too short for this field keeps BI_RGB. colorsUsed and sizeImage stay 0 for every
      // extended header.
      if (lay::ExtendedHasCompression(d.headerSize)) d.compression = lay::Get<ih::Compression>(h);
      d.xPelsPerMeter = lay::Get<ih::XPelsPerMeter>(h);
      d.yPelsPerMeter = lay::Get<ih::YPelsPerMeter>(h);
      d.xResolutionGiven = d.yResolutionGiven = lay::ExtendedHasResolution(d.headerSize);
      break;
  }
  d.storedHeight = d.height;
  return d;
}

ImageDescription DescribeIconImage(lay::ByteSpan header) noexcept {
  ImageDescription d = DescribeInfoHeader(header.first(std::min<std::size_t>(header.size(),
                                                                             lay::kInfoHeaderSize)));
  d.kind = lay::HeaderKind::Windows;
  d.headerSize = lay::Get<ih::Size>(header);
  d.height = d.storedHeight / 2;  // colour rows and mask rows together; truncated toward zero
  return d;
}

bool IsLoadableIconHeader(std::uint32_t size, bool additions) noexcept {
  return size == lay::kInfoHeaderSize ||
         (additions && (size == lay::kV4HeaderSize || size == lay::kV5HeaderSize));
}

BitfieldChoice ChooseBitfieldRows(std::int32_t bitsPerPixel, const lay::Masks& masks,
                                  std::uint32_t alphaMask, bool additions) noexcept {
  BitfieldChoice c;
  // Contiguity is worked out with the caller's alpha mask, before it may be cleared below; the
  // result is consulted only with additions, when nothing is cleared.
  const bool contiguous = IsContiguousMask(masks.red) && IsContiguousMask(masks.green) &&
                          IsContiguousMask(masks.blue) && IsContiguousMask(alphaMask);
  if (!additions) alphaMask = 0;
  if (bitsPerPixel == 16) {
    if (alphaMask == 0 && masks == lay::kMasks555) return c;
    if (alphaMask == 0 && masks == lay::kMasks565) {
      c.is565 = true;
      return c;
    }
    c.rows = additions && contiguous ? BitfieldRows::ToBgra : BitfieldRows::To555;
  } else if (bitsPerPixel == 32) {
    // The plain 32-bit layout goes as it is stored, its fourth byte alpha when a mask says so.
    if (masks == lay::kMasks888 && (alphaMask == 0 || alphaMask == 0xFF000000u)) {
      c.alpha = alphaMask != 0;
      return c;
    }
    c.rows = additions && contiguous ? BitfieldRows::ToBgra : BitfieldRows::Refused;
  } else {
    c.rows = BitfieldRows::Refused;  // 24 bits has no bit-field form
    return c;
  }
  // Re-packing into 5-5-5 drops alpha. At 16 bits, masks 0xF00, 0xF0 and 0xF with alpha 0xF000
  // give ToBgra with alpha under additions, and To555 without alpha otherwise.
  c.alpha = c.rows == BitfieldRows::ToBgra && alphaMask != 0;
  return c;
}

bool HasBitfields(const ImageDescription& d, bool additions) noexcept {
  if (d.bitsPerPixel <= 8) return false;
  return d.compression == lay::BI_BITFIELDS ||
         (additions && d.compression == lay::BI_ALPHABITFIELDS);
}

std::uint32_t MaskBytes(const ImageDescription& d, bool additions) noexcept {
  if (!additions) return lay::kMasksBytes;
  const bool withAlpha = d.headerSize >= lay::info_header::kAlphaMask + 4 ||
                         (d.headerSize == lay::kInfoHeaderSize && d.compression == lay::BI_ALPHABITFIELDS);
  return withAlpha ? lay::kMasksBytes + 4 : lay::kMasksBytes;
}

std::uint32_t StoredPaletteEntries(std::int32_t bitsPerPixel, std::uint32_t colorsUsed) noexcept {
  // The depth must lie in 0 to 31 for the shift to be defined. At 4 bits, colorsUsed of 10 gives
  // 10, while 0 or 300 gives 16.
  const std::uint32_t full = 1u << bitsPerPixel;
  return colorsUsed != 0 && colorsUsed < full ? colorsUsed : full;
}

std::int64_t IconPixelOffset(std::uint32_t imageOffset, const ImageDescription& d) noexcept {
  std::int64_t entries = 0;
  if (d.bitsPerPixel <= 8) entries = StoredPaletteEntries(d.bitsPerPixel, d.colorsUsed);
  // The sum is 64-bit so that an offset near 4 GiB cannot wrap. Offset 22, a 40-byte header and a
  // full 4-bit palette give 22 + 40 + 16 * 4 = 126.
  return std::int64_t{imageOffset} + d.headerSize +
         entries * static_cast<std::int64_t>(lay::kRgbQuadSize);
}

std::optional<IconDirectory> ParseIconDirectory(lay::ByteSpan dir) noexcept {
  namespace id = lay::icon_dir;
  const std::uint16_t type = lay::Get<id::Type>(dir);
  const std::uint16_t count = lay::Get<id::Count>(dir);
  // A bitmap file fails here on its leading "BM", which makes the reserved field non-zero;
  // QueryInfo then describes it as a bitmap.
  if (lay::Get<id::Reserved>(dir) != 0 ||
      (type != lay::kIconTypeIcon && type != lay::kIconTypeCursor) || count == 0)
    return std::nullopt;
  return IconDirectory{type == lay::kIconTypeCursor, count};
}

std::uint32_t ClampIconPage(std::int32_t requested, std::uint16_t count) noexcept {
  // Testing the signed value first keeps a negative request from becoming a huge page number in
  // the cast. With 3 pages, -1 and 0 give 1, and 9 gives 3.
  if (requested < 1) return 1;
  return requested > count ? count : static_cast<std::uint32_t>(requested);
}

}  // namespace bmp
