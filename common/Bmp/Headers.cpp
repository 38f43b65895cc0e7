/*
 * Works out the size and place of every structure in front of an image's rows, then writes those
 * structures in file order. PlanHeaders does the arithmetic once in 64 bits, and the writers take
 * their sizes from that plan. HeadersCanHold has to accept the plan before anything is written,
 * because the writers narrow its values to the field widths without checking. SettleOrder may
 * shrink the plan once the converted Order is known. WriteHeaders puts the file header or icon
 * directory down first and hands over to WriteImageHeaders, which also serves a page written on
 * its own. Neither seeks: each structure lands where the previous write ended.
 */
#include "Headers.h"

#include <array>
#include <cstddef>
#include <limits>

#include "Codes.h"
#include "FileIo.h"
#include "Layouts.h"
#include "Records.h"

namespace bmp {
namespace {

namespace bm = rec::bitmap;

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
// Ties the literal 22 in the header to the two layouts: WriteHeaders sizes its stack buffer and
// PlanHeaders its offsets by it.
static_assert(kSinglePageDirectoryBytes == lay::icon_dir::kSize + lay::icon_entry::kSize);

bool IsIconKind(std::int32_t kind) { return kind == HDR_CUR || kind == HDR_ICO; }

// The 40-byte BITMAPINFOHEADER stands behind kinds 1, 4, 5 and 6; kind 2 has the core header,
// kind 3 (and any unknown kind) the 64-byte OS/2 2.x header.
std::uint32_t InfoHeaderBytes(std::int32_t kind) {
  if (kind == HDR_OS2_CORE) return lay::kCoreHeaderSize;
  if (kind == HDR_BMP || kind == HDR_BMP_RLE || IsIconKind(kind)) return lay::kInfoHeaderSize;
  return lay::kInfoHeader2Size;
}

// Drops the high half silently, so 2^32 + 54 would come out as 54. It is lossless for plans that
// HeadersCanHold accepted.
std::uint32_t U32(std::uint64_t v) { return static_cast<std::uint32_t>(v); }

std::int32_t WriteCoreHeader(std::int64_t file, const HeaderPlan& plan) {
  std::array<std::uint8_t, lay::kCoreHeaderSize> core{};
  lay::Set<lay::core_header::Size>(core, lay::kCoreHeaderSize);
  lay::Set<lay::core_header::Width>(core, static_cast<std::uint16_t>(plan.width));
  lay::Set<lay::core_header::Height>(core, static_cast<std::uint16_t>(plan.height));
  lay::Set<lay::core_header::Planes>(core, 1);
  lay::Set<lay::core_header::BitCount>(core, static_cast<std::uint16_t>(plan.depth));
  return WriteExact(file, core.data(), core.size()) ? SUCCESS : ERR_WRITE;
}

// The 40-byte header, or the 64-byte one, which shares its first fields; the OS/2 extension
// stays 0. An icon image counts its colour and mask rows in biHeight and has no resolution.
std::int32_t WriteInfoHeader(std::int64_t file, const HeaderPlan& plan, const void* converted) {
  // Sized for the larger header and zeroed. Only the first `size` bytes are written, so fields not
  // set below go out as 0.
  std::array<std::uint8_t, lay::kInfoHeader2Size> ih{};
  const std::uint32_t size = InfoHeaderBytes(plan.kind);
  const bool icon = plan.IsIcon();
  std::uint32_t compression = lay::BI_RGB;
  if (plan.kind == HDR_BMP_RLE) compression = plan.depth == 8 ? lay::BI_RLE8 : lay::BI_RLE4;
  // Comes after the run-length choice so that it wins: a 16-bit 5-6-5 plan of kind HDR_BMP_RLE
  // would otherwise be labelled BI_RLE4 with masks behind it.
  if (plan.writesMasks) compression = lay::BI_BITFIELDS;
  const auto height = static_cast<std::uint32_t>(plan.height);
  lay::Set<lay::info_header::Size>(ih, size);
  lay::Set<lay::info_header::Width>(ih, plan.width);
  // A 32-row icon stores 64. HeadersCanHold limits icon heights so that the doubled value still
  // fits the signed field.
  lay::Set<lay::info_header::Height>(ih, icon ? 2u * height : height);
  lay::Set<lay::info_header::Planes>(ih, 1);
  lay::Set<lay::info_header::BitCount>(ih, static_cast<std::uint16_t>(plan.depth));
  lay::Set<lay::info_header::Compression>(ih, compression);
  lay::Set<lay::info_header::SizeImage>(ih, U32(plan.imageSize));
  // The one place where an image's own headers read `converted`; icon pages and core headers do
  // not touch it.
  if (!icon) {
    lay::Set<lay::info_header::XPelsPerMeter>(
        ih, static_cast<std::int32_t>(lay::PixelsPerMetreFromDpi(rec::Get<bm::XResolution>(converted))));
    lay::Set<lay::info_header::YPelsPerMeter>(
        ih, static_cast<std::int32_t>(lay::PixelsPerMetreFromDpi(rec::Get<bm::YResolution>(converted))));
  }
  return WriteExact(file, ih.data(), size) ? SUCCESS : ERR_WRITE;
}

// RGBQUAD entries as the block holds them, in one write; the core header's RGBTRIPLEs (the
// first three bytes of each entry) one write each.
std::int32_t WritePalette(std::int64_t file, const HeaderPlan& plan, const void* paletteBlock) {
  // The entries start 8 bytes into the block, which must hold 2^depth of them: 1024 bytes at 8
  // bits.
  const std::uint8_t* entries = static_cast<const std::uint8_t*>(paletteBlock) + 8;
  if (plan.kind != HDR_OS2_CORE)
    return WriteExact(file, entries, lay::kRgbQuadSize * plan.colourEntries) ? SUCCESS : ERR_WRITE;
  for (std::uint32_t i = 0; i < plan.colourEntries; ++i) {
    // Steps by four bytes but writes three, so 256 entries take 768 bytes in the file, the size
    // PlanHeaders counted for this kind.
    if (!WriteExact(file, entries + lay::kRgbQuadSize * i, lay::kRgbTripleSize)) return ERR_WRITE;
  }
  return SUCCESS;
}

}  // namespace

bool HeaderPlan::IsIcon() const noexcept { return IsIconKind(kind); }

HeaderPlan PlanHeaders(std::int32_t width, std::int32_t height, std::int32_t depth,
                       std::int32_t kind, std::int32_t order) {
  HeaderPlan p;
  p.width = width;
  p.height = height;
  p.depth = depth;
  p.kind = kind;
  const std::uint32_t info = InfoHeaderBytes(kind);
  if (depth >= 1 && depth <= 8) {
    p.colourEntries = 1u << depth;
  } else if (depth == 16 && order == ORDER_565 && info == lay::kInfoHeaderSize) {
    // Masks go only where the loader looks for them: after a 40-byte header, at 16 bits.
    p.writesMasks = true;
    // Three 4-byte masks take the room of three RGBQUADs, so the entry arithmetic below covers
    // them too: a 16-bit HDR_BMP gets its rows at 14 + 40 + 12 = 66.
    p.colourEntries = 3;
  }
  p.stride = lay::RowStride(depth > 0 ? static_cast<std::uint32_t>(depth) : 0, width);
  const std::uint64_t rows = lay::Magnitude(height);
  const std::uint64_t entryBytes =
      kind == HDR_OS2_CORE ? lay::kRgbTripleSize * p.colourEntries : lay::kRgbQuadSize * p.colourEntries;
  // Strides of a 32-bit width stay below 2^37 and heights below 2^31: no product wraps.
  if (IsIconKind(kind)) {
    // For a 32 × 32 icon at 8 bits, the strides are 4 and 32 and imageSize is 36 × 32 = 1152. With
    // 1024 bytes of palette, bytesInRes is 1024 + 40 + 1152 = 2216, pixelOffset 22 + 40 + 1024 =
    // 1086 and fileSize 2238.
    p.maskStride = lay::MaskStride(width);
    p.imageSize = (p.maskStride + p.stride) * rows;
    p.bytesInRes = entryBytes + lay::kInfoHeaderSize + p.imageSize;
    p.pixelOffset = kSinglePageDirectoryBytes + lay::kInfoHeaderSize + entryBytes;
    p.fileSize = kSinglePageDirectoryBytes + p.bytesInRes;
  } else {
    p.imageSize = p.stride * rows;
    p.pixelOffset = lay::file_header::kSize + info + entryBytes;
    p.fileSize = p.pixelOffset + p.imageSize;
  }
  return p;
}

// Works in one direction: masks can be taken out of a plan, not added. A second call changes
// nothing, since writesMasks is false by then. The sizes only shrink, so a plan that fitted still
// fits.
void SettleOrder(HeaderPlan* plan, std::int32_t order) {
  if (!plan->writesMasks || order == ORDER_565) return;
  // The three masks stood where palette entries go: every offset behind them moves back.
  constexpr std::uint64_t kMaskBytes = lay::kMasksBytes;
  plan->writesMasks = false;
  plan->colourEntries = 0;
  // A bitmap's rows move from offset 66 to 54. The stride and imageSize stay, as the depth is
  // still 16.
  plan->pixelOffset -= kMaskBytes;
  plan->fileSize -= kMaskBytes;
  // bytesInRes is 0 for other kinds, and subtracting from it would wrap to a huge unsigned value.
  if (plan->IsIcon()) plan->bytesInRes -= kMaskBytes;
}

bool HeadersCanHold(const HeaderPlan& plan) {
  if (plan.width < 0 || plan.height < 0) return false;
  if (plan.kind == HDR_OS2_CORE && (plan.width > 0xFFFF || plan.height > 0xFFFF)) return false;
  // biHeight of an icon image counts the colour and the mask rows.
  if (plan.IsIcon() && plan.height > std::numeric_limits<std::int32_t>::max() / 2) return false;
  // pixelOffset and imageSize need no test of their own, because fileSize is their sum for both
  // layouts.
  return plan.fileSize <= kMaxU32 && plan.bytesInRes <= kMaxU32;
}

void FillDirectoryEntry(std::uint8_t* entry, const DirectoryEntry& fields) {
  const lay::MutableByteSpan e(entry, lay::icon_entry::kSize);
  // Clears the entry's reserved byte, which no setter below touches.
  for (std::uint8_t& b : e) b = 0;
  lay::Set<lay::icon_entry::Width>(e, static_cast<std::uint8_t>(fields.width));
  lay::Set<lay::icon_entry::Height>(e, static_cast<std::uint8_t>(fields.height));
  // The low 8 bits of 2^bits: 2 and 16 colours, 0 for 256 colours and for no palette.
  const std::int32_t bits = fields.colourBits;
  // The range test also keeps the shift defined: a colourBits of 32 or a negative one must not
  // reach it.
  lay::Set<lay::icon_entry::ColorCount>(e, static_cast<std::uint8_t>(bits >= 0 && bits < 8 ? 1u << bits : 0u));
  lay::Set<lay::icon_entry::Planes>(e, fields.planes);
  lay::Set<lay::icon_entry::BitCount>(e, fields.bitCount);
  lay::Set<lay::icon_entry::BytesInRes>(e, fields.bytesInRes);
  lay::Set<lay::icon_entry::ImageOffset>(e, fields.imageOffset);
}

// `bytes` needs room for all 22 bytes, and every one of them is overwritten, so the caller's
// buffer may be uninitialised.
void FillSinglePageDirectory(std::uint8_t* bytes, std::int32_t kind, const DirectoryEntry& entry) {
  const lay::MutableByteSpan dir(bytes, lay::icon_dir::kSize);
  for (std::uint8_t& b : dir) b = 0;
  lay::Set<lay::icon_dir::Type>(dir, kind == HDR_CUR ? lay::kIconTypeCursor : lay::kIconTypeIcon);
  lay::Set<lay::icon_dir::Count>(dir, 1);
  FillDirectoryEntry(bytes + lay::icon_dir::kSize, entry);
}

DirectoryEntry BitmapPageEntry(const HeaderPlan& plan, std::int32_t convertedBits,
                               std::uint32_t imageOffset) {
  // wPlanes and wBitCount stay 0, a cursor's hot spot at (0, 0), unless the kernel asked for the
  // depth there.
  const bool depth = plan.entryCarriesDepth && plan.kind == HDR_ICO;
  // The two depths have different sources: colourBits, behind the colour count, is the converted
  // bitmap's, while bitCount is the depth requested in the plan.
  return {.width = plan.width,
          .height = plan.height,
          .colourBits = convertedBits,
          .planes = static_cast<std::uint16_t>(depth ? 1 : 0),
          .bitCount = static_cast<std::uint16_t>(depth ? plan.depth : 0),
          .bytesInRes = U32(plan.bytesInRes),
          .imageOffset = imageOffset};
}

std::int32_t WriteImageHeaders(std::int64_t file, const HeaderPlan& plan, const void* converted,
                               const void* paletteBlock) {
  const std::int32_t header =
      plan.kind == HDR_OS2_CORE ? WriteCoreHeader(file, plan) : WriteInfoHeader(file, plan, converted);
  if (header != SUCCESS) return header;
  // Masks need depth 16 and a palette needs 1 to 8, so at most one of them follows the header.
  // That matches the single colourEntries count behind pixelOffset.
  if (plan.writesMasks) {
    std::array<std::uint8_t, lay::kMasksBytes> masks{};
    lay::WriteU32(masks, 0, lay::kMasks565.red);
    lay::WriteU32(masks, 4, lay::kMasks565.green);
    lay::WriteU32(masks, 8, lay::kMasks565.blue);
    if (!WriteExact(file, masks.data(), masks.size())) return ERR_WRITE;
  }
  // `paletteBlock` is not used at other depths. After success the position is where the colour
  // rows begin.
  return plan.HasPalette() ? WritePalette(file, plan, paletteBlock) : SUCCESS;
}

std::int32_t WriteHeaders(std::int64_t file, const HeaderPlan& plan, const void* converted,
                          const void* paletteBlock) {
  if (plan.IsIcon()) {
    std::uint8_t dir[kSinglePageDirectoryBytes];
    // The image follows the directory directly, so its offset is the directory's own size, 22.
    FillSinglePageDirectory(
        dir, plan.kind,
        BitmapPageEntry(plan, rec::Get<bm::BitsPerPixel>(converted), kSinglePageDirectoryBytes));
    if (!WriteExact(file, dir, lay::icon_dir::kSize)) return ERR_WRITE;
    if (!WriteExact(file, dir + lay::icon_dir::kSize, lay::icon_entry::kSize)) return ERR_WRITE;
  } else {
    // Zeroed first, so the file header's reserved words go out as 0.
    std::array<std::uint8_t, lay::file_header::kSize> fh{};
    lay::Set<lay::file_header::Type>(fh, lay::kMagicBitmap);
    lay::Set<lay::file_header::FileSize>(fh, U32(plan.fileSize));
    lay::Set<lay::file_header::OffBits>(fh, U32(plan.pixelOffset));
    if (!WriteExact(file, fh.data(), fh.size())) return ERR_WRITE;
  }
  return WriteImageHeaders(file, plan, converted, paletteBlock);
}

}  // namespace bmp
