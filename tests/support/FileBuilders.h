// Builders of whole bitmap, bitmap-array, icon and cursor files in code, for the tests of every
// part of the filter. Each builder states the fields a test cares about and fills the rest the
// way a well-formed file has them; Build() answers the file's bytes, which a test may then
// truncate or overwrite to make a hostile file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Little-endian stores into a byte vector, growing it as needed.
void PutU8(Bytes& bytes, std::size_t offset, std::uint8_t value);
void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value);
inline void PutI32(Bytes& bytes, std::size_t offset, std::int32_t value) {
  PutU32(bytes, offset, static_cast<std::uint32_t>(value));
}
void AppendU16(Bytes& bytes, std::uint16_t value);
void AppendU32(Bytes& bytes, std::uint32_t value);
void Append(Bytes& bytes, const Bytes& more);

// Bytes of one row at `bits` per pixel, padded to a multiple of 4 bytes.
std::size_t StrideOf(int bits, std::int64_t width);

// Rows of a test pattern: |height| rows at the stride, every byte a function of its row and
// position, so that a misplaced row or byte shows.
Bytes PatternRows(int bits, std::int32_t width, std::int32_t height, std::uint8_t seed = 0);

// A palette of `count` entries as 0x00RRGGBB values, distinct and non-grey.
std::vector<std::uint32_t> PatternPalette(std::size_t count);

// A bitmap file: BITMAPFILEHEADER, an information header of any size, masks, palette and rows;
// optionally wrapped as the first image of a bitmap array ("BA").
class BmpBuilder {
 public:
  BmpBuilder() = default;
  BmpBuilder(std::int32_t width, std::int32_t height, std::uint16_t bits)
      : width_(width), height_(height), bits_(bits) {}

  // 12 (core), 40, 64, 108, 124, or any other size: fields are written as far as the size
  // reaches (the 4-byte size field always).
  BmpBuilder& HeaderSize(std::uint32_t size) { headerSize_ = size; return *this; }
  BmpBuilder& Width(std::int32_t v) { width_ = v; return *this; }
  BmpBuilder& Height(std::int32_t v) { height_ = v; return *this; }
  BmpBuilder& Bits(std::uint16_t v) { bits_ = v; return *this; }
  BmpBuilder& Planes(std::uint16_t v) { planes_ = v; return *this; }
  BmpBuilder& Compression(std::uint32_t v) { compression_ = v; return *this; }
  BmpBuilder& ClrUsed(std::uint32_t v) { clrUsed_ = v; return *this; }
  BmpBuilder& SizeImage(std::uint32_t v) { sizeImage_ = v; return *this; }
  BmpBuilder& Resolution(std::int32_t xPpm, std::int32_t yPpm) { xPpm_ = xPpm; yPpm_ = yPpm; return *this; }
  // BI_BITFIELDS masks: after a 40-byte header they follow it; in a header of 52 bytes or more
  // they stand at header offsets 40, 44, 48 (file offset 54); after a shorter header they follow.
  BmpBuilder& Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue);
  // With an alpha mask: at header offset 52 in a header of 56 bytes or more, else the fourth
  // mask behind the three (the layout of BI_ALPHABITFIELDS after a 40-byte header).
  BmpBuilder& Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue, std::uint32_t alpha);
  // Palette entries as 0x00RRGGBB; without a call, depths up to 8 bits get a pattern palette
  // of clrUsed entries (or the full 2^bits when clrUsed is 0). Core headers store RGBTRIPLEs.
  BmpBuilder& Palette(std::vector<std::uint32_t> entries) { palette_ = std::move(entries); return *this; }
  BmpBuilder& NoPalette() { palette_ = std::vector<std::uint32_t>{}; return *this; }
  // Pixel data as stored (rows in file order, or an RLE stream); without a call, pattern rows.
  BmpBuilder& Pixels(Bytes data) { pixels_ = std::move(data); return *this; }
  // Overrides of bfOffBits and bfSize (otherwise the real offset and size).
  BmpBuilder& OffBits(std::uint32_t v) { offBits_ = v; return *this; }
  BmpBuilder& FileSizeField(std::uint32_t v) { fileSize_ = v; return *this; }
  // Wraps the file as the first image of a bitmap array: "BA" header at 0, "BM" at 14.
  BmpBuilder& Array(bool on = true) { array_ = on; return *this; }

  Bytes Build() const;
  // File offset of the pixel data in what Build() answers.
  std::size_t PixelOffset() const;
  // The pixel data Build() writes (the given bytes or the pattern rows).
  Bytes PixelData() const;
  // The palette Build() writes.
  std::vector<std::uint32_t> PaletteEntries() const;

 private:
  Bytes Header() const;

  std::int32_t width_ = 4;
  std::int32_t height_ = 4;
  std::uint16_t bits_ = 8;
  std::uint16_t planes_ = 1;
  std::uint32_t headerSize_ = 40;
  std::uint32_t compression_ = 0;
  std::uint32_t clrUsed_ = 0;
  std::optional<std::uint32_t> sizeImage_;
  std::int32_t xPpm_ = 0;
  std::int32_t yPpm_ = 0;
  std::optional<std::vector<std::uint32_t>> masks_;
  std::optional<std::vector<std::uint32_t>> palette_;
  std::optional<Bytes> pixels_;
  std::optional<std::uint32_t> offBits_;
  std::optional<std::uint32_t> fileSize_;
  bool array_ = false;
};

