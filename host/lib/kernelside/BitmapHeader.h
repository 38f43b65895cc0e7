// What a bitmap's information header says about its pixel data, read through the kernel as the
// filter reads it: the depth and the compression code as stored. The host checks them against
// the layouts the filter decodes before asking it for pixels, since the filter gives a kernel
// rows for any compression code, read or not.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "IconDirectory.h"
#include "KernelFile.h"
#include "Refusal.h"

namespace host {

struct BitmapHeader {
  std::uint32_t size = 0;         // the information header's size in bytes
  std::int32_t bitsPerPixel = 0;
  std::uint32_t compression = 0;  // as stored; 0 for headers without the field
  // An OS/2 2.x header (16 to 64 bytes, other than the Windows 40, 52 and 56): there 3 is
  // Huffman 1D and 4 is RLE24.
  bool os2 = false;
  // Bit fields (codes 3 and 6 of a Windows header): red, green, blue and alpha (0: none).
  std::array<std::uint32_t, 4> masks{};
  // The alpha mask a Windows header of 56 bytes or more stores beside 32-bit rows without bit
  // fields (code 0); 0 otherwise.
  std::uint32_t plainAlphaMask = 0;
};

// The header of a bitmap file ("BM", or the first image of an "BA" array), or of an icon or
// cursor page in bitmap form when entry is given; nullopt when there is none to read (a PNG
// page, a header of an unknown size), *unreadable (when given) set when the file could not be
// opened or read where the header is.
std::optional<BitmapHeader> ReadBitmapHeader(const KernelFile& file, const IconDirectoryEntry* entry = nullptr,
                                             bool* unreadable = nullptr);

// Whether the filter decodes the header's layout with the additions the host asks for: depths
// 1, 4, 8, 16, 24 and 32; RLE8 only at 8 bits, RLE4 only at 4; bit fields (codes 3 and 6) only
// at 16 and 32 bits of a Windows header, with masks of contiguous bits; nothing above. Nothing,
// or the refusal: kBitDepth (actual: the depth), kCompression (actual: the code, limit: the
// depth) or kMasks (limit: the depth, masks).
Refusal CheckBitmapLayout(const BitmapHeader& header);

// The name of a compression code as every description gives it: none, rle8, rle4, bitfields,
// png, and for the codes the filter does not decode jpeg, huffman1d and rle24 (OS/2), or
// "code N".
const char* CompressionCodeName(std::uint32_t code, bool os2) noexcept;

// What a code may stand for, for a refusal's words: "RLE8", "JPEG or OS/2 RLE24", ...
const char* CompressionCodeTitle(std::uint32_t code) noexcept;

// The refusal of the bitmap file's layout (CheckBitmapLayout), or nothing when its header
// cannot be read or is decoded.
Refusal CheckBitmapFileLayout(const KernelFile& file);

// What the filter's DESCRIBED_ONLY answer for page `page` (from 1) of the file stands for: the
// header it describes without loading (kDescribedOnly), from the bitmap's or the icon page's
// header; a refusal without a size when the header cannot be read.
Refusal DescribedOnlyRefusal(const KernelFile& file, std::int32_t page);

}  // namespace host
