/*
 * Builds bitmap, icon and PNG files in memory, byte by byte, for tests that need exact or
 * deliberately inconsistent input. The little-endian writers at the top feed the bitmap and icon
 * builders, which lay out header, palette and pixel rows and then patch in sizes and offsets; the
 * PNG part has its own big-endian chunk writer. Anything a test doesn't set gets a generated
 * value, and a value it does set is written as given, even if it contradicts the rest of the file.
 * Generated content depends only on the arguments, so building the same thing twice gives the same
 * bytes.
 */
#include "support/FileBuilders.h"

#include <algorithm>
#include <array>

namespace testsupport {
namespace {

// Pattern data is only generated up to this size; larger images (huge-width header tests) get no
// rows unless the test gives them.
constexpr std::size_t kMaxPatternBytes = 64u << 20;

// Above 8 bits there is no palette, even if clrUsed is set. Otherwise clrUsed is capped at 256 but
// not at what the depth can address: 4 bits with clrUsed 200 gives 200 entries, and with 0 gives
// 16.
std::size_t DefaultPaletteCount(std::uint16_t bits, std::uint32_t clrUsed) {
  if (bits > 8) return 0;
  if (clrUsed != 0) return std::min<std::uint32_t>(clrUsed, 256);
  return std::size_t{1} << bits;
}

// Entries are 0x00RRGGBB, so 0x112233 comes out as 33 22 11, followed by a zero byte unless
// triples is set. The 12-byte bitmap header takes the three-byte form.
void AppendPalette(Bytes& out, const std::vector<std::uint32_t>& entries, bool triples) {
  for (std::uint32_t c : entries) {
    out.push_back(static_cast<std::uint8_t>(c));        // blue
    out.push_back(static_cast<std::uint8_t>(c >> 8));   // green
    out.push_back(static_cast<std::uint8_t>(c >> 16));  // red
    if (!triples) out.push_back(0);
  }
}

}  // namespace

// The Put functions grow the vector with zeros when the field ends past it, and never shrink it. A
// write at offset size() is therefore an append, which AppendU16 and AppendU32 rely on.
void PutU8(Bytes& bytes, std::size_t offset, std::uint8_t value) {
  if (bytes.size() < offset + 1) bytes.resize(offset + 1);
  bytes[offset] = value;
}

void PutU16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  if (bytes.size() < offset + 2) bytes.resize(offset + 2);
  bytes[offset] = static_cast<std::uint8_t>(value);
  bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  if (bytes.size() < offset + 4) bytes.resize(offset + 4);
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void AppendU16(Bytes& bytes, std::uint16_t value) { PutU16(bytes, bytes.size(), value); }
void AppendU32(Bytes& bytes, std::uint32_t value) { PutU32(bytes, bytes.size(), value); }
void Append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

// Rows are padded to a multiple of 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
// words, so 12 bytes. A negative width counts by its magnitude, taken in unsigned arithmetic so
// that the lowest value doesn't overflow.
std::size_t StrideOf(int bits, std::int64_t width) {
  const std::uint64_t w = width < 0 ? 0 - static_cast<std::uint64_t>(width) : static_cast<std::uint64_t>(width);
  return static_cast<std::size_t>((static_cast<std::uint64_t>(bits) * w + 31) / 32 * 4);
}

Bytes PatternRows(int bits, std::int32_t width, std::int32_t height, std::uint8_t seed) {
  const std::size_t stride = StrideOf(bits, width);
  const std::size_t rows = height < 0 ? 0 - static_cast<std::size_t>(height) : static_cast<std::size_t>(height);
  // Dividing the limit, rather than multiplying stride by rows, keeps huge dimensions from
  // wrapping round to a small product.
  if (rows != 0 && stride > kMaxPatternBytes / rows) return {};
  const std::uint64_t w = width < 0 ? 0 - static_cast<std::uint64_t>(width) : static_cast<std::uint64_t>(width);
  // Only bytes that hold pixels get the pattern; padding stays zero. For 3 pixels at 24 bits that
  // is 9 of 12 bytes.
  const std::size_t used = static_cast<std::size_t>((static_cast<std::uint64_t>(bits) * w + 7) / 8);
  Bytes out(stride * rows, 0);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < used && i < stride; ++i)
      out[r * stride + i] = static_cast<std::uint8_t>(r * 31 + i * 7 + seed + 1);
  return out;
}

// The multipliers are odd, so no channel repeats a value within 256 entries and a wrong index
// shows up as a wrong colour. Entry 0 is 0x0B03C8, entry 1 is 0x305EFD.
std::vector<std::uint32_t> PatternPalette(std::size_t count) {
  std::vector<std::uint32_t> p(count);
  for (std::size_t k = 0; k < count; ++k)
    p[k] = static_cast<std::uint32_t>(((k * 37 + 11) & 0xFF) << 16 | ((k * 91 + 3) & 0xFF) << 8 |
                                      ((k * 53 + 200) & 0xFF));
  return p;
}

