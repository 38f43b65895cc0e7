/*
 * Finds the information header of a bitmap file or icon page, reads its depth, compression code
 * and masks, and judges whether they form a layout the filter decodes. ReadBitmapHeader takes the
 * place from HeaderOffset and reads in steps, because the size in the first four bytes decides how
 * much more belongs to the header. CheckBitmapLayout works on the resulting struct alone, without
 * the file, and CheckBitmapFileLayout joins the two for bitmap files. DescribedOnlyRefusal uses
 * the same reader, but still reports the stored size when the header itself is of no known kind.
 */
#include "BitmapHeader.h"

#include <bit>

#include "Codes.h"
#include "common/Bmp/Layouts.h"

namespace host {
namespace {

namespace lay = bmp::layout;

// Where the header starts: after the file header of a bitmap, after the array header and the
// first file header of a bitmap array, at the entry's offset for an icon or cursor page.
std::optional<std::int64_t> HeaderOffset(const KernelFile& file, const IconDirectoryEntry* entry) {
  if (entry) return entry->png ? std::nullopt : std::optional<std::int64_t>(entry->offset);
  std::uint8_t magic[2];
  if (!file.ReadAt(0, magic, sizeof magic)) return std::nullopt;
  const std::uint16_t type = lay::ReadU16(lay::ByteSpan(magic, sizeof magic), 0);
  if (type == lay::kMagicBitmap) return static_cast<std::int64_t>(lay::kInfoHeaderOffset);
  if (type == lay::kMagicArray) return static_cast<std::int64_t>(lay::kArrayInfoHeaderOffset);
  return std::nullopt;
}

}  // namespace

std::optional<BitmapHeader> ReadBitmapHeader(const KernelFile& file, const IconDirectoryEntry* entry,
                                             bool* unreadable) {
  bool scratch = false;
  // Callers may pass no flag; pointing at a local lets every path below write through it
  // unchecked.
  if (!unreadable) unreadable = &scratch;
  *unreadable = false;
  const auto failed = [&] {
    *unreadable = true;
    return std::nullopt;
  };
  if (!file.IsOpen()) return failed();
  const std::optional<std::int64_t> at = HeaderOffset(file, entry);
  if (!at) return std::nullopt;
  std::uint8_t bytes[20] = {};
  if (!file.ReadAt(*at, bytes, 4)) return failed();
  // The span views the buffer and does not copy it, so the longer reads below show through it too.
  const lay::ByteSpan span(bytes, sizeof bytes);
  BitmapHeader h;
  h.size = lay::Get<lay::info_header::Size>(span);
  if (h.size == lay::kCoreHeaderSize) {
    // The core header: 16-bit width, height, planes and bit count.
    if (!file.ReadAt(*at, bytes, lay::kCoreHeaderSize)) return failed();
    // Compression keeps its default 0 here, so the layout check treats a core header as
    // uncompressed.
    h.bitsPerPixel = lay::ReadU16(span, 10);
    return h;
  }
  const bool windows = h.size == lay::kInfoHeaderSize || h.size == 52 || h.size == 56 ||
                       h.size == lay::kV4HeaderSize || h.size == lay::kV5HeaderSize;
  // The Windows sizes are ruled out first because 40, 52 and 56 also lie between 16 and 64: 64
  // counts as OS/2, 40 does not, and 65 is neither.
  h.os2 = !windows && h.size >= 16 && h.size <= 64;
  if (!windows && !h.os2) return std::nullopt;
  // Sixteen bytes reach just past the bit count; the compression field needs all 20. A header of
  // 16 to 19 bytes ends before that field, so what follows it must not be taken for a code.
  const std::uint32_t read = h.size >= sizeof bytes ? sizeof bytes : 16;
  if (!file.ReadAt(*at, bytes, read)) return failed();
  h.bitsPerPixel = lay::Get<lay::info_header::BitCount>(span);
  h.compression = read == sizeof bytes ? lay::Get<lay::info_header::Compression>(span) : 0;
  if (windows && (h.compression == lay::BI_BITFIELDS || h.compression == lay::BI_ALPHABITFIELDS)) {
    // Behind a 40-byte header (four with code 6), inside a larger one (alpha from 56 bytes).
    const std::uint32_t count =
        h.size == lay::kInfoHeaderSize ? (h.compression == lay::BI_ALPHABITFIELDS ? 4 : 3) : (h.size >= 56 ? 4 : 3);
    // One offset serves both cases, since masks behind a 40-byte header start where a larger
    // header holds its own. With 52 bytes three masks are read and the alpha mask stays 0.
    std::uint8_t masks[16] = {};
    if (!file.ReadAt(*at + lay::info_header::kRedMask, masks, 4 * count)) return failed();
    for (std::uint32_t k = 0; k < count; ++k) h.masks[k] = lay::ReadU32(lay::ByteSpan(masks, sizeof masks), 4 * k);
  }
  if (windows && h.compression == lay::BI_RGB && h.bitsPerPixel == 32 && h.size >= 56) {
    std::uint8_t alpha[4] = {};
    // The alpha mask follows the red, green and blue ones of 4 bytes each, hence 12; it lies
    // inside the header only from 56 bytes on.
    if (!file.ReadAt(*at + lay::info_header::kRedMask + 12, alpha, sizeof alpha)) return failed();
    h.plainAlphaMask = lay::ReadU32(lay::ByteSpan(alpha, sizeof alpha), 0);
  }
  return h;
}

// The order of the checks picks the refusal reported: JPEG data with depth 0 is refused for its
// compression, not its depth. OS/2 code 4 passes the first test, so a bad depth is named before
// the code is.
Refusal CheckBitmapLayout(const BitmapHeader& h) {
  Refusal r;
  const std::int32_t bits = h.bitsPerPixel;
  // JPEG and PNG data, and codes nobody defined, at whatever depth the header gives (often 0).
  if (h.compression > lay::BI_BITFIELDS && h.compression != lay::BI_ALPHABITFIELDS && !(h.os2 && h.compression == 4)) {
    r.what = Refused::kCompression;
    r.code = ERR_FORMAT;
    r.actual = h.compression;
    r.limit = bits;
    return r;
  }
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    r.what = Refused::kBitDepth;
    r.code = ERR_FORMAT;
    r.actual = bits;
    return r;
  }
  bool decoded = false;
  switch (h.compression) {
    case lay::BI_RGB: decoded = true; break;
    case lay::BI_RLE8: decoded = bits == 8; break;
    case lay::BI_RLE4: decoded = bits == 4; break;
    case lay::BI_BITFIELDS:
    case lay::BI_ALPHABITFIELDS: decoded = !h.os2 && (bits == 16 || bits == 32); break;
    default: break;
  }
  if (decoded && (h.compression == lay::BI_BITFIELDS || h.compression == lay::BI_ALPHABITFIELDS)) {
    // Each mask one run of bits (or none): scattered bits are no channel the filter reads.
    for (const std::uint32_t m : h.masks) {
      // Shifting out the trailing zeros leaves 2^n - 1 for a single run: 0xF800 gives 0x1F, and
      // 0x1F & 0x20 is 0. A mask of 5 gives 5 & 6 = 4 and is refused. Zero is handled apart
      // because its count of 32 would be an invalid shift.
      const std::uint32_t run = m == 0 ? 0 : m >> std::countr_zero(m);
      if ((run & (run + 1)) != 0) {
        r.what = Refused::kMasks;
        r.code = ERR_FORMAT;
        r.limit = bits;
        r.masks = h.masks;
        return r;
      }
    }
  }
  if (decoded) return r;
  // Known codes at a depth they do not fit end here, such as RLE8 at 4 bits, along with the OS/2
  // readings of 3 and 4.
  r.what = Refused::kCompression;
  r.code = ERR_FORMAT;
  r.actual = h.compression;
  r.limit = bits;
  return r;
}

