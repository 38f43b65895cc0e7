// On-disk structures of bitmap, bitmap-array, icon and cursor files, as pure functions over byte
// spans: field offsets, little-endian readers and writers that never step outside their span, the
// header kinds, row strides and the resolution conversions. No I/O, standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace bmp::layout {

using ByteSpan = std::span<const std::uint8_t>;
using MutableByteSpan = std::span<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Little-endian access. A field that does not lie wholly inside the span reads as 0 (the same as
// the zero-filled tail of a short read) and is not written.

constexpr bool Fits(std::size_t spanSize, std::size_t offset, std::size_t width) noexcept {
  return offset <= spanSize && width <= spanSize - offset;
}

constexpr std::uint8_t ReadU8(ByteSpan bytes, std::size_t offset) noexcept {
  return Fits(bytes.size(), offset, 1) ? bytes[offset] : 0;
}

constexpr std::uint16_t ReadU16(ByteSpan bytes, std::size_t offset) noexcept {
  if (!Fits(bytes.size(), offset, 2)) return 0;
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

constexpr std::uint32_t ReadU32(ByteSpan bytes, std::size_t offset) noexcept {
  if (!Fits(bytes.size(), offset, 4)) return 0;
  return static_cast<std::uint32_t>(bytes[offset]) |
         (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
         (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
         (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

constexpr std::int32_t ReadI32(ByteSpan bytes, std::size_t offset) noexcept {
  return static_cast<std::int32_t>(ReadU32(bytes, offset));  // two's complement, defined in C++20
}

constexpr bool WriteU16(MutableByteSpan bytes, std::size_t offset, std::uint16_t value) noexcept {
  if (!Fits(bytes.size(), offset, 2)) return false;
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
  return true;
}

constexpr bool WriteU32(MutableByteSpan bytes, std::size_t offset, std::uint32_t value) noexcept {
  if (!Fits(bytes.size(), offset, 4)) return false;
  for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return true;
}

constexpr bool WriteI32(MutableByteSpan bytes, std::size_t offset, std::int32_t value) noexcept {
  return WriteU32(bytes, offset, static_cast<std::uint32_t>(value));
}

// Typed field descriptors: each field of a structure is named once with its type and offset, and
// Get/Set pick the width from the type, so no call site chooses between ReadU16 and ReadI32.
template <class T, std::size_t Off>
struct Field {
  using Type = T;
  static constexpr std::size_t kOffset = Off;
  static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
};

template <class F>
constexpr typename F::Type Get(ByteSpan bytes) noexcept {
  using T = typename F::Type;
  if constexpr (sizeof(T) == 1) return static_cast<T>(ReadU8(bytes, F::kOffset));
  else if constexpr (sizeof(T) == 2) return static_cast<T>(ReadU16(bytes, F::kOffset));
  else return static_cast<T>(ReadU32(bytes, F::kOffset));
}

template <class F>
constexpr bool Set(MutableByteSpan bytes, typename F::Type value) noexcept {
  using T = typename F::Type;
  if constexpr (sizeof(T) == 1) {
    if (!Fits(bytes.size(), F::kOffset, 1)) return false;
    bytes[F::kOffset] = static_cast<std::uint8_t>(value);
    return true;
  } else if constexpr (sizeof(T) == 2) {
    return WriteU16(bytes, F::kOffset, static_cast<std::uint16_t>(value));
  } else {
    return WriteU32(bytes, F::kOffset, static_cast<std::uint32_t>(value));
  }
}

// ---------------------------------------------------------------------------------------------
// File kinds, told apart by the u16 at offset 0.

inline constexpr std::uint16_t kMagicBitmap = 0x4D42;  // "BM"
inline constexpr std::uint16_t kMagicArray = 0x4142;   // "BA"
inline constexpr std::uint16_t kMagicIcon = 0;         // ICONDIR.idReserved
using Magic = Field<std::uint16_t, 0>;                 // the file's first two bytes

// BITMAPFILEHEADER, 14 bytes.
namespace file_header {
inline constexpr std::size_t kSize = 14;
inline constexpr std::size_t kType = 0;       // u16 "BM"
inline constexpr std::size_t kFileSize = 2;   // u32 bfSize
inline constexpr std::size_t kReserved1 = 6;  // u16
inline constexpr std::size_t kReserved2 = 8;  // u16
inline constexpr std::size_t kOffBits = 10;   // u32, read as signed: first pixel row
using Type = Field<std::uint16_t, kType>;
using FileSize = Field<std::uint32_t, kFileSize>;
using OffBits = Field<std::int32_t, kOffBits>;
}  // namespace file_header

// BITMAPARRAYFILEHEADER, 14 bytes; the first image's BITMAPFILEHEADER follows at 14 and its
// information header at 28. Only usType is ever tested; offNext is never followed.
namespace array_header {
inline constexpr std::size_t kSize = 14;
inline constexpr std::size_t kType = 0;       // u16 "BA"
inline constexpr std::size_t kCbSize = 2;     // u32
inline constexpr std::size_t kOffNext = 6;    // u32
inline constexpr std::size_t kCxDisplay = 10; // u16
inline constexpr std::size_t kCyDisplay = 12; // u16
inline constexpr std::size_t kFileHeaderOffset = 14;
using Type = Field<std::uint16_t, kType>;
using FileHeaderType = Field<std::uint16_t, kFileHeaderOffset>;  // the first image's "BM"
}  // namespace array_header

// File offset of the information header.
inline constexpr std::size_t kInfoHeaderOffset = file_header::kSize;                       // "BM"
inline constexpr std::size_t kArrayInfoHeaderOffset = array_header::kSize + file_header::kSize;  // "BA"

// Information header sizes and kinds.
inline constexpr std::uint32_t kCoreHeaderSize = 12;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kInfoHeader2Size = 64;
inline constexpr std::uint32_t kV4HeaderSize = 108;
inline constexpr std::uint32_t kV5HeaderSize = 124;
inline constexpr std::uint32_t kMaxHeaderBytesRead = 64;  // of a longer header only these are read

enum class HeaderKind {
  NotBitmap,  // size below 12
  Core,       // 12: BITMAPCOREHEADER
  Windows,    // 40: BITMAPINFOHEADER
  Extended,   // 13 and up, other than 40: BITMAPINFOHEADER's positions as far as the size reaches
};

constexpr HeaderKind ClassifyHeader(std::uint32_t size) noexcept {
  if (size < kCoreHeaderSize) return HeaderKind::NotBitmap;
  if (size == kCoreHeaderSize) return HeaderKind::Core;
  if (size == kInfoHeaderSize) return HeaderKind::Windows;
  return HeaderKind::Extended;
}

// What an extended header of `size` bytes holds.
constexpr bool ExtendedHasBitCount(std::uint32_t size) noexcept { return size >= 16; }
constexpr bool ExtendedHasCompression(std::uint32_t size) noexcept { return size >= 20; }
constexpr bool ExtendedHasResolution(std::uint32_t size) noexcept { return size >= 32; }

// BITMAPCOREHEADER, 12 bytes; all fields unsigned, rows always bottom-up.
namespace core_header {
inline constexpr std::size_t kSize = 0;      // u32 bcSize
inline constexpr std::size_t kWidth = 4;     // u16
inline constexpr std::size_t kHeight = 6;    // u16
inline constexpr std::size_t kPlanes = 8;    // u16
inline constexpr std::size_t kBitCount = 10; // u16
using Size = Field<std::uint32_t, kSize>;
using Width = Field<std::uint16_t, kWidth>;
using Height = Field<std::uint16_t, kHeight>;
using Planes = Field<std::uint16_t, kPlanes>;
using BitCount = Field<std::uint16_t, kBitCount>;
}  // namespace core_header

// BITMAPINFOHEADER, 40 bytes; also the first 40 bytes of BITMAPINFOHEADER2 and of the larger
// Windows headers.
namespace info_header {
inline constexpr std::size_t kSize = 0;            // u32 biSize
inline constexpr std::size_t kWidth = 4;           // i32
inline constexpr std::size_t kHeight = 8;          // i32: negative is top-down; icons: doubled
inline constexpr std::size_t kPlanes = 12;         // u16
inline constexpr std::size_t kBitCount = 14;       // u16
inline constexpr std::size_t kCompression = 16;    // u32
inline constexpr std::size_t kSizeImage = 20;      // u32
inline constexpr std::size_t kXPelsPerMeter = 24;  // i32, 0 = not given
inline constexpr std::size_t kYPelsPerMeter = 28;  // i32, 0 = not given
inline constexpr std::size_t kClrUsed = 32;        // u32, 0 = the full palette
inline constexpr std::size_t kClrImportant = 36;   // u32, written as 0
// Colour masks of the 108- and 124-byte headers, also where they are taken from after any
// extended header (file offset 54 of a "BM" file).
inline constexpr std::size_t kRedMask = 40;
inline constexpr std::size_t kGreenMask = 44;
inline constexpr std::size_t kBlueMask = 48;
inline constexpr std::size_t kAlphaMask = 52;  // in headers of 56 bytes and more
using Size = Field<std::uint32_t, kSize>;
using Width = Field<std::int32_t, kWidth>;
using Height = Field<std::int32_t, kHeight>;
using Planes = Field<std::uint16_t, kPlanes>;
using BitCount = Field<std::uint16_t, kBitCount>;
using Compression = Field<std::uint32_t, kCompression>;
using SizeImage = Field<std::uint32_t, kSizeImage>;
using XPelsPerMeter = Field<std::int32_t, kXPelsPerMeter>;
using YPelsPerMeter = Field<std::int32_t, kYPelsPerMeter>;
using ClrUsed = Field<std::uint32_t, kClrUsed>;
using ClrImportant = Field<std::uint32_t, kClrImportant>;
using RedMask = Field<std::uint32_t, kRedMask>;
using GreenMask = Field<std::uint32_t, kGreenMask>;
using BlueMask = Field<std::uint32_t, kBlueMask>;
using AlphaMask = Field<std::uint32_t, kAlphaMask>;
}  // namespace info_header

// BI_BITFIELDS masks of a "BM" file: directly after a 40-byte header, inside an extended one.
inline constexpr std::size_t kMasksFileOffset = kInfoHeaderOffset + info_header::kRedMask;  // 54
inline constexpr std::size_t kMasksBytes = 12;

// Compression codes (biCompression). Any other value is passed on as stored.
inline constexpr std::uint32_t BI_RGB = 0;        // uncompressed rows
inline constexpr std::uint32_t BI_RLE8 = 1;       // RLE8 stream
inline constexpr std::uint32_t BI_RLE4 = 2;       // RLE4 stream
inline constexpr std::uint32_t BI_BITFIELDS = 3;  // uncompressed 16- or 32-bit rows with masks
inline constexpr std::uint32_t BI_ALPHABITFIELDS = 6;  // the same with an alpha mask after them

// The escapes of RLE8 and RLE4 streams: a code whose count byte is 0 is followed by one of
// these; any second byte from 3 up starts an absolute run of that many pixels.
namespace rle_escape {
inline constexpr std::uint8_t kEndOfLine = 0;
inline constexpr std::uint8_t kEndOfBitmap = 1;
inline constexpr std::uint8_t kDelta = 2;  // dx and dy follow
}  // namespace rle_escape

// Every code other than BI_RGB and BI_BITFIELDS is reported as run-length data.
constexpr bool IsRunLength(std::uint32_t compression) noexcept {
  return compression != BI_RGB && compression != BI_BITFIELDS;
}

// Colour masks, red, green, blue.
struct Masks {
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  friend constexpr bool operator==(const Masks&, const Masks&) = default;
};
inline constexpr Masks kMasks555{0x7C00, 0x03E0, 0x001F};          // plain 16-bit rows
inline constexpr Masks kMasks565{0xF800, 0x07E0, 0x001F};          // Order 7
inline constexpr Masks kMasks888{0x00FF0000, 0x0000FF00, 0x000000FF};  // plain 32-bit rows

constexpr Masks ReadMasks(ByteSpan bytes, std::size_t offset) noexcept {
  return {ReadU32(bytes, offset), ReadU32(bytes, offset + 4), ReadU32(bytes, offset + 8)};
}

// Palette entries.
inline constexpr std::size_t kRgbQuadSize = 4;    // blue, green, red, reserved
inline constexpr std::size_t kRgbTripleSize = 3;  // blue, green, red (core header)

// Depths a bitmap row may have.
constexpr bool IsValidBitCount(std::int64_t bits) noexcept {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// ---------------------------------------------------------------------------------------------
// Icon and cursor files.

inline constexpr std::uint16_t kIconTypeIcon = 1;
inline constexpr std::uint16_t kIconTypeCursor = 2;

// ICONDIR, 6 bytes at offset 0.
namespace icon_dir {
inline constexpr std::size_t kSize = 6;
inline constexpr std::size_t kReserved = 0;  // u16, 0
inline constexpr std::size_t kType = 2;      // u16, 1 icon, 2 cursor
inline constexpr std::size_t kCount = 4;     // u16, pages
using Reserved = Field<std::uint16_t, kReserved>;
using Type = Field<std::uint16_t, kType>;
using Count = Field<std::uint16_t, kCount>;
}  // namespace icon_dir

// ICONDIRENTRY, 16 bytes; page k (from 1) at 6 + 16 × (k − 1).
namespace icon_entry {
inline constexpr std::size_t kSize = 16;
inline constexpr std::size_t kWidth = 0;        // u8, 0 = 256
inline constexpr std::size_t kHeight = 1;       // u8, 0 = 256 (not doubled)
inline constexpr std::size_t kColorCount = 2;   // u8
inline constexpr std::size_t kReserved = 3;     // u8
inline constexpr std::size_t kPlanes = 4;       // u16; cursor: hot spot x
inline constexpr std::size_t kBitCount = 6;     // u16; cursor: hot spot y
inline constexpr std::size_t kBytesInRes = 8;   // u32
inline constexpr std::size_t kImageOffset = 12; // u32
using Width = Field<std::uint8_t, kWidth>;
using Height = Field<std::uint8_t, kHeight>;
using ColorCount = Field<std::uint8_t, kColorCount>;
using Reserved = Field<std::uint8_t, kReserved>;
using Planes = Field<std::uint16_t, kPlanes>;
using BitCount = Field<std::uint16_t, kBitCount>;
using BytesInRes = Field<std::uint32_t, kBytesInRes>;
using ImageOffset = Field<std::uint32_t, kImageOffset>;
}  // namespace icon_entry

// File offset of the directory entry of `page` (counting from 1; pages 1 to 65535).
constexpr std::uint64_t IconEntryOffset(std::uint32_t page) noexcept {
  return icon_dir::kSize + static_cast<std::uint64_t>(icon_entry::kSize) * (page == 0 ? 0 : page - 1);
}

// Pixels of a directory entry's width or height byte.
constexpr std::int32_t IconEntryDimension(std::uint8_t stored) noexcept {
  return stored == 0 ? 256 : stored;
}

// The bitmap form of an icon image: a 40-byte BITMAPINFOHEADER whose height is doubled.
inline constexpr std::size_t kIconSignatureBytes = 8;  // first bytes tested for a PNG signature
inline constexpr std::int32_t kLargeIconDimension = 256;

// ---------------------------------------------------------------------------------------------
// Rows and sizes.

// Magnitude of a 32- or 64-bit signed value, without the overflow of negating the minimum.
constexpr std::uint64_t Magnitude(std::int64_t v) noexcept {
  return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

// Bytes of one row: bits × |width| rounded up to a multiple of 32 bits. Any 32-bit depth and any
// width below 2^32 in magnitude fit: the product stays below 2^64 − 32.
constexpr std::uint64_t RowStride(std::uint32_t bits, std::int64_t width) noexcept {
  const std::uint64_t w = Magnitude(width);
  if (w > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint64_t>::max();
  return (static_cast<std::uint64_t>(bits) * w + 31) / 32 * 4;
}

// Stride of an icon's AND mask: 1 bit per pixel.
constexpr std::uint64_t MaskStride(std::int64_t width) noexcept { return RowStride(1, width); }

// Stride × |height|, saturated at the largest u64 rather than wrapped.
constexpr std::uint64_t ImageBytes(std::uint32_t bits, std::int64_t width, std::int64_t height) noexcept {
  const std::uint64_t stride = RowStride(bits, width);
  const std::uint64_t rows = Magnitude(height);
  if (rows != 0 && stride > std::numeric_limits<std::uint64_t>::max() / rows)
    return std::numeric_limits<std::uint64_t>::max();
  return stride * rows;
}

// ---------------------------------------------------------------------------------------------
// Resolution: files hold pixels per metre, the kernel's records dots per inch.

inline constexpr std::int32_t kDefaultDpi = 96;

// (ppm × 254 + 5000) / 10000 truncated toward zero, in 64 bits: 3780 → 96, 2835 → 72, 19 → 0.
// Every i32 input gives a result within ±54.6 million, so the result fits.
constexpr std::int32_t DpiFromPixelsPerMetre(std::int32_t ppm) noexcept {
  return static_cast<std::int32_t>((static_cast<std::int64_t>(ppm) * 254 + 5000) / 10000);
}

// (dpi × 10000 + 127) / 254 truncated: 96 → 3780, 72 → 2835, 300 → 11811. Taken in 64 bits, since
// dpi × 10000 leaves 32 bits above 429496 dpi; a resolution of 0 or less has no pixels per metre
// (0), and one whose value leaves the file's i32 field is saturated at its largest value.
constexpr std::uint32_t PixelsPerMetreFromDpi(std::int32_t dpi) noexcept {
  if (dpi <= 0) return 0;
  const std::uint64_t ppm = (static_cast<std::uint64_t>(dpi) * 10000 + 127) / 254;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  return static_cast<std::uint32_t>(ppm > kMax ? kMax : ppm);
}

}  // namespace bmp::layout

namespace bmp {
// The one short name of the layout namespace, for every file of the filter.
namespace lay = layout;
}  // namespace bmp