// ---------------------------------------------------------------------------------------------

BmpBuilder& BmpBuilder::Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  // The number of masks stored here, three or four, later decides whether an alpha mask is written
  // and how far the palette and pixels move.
  masks_ = std::vector<std::uint32_t>{red, green, blue};
  return *this;
}

BmpBuilder& BmpBuilder::Masks(std::uint32_t red, std::uint32_t green, std::uint32_t blue,
                              std::uint32_t alpha) {
  masks_ = std::vector<std::uint32_t>{red, green, blue, alpha};
  return *this;
}

// The 12-byte header has no colour count field, so clrUsed_ is ignored for it and the depth alone
// sets the palette size.
std::vector<std::uint32_t> BmpBuilder::PaletteEntries() const {
  if (palette_) return *palette_;
  return PatternPalette(DefaultPaletteCount(bits_, headerSize_ == 12 ? 0 : clrUsed_));
}

Bytes BmpBuilder::PixelData() const {
  if (pixels_) return *pixels_;
  return PatternRows(bits_, width_, height_);
}

Bytes BmpBuilder::Header() const {
  Bytes h;
  if (headerSize_ == 12) {
    PutU32(h, 0, 12);
    // The 12-byte header holds 16-bit dimensions, so only the low half is kept: 70000 is stored as
    // 4464.
    PutU16(h, 4, static_cast<std::uint16_t>(width_));
    PutU16(h, 6, static_cast<std::uint16_t>(height_));
    PutU16(h, 8, planes_);
    PutU16(h, 10, bits_);
    return h;
  }
  // The size field itself is always written; headers of absurd sizes are written as their
  // first 64 bytes only.
  const std::size_t n = headerSize_ < 4 ? 4 : headerSize_ <= 4096 ? headerSize_ : 64;
  h.assign(n, 0);
  // Fields that don't fit whole are skipped. Calling PutU32 directly would grow a short header
  // past n and shift everything that follows it.
  auto put32 = [&](std::size_t off, std::uint32_t v) {
    if (off + 4 <= n) PutU32(h, off, v);
  };
  auto put16 = [&](std::size_t off, std::uint16_t v) {
    if (off + 2 <= n) PutU16(h, off, v);
  };
  const std::size_t pixelBytes = PixelData().size();
  PutU32(h, 0, headerSize_);
  put32(4, static_cast<std::uint32_t>(width_));
  put32(8, static_cast<std::uint32_t>(height_));
  put16(12, planes_);
  put16(14, bits_);
  put32(16, compression_);
  // Without an override this is the length of the rows really produced, so it is 0 when the image
  // is too large for pattern data.
  put32(20, sizeImage_ ? *sizeImage_ : static_cast<std::uint32_t>(pixelBytes));
  put32(24, static_cast<std::uint32_t>(xPpm_));
  put32(28, static_cast<std::uint32_t>(yPpm_));
  put32(32, clrUsed_);
  // Masks go inside the header only if it has room for them and isn't the 40-byte form; for those
  // cases Build() appends them after the header. The alpha mask needs 56 bytes.
  if (masks_ && headerSize_ != 40 && n >= 52) {
    put32(40, (*masks_)[0]);
    put32(44, (*masks_)[1]);
    put32(48, (*masks_)[2]);
    if (masks_->size() > 3 && n >= 56) put32(52, (*masks_)[3]);
  }
  return h;
}

// Repeats the layout arithmetic of Build(), so the two must change together. A 40-byte header at 8
// bits without masks gives 14 + 40 + 4 * 256 = 1078, or 1092 with the array header. An offBits_
// override has no effect here.
std::size_t BmpBuilder::PixelOffset() const {
  const std::size_t base = array_ ? 14 : 0;
  const std::size_t header = Header().size();
  const bool masksAfter = masks_ && (headerSize_ == 40 || header < 52);
  const std::size_t entry = headerSize_ == 12 ? 3 : 4;
  return base + 14 + header + (masksAfter ? 4 * masks_->size() : 0) + entry * PaletteEntries().size();
}