const char* CompressionCodeTitle(std::uint32_t code) noexcept {
  switch (code) {
    case lay::BI_RGB: return "none";
    case lay::BI_RLE8: return "RLE8";
    case lay::BI_RLE4: return "RLE4";
    case lay::BI_BITFIELDS: return "bitfields or OS/2 Huffman 1D";
    case 4: return "JPEG or OS/2 RLE24";
    case 5: return "PNG";
    case lay::BI_ALPHABITFIELDS: return "alpha bitfields";
    default: return "unknown";
  }
}

Refusal CheckBitmapFileLayout(const KernelFile& file) {
  const std::optional<BitmapHeader> header = ReadBitmapHeader(file);
  return header ? CheckBitmapLayout(*header) : Refusal{};
}

Refusal DescribedOnlyRefusal(const KernelFile& file, std::int32_t page) {
  Refusal r;
  r.what = Refused::kDescribedOnly;
  r.code = DESCRIBED_ONLY;
  std::uint8_t head[6] = {};
  std::optional<IconDirectoryEntry> entry;
  if (file.ReadAt(0, head, sizeof head) && IsIconDirectoryHead(head, sizeof head)) {
    entry = IconDirectory::ReadEntry(file, page);
    r.png = true;
    // A null entry means a bitmap file to the calls below, so a directory without a readable entry
    // has to stop here.
    if (!entry) return r;
  }
  if (const std::optional<BitmapHeader> header = ReadBitmapHeader(file, entry ? &*entry : nullptr)) {
    r.actual = header->size;
    r.os2 = header->os2;
  } else if (const std::optional<std::int64_t> at = HeaderOffset(file, entry ? &*entry : nullptr)) {
    // A header of unknown size, say 200 bytes, still has a known offset, so its raw size is
    // fetched for the refusal. A PNG page has no offset and skips this.
    std::uint8_t size[4];
    if (file.ReadAt(*at, size, sizeof size)) r.actual = lay::ReadU32(lay::ByteSpan(size, sizeof size), 0);
  }
  return r;
}

// Unlike CompressionCodeTitle, this knows the header's kind, so codes 3 and 4 get one name each.
const char* CompressionCodeName(std::uint32_t code, bool os2) noexcept {
  switch (code) {
    case lay::BI_RGB: return "none";
    case lay::BI_RLE8: return "rle8";
    case lay::BI_RLE4: return "rle4";
    case lay::BI_BITFIELDS: return os2 ? "huffman1d" : "bitfields";
    case 4: return os2 ? "rle24" : "jpeg";
    case 5: return "png";
    case lay::BI_ALPHABITFIELDS: return "bitfields";
    default: return "unknown";
  }
}

}  // namespace host
