// The structures in front of an image's pixel rows: the bitmap file header, or the icon
// directory with its one entry; the information header in one of its three sizes; the 5-6-5
// masks and the palette. Also the one builder of the 16-byte icon directory entry, which fresh
// icons, appended bitmap pages and PNG pages share.
#pragma once

#include <cstdint>

namespace bmp {

// Sizes and offsets of one image, in 64 bits so that a writer can refuse an image whose sizes
// the 32-bit (or, for the core header, 16-bit) fields cannot hold before it makes anything. One
// plan is made per save and handed to every writer of that save.
struct HeaderPlan {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth = 0;           // the requested depth, biBitCount
  std::int32_t kind = 0;            // HDR_BMP ... HDR_ICO
  std::uint32_t colourEntries = 0;  // palette entries, or 3 for the 5-6-5 masks
  bool writesMasks = false;         // 5-6-5 masks after a 40-byte header
  std::uint64_t stride = 0;         // bytes of one colour row in the file
  std::uint64_t maskStride = 0;     // bytes of one AND-mask row (icons and cursors)
  std::uint64_t imageSize = 0;      // colour rows (and AND-mask rows) together
  std::uint64_t pixelOffset = 0;    // bfOffBits, or the icon's colour rows from offset 0
  std::uint64_t fileSize = 0;       // bfSize, or the file's length for icons and cursors
  std::uint64_t bytesInRes = 0;     // dwBytesInRes (icons and cursors)
  // An addition (OPT_ADD_ENTRY_DEPTH): the page's directory entry carries planes 1 and the bit
  // count, as icon pages of other writers do; never for a page of a cursor file, whose entry
  // holds its hot spot there.
  bool entryCarriesDepth = false;

  bool IsIcon() const noexcept;
  bool HasPalette() const noexcept { return depth >= 1 && depth <= 8; }
};

// The plan for an image of width × height at `depth` with header kind `kind` (HDR_BMP ...
// HDR_ICO; any other value is HDR_OS2) and converted Order `order`. Width and height are taken
// as they are; the caller refuses negative values.
HeaderPlan PlanHeaders(std::int32_t width, std::int32_t height, std::int32_t depth,
                       std::int32_t kind, std::int32_t order);

// A plan made before the conversion, for Order 7 (the widest: it has room for the 5-6-5 masks),
// brought to the converted bitmap's Order: the masks and their 12 bytes go unless it is 7. The
// result is the plan PlanHeaders gives for `order`.
void SettleOrder(HeaderPlan* plan, std::int32_t order);

// True when every field of the plan fits the header it goes into: 32 bits everywhere, the core
// header's 16-bit width and height.
bool HeadersCanHold(const HeaderPlan& plan);

// The 16-byte ICONDIRENTRY of one page.
struct DirectoryEntry {
  std::int32_t width = 0;       // bWidth: its low 8 bits (256 becomes 0)
  std::int32_t height = 0;      // bHeight: the colour height, not doubled
  std::int32_t colourBits = 0;  // bColorCount: the low 8 bits of 2^colourBits
  std::uint16_t planes = 0;     // wPlanes: 0, a cursor's hot spot x
  std::uint16_t bitCount = 0;   // wBitCount: 0, a cursor's hot spot y
  std::uint32_t bytesInRes = 0;
  std::uint32_t imageOffset = 0;
};
void FillDirectoryEntry(std::uint8_t* entry, const DirectoryEntry& fields);

// The 6-byte ICONDIR of a fresh file of one page (idType 2 for HDR_CUR, else 1) followed by its
// entry: the 22 bytes in front of the page's image.
inline constexpr std::uint32_t kSinglePageDirectoryBytes = 22;
void FillSinglePageDirectory(std::uint8_t* bytes, std::int32_t kind, const DirectoryEntry& entry);

// The directory entry of a bitmap page of `plan` whose image starts at `imageOffset`;
// `convertedBits` is the converted bitmap's BitsPerPixel.
DirectoryEntry BitmapPageEntry(const HeaderPlan& plan, std::int32_t convertedBits,
                               std::uint32_t imageOffset);

// Writes the image's own headers at the file's current position: the information header (or
// the core header), the 5-6-5 masks and the palette (from paletteBlock + 8, read when the depth
// is 1, 4 or 8). The resolution comes from the converted bitmap; icon pages carry none. Each
// structure is one FileWrite, the core palette one per entry. SUCCESS, or ERR_WRITE at the
// first short write.
std::int32_t WriteImageHeaders(std::int64_t file, const HeaderPlan& plan, const void* converted,
                               const void* paletteBlock);

// Writes every header of a fresh single-image file at offset 0: the file header, or the icon
// directory (6 bytes) and its entry (16 bytes) in two writes, then the image's headers as above.
// SUCCESS, or ERR_WRITE at the first short write.
std::int32_t WriteHeaders(std::int64_t file, const HeaderPlan& plan, const void* converted,
                          const void* paletteBlock);

}  // namespace bmp