Bytes BmpBuilder::Build() const {
  const Bytes header = Header();
  const Bytes pixels = PixelData();
  const std::size_t base = array_ ? 14 : 0;
  // Space for the file header, and the array header if wanted, is reserved as zeros and filled in
  // last, once the offsets are known.
  Bytes out(base + 14, 0);
  Append(out, header);
  if (masks_ && (headerSize_ == 40 || header.size() < 52))
    for (std::uint32_t m : *masks_) AppendU32(out, m);
  AppendPalette(out, PaletteEntries(), headerSize_ == 12);
  const std::size_t pixelOffset = out.size();
  Append(out, pixels);

  if (array_) {
    PutU16(out, 0, 0x4142);
    PutU32(out, 2, static_cast<std::uint32_t>(28 + header.size()));
    PutU32(out, 6, 0);  // offNext: the last array header
    PutU16(out, 10, 0);
    PutU16(out, 12, 0);
  }
  PutU16(out, base + 0, 0x4D42);
  PutU32(out, base + 2, fileSize_ ? *fileSize_ : static_cast<std::uint32_t>(out.size()));
  // Offsets count from the start of the whole output, so with an array header they include its 14
  // bytes.
  PutU32(out, base + 10, offBits_ ? *offBits_ : static_cast<std::uint32_t>(pixelOffset));
  return out;
}

// ---------------------------------------------------------------------------------------------

IconPage IconPage::Bitmap(std::int32_t width, std::int32_t height, std::uint16_t bits) {
  IconPage p;
  p.width = width;
  p.height = height;
  p.bits = bits;
  return p;
}

// The PNG data isn't parsed; depth and dimensions only feed the directory entry and may disagree
// with the image.
IconPage IconPage::Png(Bytes data, std::uint16_t bitCount, std::int32_t width, std::int32_t height) {
  IconPage p;
  p.png = true;
  p.pngData = std::move(data);
  p.bits = bitCount;
  p.width = width;
  p.height = height;
  return p;
}

std::vector<std::uint32_t> IconPage::PaletteEntries() const {
  if (palette) return *palette;
  return PatternPalette(DefaultPaletteCount(bits, clrUsed));
}

Bytes IconPage::XorRows() const {
  if (xorRows) return *xorRows;
  return PatternRows(bits, width, height, 5);
}

// One bit per pixel, with rows alternating between 0x55 and 0xAA to form a checkerboard. A height
// of zero or less gives no mask at all.
Bytes IconPage::AndMask() const {
  if (andMask) return *andMask;
  const std::size_t stride = StrideOf(1, width);
  const std::size_t rows = static_cast<std::size_t>(std::max(height, 0));
  const std::size_t used = (static_cast<std::size_t>(std::max(width, 0)) + 7) / 8;
  if (rows != 0 && stride > kMaxPatternBytes / rows) return {};
  Bytes m(stride * rows, 0);
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < used; ++i) m[r * stride + i] = (r & 1) ? 0xAA : 0x55;
  return m;
}

Bytes IconPage::ImageBytes() const {
  if (png) return pngData;
  // The 108- and 124-byte headers are written whole (zero past the first 40 bytes); any other
  // size only in its field, over 40 bytes.
  Bytes out(headerSize == 108 || headerSize == 124 ? headerSize : 40, 0);
  const Bytes rows = XorRows();
  const Bytes mask = AndMask();
  PutU32(out, 0, headerSize);
  PutI32(out, 4, width);
  // The stored height covers the colour rows and the mask together, so 32 becomes 64. Doubling in
  // 64 bits avoids signed overflow.
  PutI32(out, 8, storedHeight ? *storedHeight : static_cast<std::int32_t>(2 * static_cast<std::int64_t>(height)));
  PutU16(out, 12, 1);
  PutU16(out, 14, bits);
  PutU32(out, 16, compression);
  PutU32(out, 20, static_cast<std::uint32_t>(rows.size() + mask.size()));
  PutI32(out, 24, xPpm);
  PutI32(out, 28, yPpm);
  PutU32(out, 32, clrUsed);
  AppendPalette(out, PaletteEntries(), false);
  Append(out, rows);
  Append(out, mask);
  return out;
}

// Pages count from 1. With three pages the first image lies at 6 + 16 * 3 = 54; a number past the
// last page gives the end of the file.
std::size_t IconBuilder::ImageOffset(std::size_t page) const {
  std::size_t offset = 6 + 16 * pages_.size();
  for (std::size_t k = 1; k < page && k <= pages_.size(); ++k) offset += pages_[k - 1].ImageBytes().size();
  return offset;
}