// One page of an icon or cursor file, in bitmap form or in PNG form.
struct IconPage {
  // Bitmap form: a 40-byte header (or headerSize: a 108- or 124-byte header is written whole,
  // any other size only in its field), palette, XOR rows, AND mask.
  static IconPage Bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits);
  // PNG form: the data as given; the entry's wBitCount is `bitCount`.
  static IconPage Png(Bytes data, std::uint16_t bitCount = 32, std::int32_t width = 0,
                      std::int32_t height = 0);

  bool png = false;
  Bytes pngData;

  std::int32_t width = 32;
  std::int32_t height = 32;                 // image rows; the header stores twice this
  std::uint16_t bits = 4;
  std::uint32_t headerSize = 40;
  std::optional<std::int32_t> storedHeight;  // override of the header's doubled height
  std::uint32_t compression = 0;
  std::int32_t xPpm = 0;
  std::int32_t yPpm = 0;
  std::uint32_t clrUsed = 0;
  std::optional<std::vector<std::uint32_t>> palette;  // default: pattern palette for bits <= 8
  std::optional<Bytes> xorRows;                       // default: pattern rows
  std::optional<Bytes> andMask;                       // default: a checkerboard of 1-bit rows

  // Directory entry overrides (otherwise derived from the image).
  std::optional<std::uint8_t> entryWidth, entryHeight, entryColorCount;
  std::optional<std::uint16_t> entryPlanes, entryBitCount;  // cursor: hot spot x, y
  std::optional<std::uint32_t> entryBytesInRes, entryImageOffset;

  // The image bytes as they go into the file.
  Bytes ImageBytes() const;
  Bytes XorRows() const;
  Bytes AndMask() const;
  std::vector<std::uint32_t> PaletteEntries() const;
};

// An icon (type 1) or cursor (type 2) file: ICONDIR, one entry per page, then the images in
// page order.
class IconBuilder {
 public:
  explicit IconBuilder(std::uint16_t type = 1) : type_(type) {}
  IconBuilder& Type(std::uint16_t type) { type_ = type; return *this; }
  IconBuilder& CountField(std::uint16_t count) { count_ = count; return *this; }
  IconBuilder& Add(IconPage page) { pages_.push_back(std::move(page)); return *this; }

  Bytes Build() const;
  // File offset of page k's image (from 1) in what Build() answers.
  std::size_t ImageOffset(std::size_t page) const;
  const std::vector<IconPage>& Pages() const { return pages_; }

 private:
  std::uint16_t type_;
  std::optional<std::uint16_t> count_;
  std::vector<IconPage> pages_;
};

// A small, valid PNG stream (colour type 6, 8 bits, stored deflate blocks) of a test pattern,
// with an optional pHYs chunk; for PNG icon pages that a real decoder must read.
Bytes MinimalPng(std::uint32_t width, std::uint32_t height,
                 std::optional<std::uint32_t> pixelsPerMetre = std::nullopt);

// The 8-byte PNG signature followed by `size` - 8 filler bytes: enough for code that only looks
// at the signature and hands the data on.
Bytes FakePng(std::size_t size);

// An icon of `pages` pages of 32 x 32 at `bits`, each page's pixels distinct.
Bytes ManyPageIcon(int pages, std::uint16_t bits = 8);

}  // namespace testsupport