Bytes IconBuilder::Build() const {
  Bytes out;
  AppendU16(out, 0);
  AppendU16(out, type_);
  AppendU16(out, count_ ? *count_ : static_cast<std::uint16_t>(pages_.size()));
  std::vector<Bytes> images;
  // Images are serialised first because the directory, which precedes them, needs their sizes.
  for (const IconPage& p : pages_) images.push_back(p.ImageBytes());
  std::size_t offset = 6 + 16 * pages_.size();
  for (std::size_t k = 0; k < pages_.size(); ++k) {
    const IconPage& p = pages_[k];
    // The directory has one byte per dimension, so 256 and above is written as 0.
    auto dim = [](std::int32_t v) { return static_cast<std::uint8_t>(v >= 256 || v <= 0 ? 0 : v); };
    out.push_back(p.entryWidth ? *p.entryWidth : dim(p.width));
    out.push_back(p.entryHeight ? *p.entryHeight : dim(p.height));
    const std::uint8_t colours = (!p.png && p.bits < 8) ? static_cast<std::uint8_t>(1u << p.bits) : 0;
    out.push_back(p.entryColorCount ? *p.entryColorCount : colours);
    out.push_back(0);
    AppendU16(out, p.entryPlanes ? *p.entryPlanes : 1);
    AppendU16(out, p.entryBitCount ? *p.entryBitCount : p.bits);
    AppendU32(out, p.entryBytesInRes ? *p.entryBytesInRes : static_cast<std::uint32_t>(images[k].size()));
    AppendU32(out, p.entryImageOffset ? *p.entryImageOffset : static_cast<std::uint32_t>(offset));
    // Advances by the real size, so an overridden size or offset in one entry doesn't disturb the
    // entries after it.
    offset += images[k].size();
  }
  for (const Bytes& image : images) Append(out, image);
  return out;
}

// ---------------------------------------------------------------------------------------------

namespace {

std::uint32_t Crc32(const std::uint8_t* data, std::size_t n, std::uint32_t crc = 0) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // Inverting on entry and exit lets a previous result be passed back in as crc to continue over
  // more data.
  crc = ~crc;
  for (std::size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

void AppendU32Be(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void AppendChunk(Bytes& out, const char* type, const Bytes& data) {
  AppendU32Be(out, static_cast<std::uint32_t>(data.size()));
  // Taken after the length is written, because a PNG chunk's CRC covers the type and data but not
  // the length.
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  Append(out, data);
  AppendU32Be(out, Crc32(out.data() + start, out.size() - start));
}

}  // namespace

Bytes MinimalPng(std::uint32_t width, std::uint32_t height, std::optional<std::uint32_t> pixelsPerMetre) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  AppendU32Be(ihdr, width);
  AppendU32Be(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, filter 0, no interlace
  AppendChunk(out, "IHDR", ihdr);
  if (pixelsPerMetre) {
    Bytes phys;
    AppendU32Be(phys, *pixelsPerMetre);
    AppendU32Be(phys, *pixelsPerMetre);
    phys.push_back(1);  // metres
    AppendChunk(out, "pHYs", phys);
  }
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);  // filter: none
    for (std::uint32_t x = 0; x < width; ++x)
      raw.insert(raw.end(), {static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8),
                             static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(x & 1 ? 0x80 : 0xFF)});
  }
  Bytes z = {0x78, 0x01};
  std::size_t pos = 0;
  // Stored deflate blocks need no compressor but hold at most 65535 bytes each. An 8 by 8 image
  // has 8 * 33 = 264 raw bytes, giving the block header 01 08 01 F7 FE. The loop runs once even
  // for empty data, so a final block is present.
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - pos, 65535);
    z.push_back(pos + n == raw.size() ? 1 : 0);  // stored block, final flag
    z.push_back(static_cast<std::uint8_t>(n));
    z.push_back(static_cast<std::uint8_t>(n >> 8));
    z.push_back(static_cast<std::uint8_t>(~n));
    z.push_back(static_cast<std::uint8_t>(~n >> 8));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(pos), raw.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  } while (pos < raw.size());
  // Adler-32 over the uncompressed bytes, which ends the zlib stream in big-endian order.
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  AppendU32Be(z, (b << 16) | a);
  AppendChunk(out, "IDAT", z);
  AppendChunk(out, "IEND", {});
  return out;
}

// Only the signature is real; the filler forms no valid chunks. Sizes below 8 still give the full
// 8-byte signature.
Bytes FakePng(std::size_t size) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (std::size_t i = out.size(); i < size; ++i) out.push_back(static_cast<std::uint8_t>(i * 13));
  return out;
}

Bytes ManyPageIcon(int pages, std::uint16_t bits) {
  IconBuilder icon;
  for (int i = 0; i < pages; ++i) {
    IconPage page = IconPage::Bitmap(32, 32, bits);
    // The page index as seed makes the pixels differ from page to page; it is cut to a byte, so
    // page 256 repeats page 0.
    page.xorRows = PatternRows(bits, 32, 32, static_cast<std::uint8_t>(i));
    icon.Add(page);
  }
  return icon.Build();
}

}  // namespace testsupport
