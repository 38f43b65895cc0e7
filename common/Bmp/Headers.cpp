#include "Headers.h"

#include <array>
#include <cstddef>
#include <limits>

#include "Codes.h"
#include "Kernel.h"
#include "Layouts.h"
#include "Records.h"

namespace bmp {
namespace {

namespace lay = layout;

constexpr std::uint64_t kIconDirectoryBytes = lay::icon_dir::kSize + lay::icon_entry::kSize;  // 22
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

bool IsIconKind(std::int32_t kind) { return kind == HDR_CUR || kind == HDR_ICO; }

// The 40-byte BITMAPINFOHEADER stands behind kinds 1, 4, 5 and 6; kind 2 has the core header,
// kind 3 (and any unknown kind) the 64-byte OS/2 2.x header.
std::uint32_t InfoHeaderBytes(std::int32_t kind) {
  if (kind == HDR_OS2_CORE) return lay::kCoreHeaderSize;
  if (kind == HDR_BMP || kind == HDR_BMP_RLE || IsIconKind(kind)) return lay::kInfoHeaderSize;
  return lay::kInfoHeader2Size;
}

bool Put(std::int64_t file, const void* bytes, std::size_t count) {
  return FileWrite(file, bytes, static_cast<std::uint32_t>(count)) == static_cast<std::int32_t>(count);
}

}  // namespace

HeaderPlan PlanHeaders(std::int32_t width, std::int32_t height, std::int32_t depth,
                       std::int32_t kind, std::int32_t order) {
  HeaderPlan p;
  const std::uint32_t info = InfoHeaderBytes(kind);
  if (depth >= 1 && depth <= 8) {
    p.colourEntries = 1u << depth;
  } else if (depth == 16 && order == ORDER_565 && info == lay::kInfoHeaderSize) {
    // Masks go only where the loader looks for them: after a 40-byte header, at 16 bits.
    p.writesMasks = true;
    p.colourEntries = 3;
  }
  p.stride = lay::RowStride(depth > 0 ? static_cast<std::uint32_t>(depth) : 0, width);
  const std::uint64_t rows = lay::Magnitude(height);
  const std::uint64_t entryBytes =
      kind == HDR_OS2_CORE ? lay::kRgbTripleSize * p.colourEntries : lay::kRgbQuadSize * p.colourEntries;
  // Strides of a 32-bit width stay below 2^37 and heights below 2^31: no product wraps.
  if (IsIconKind(kind)) {
    p.maskStride = lay::MaskStride(width);
    p.imageSize = (p.maskStride + p.stride) * rows;
    p.bytesInRes = entryBytes + lay::kInfoHeaderSize + p.imageSize;
    p.pixelOffset = kIconDirectoryBytes + lay::kInfoHeaderSize + entryBytes;
    p.fileSize = kIconDirectoryBytes + p.bytesInRes;
  } else {
    p.imageSize = p.stride * rows;
    p.pixelOffset = lay::file_header::kSize + info + entryBytes;
    p.fileSize = p.pixelOffset + p.imageSize;
  }
  return p;
}

bool HeadersCanHold(const HeaderPlan& plan, std::int32_t width, std::int32_t height,
                    std::int32_t kind) {
  if (width < 0 || height < 0) return false;
  if (kind == HDR_OS2_CORE && (width > 0xFFFF || height > 0xFFFF)) return false;
  // biHeight of an icon image counts the colour and the mask rows.
  if (IsIconKind(kind) && height > std::numeric_limits<std::int32_t>::max() / 2) return false;
  return plan.fileSize <= kMaxU32 && plan.bytesInRes <= kMaxU32;
}

std::int32_t WriteHeaders(std::int64_t file, const void* converted, std::int32_t depth,
                          std::int32_t kind, const void* paletteBlock) {
  namespace bm = rec::bitmap;
  const std::int32_t width = rec::Get<bm::Width>(converted);
  const std::int32_t height = rec::Get<bm::Height>(converted);
  const std::int32_t order = rec::Get<bm::Order>(converted);
  const HeaderPlan plan = PlanHeaders(width, height, depth, kind, order);
  const bool icon = IsIconKind(kind);
  const auto u32 = [](std::uint64_t v) { return static_cast<std::uint32_t>(v); };

  if (icon) {
    std::array<std::uint8_t, kIconDirectoryBytes> dir{};
    lay::WriteU16(dir, lay::icon_dir::kType, kind == HDR_CUR ? lay::kIconTypeCursor : lay::kIconTypeIcon);
    lay::WriteU16(dir, lay::icon_dir::kCount, 1);
    const std::size_t e = lay::icon_dir::kSize;
    const std::int32_t bits = rec::Get<bm::BitsPerPixel>(converted);
    dir[e + lay::icon_entry::kWidth] = static_cast<std::uint8_t>(width);
    dir[e + lay::icon_entry::kHeight] = static_cast<std::uint8_t>(height);
    // The low 8 bits of 2^bits: 2 and 16 colours, 0 for 256 colours and for no palette.
    dir[e + lay::icon_entry::kColorCount] =
        static_cast<std::uint8_t>(bits >= 0 && bits < 8 ? 1u << bits : 0u);
    // wPlanes and wBitCount stay 0: a cursor's hot spot at (0, 0).
    lay::WriteU32(dir, e + lay::icon_entry::kBytesInRes, u32(plan.bytesInRes));
    lay::WriteU32(dir, e + lay::icon_entry::kImageOffset, u32(kIconDirectoryBytes));
    if (!Put(file, dir.data(), lay::icon_dir::kSize)) return ERR_WRITE;
    if (!Put(file, dir.data() + e, lay::icon_entry::kSize)) return ERR_WRITE;
  } else {
    std::array<std::uint8_t, lay::file_header::kSize> fh{};
    lay::WriteU16(fh, lay::file_header::kType, lay::kMagicBitmap);
    lay::WriteU32(fh, lay::file_header::kFileSize, u32(plan.fileSize));
    lay::WriteU32(fh, lay::file_header::kOffBits, u32(plan.pixelOffset));
    if (!Put(file, fh.data(), fh.size())) return ERR_WRITE;
  }

  const std::uint16_t bitCount = static_cast<std::uint16_t>(depth);
  if (kind == HDR_OS2_CORE) {
    std::array<std::uint8_t, lay::kCoreHeaderSize> core{};
    lay::WriteU32(core, lay::core_header::kSize, lay::kCoreHeaderSize);
    lay::WriteU16(core, lay::core_header::kWidth, static_cast<std::uint16_t>(width));
    lay::WriteU16(core, lay::core_header::kHeight, static_cast<std::uint16_t>(height));
    lay::WriteU16(core, lay::core_header::kPlanes, 1);
    lay::WriteU16(core, lay::core_header::kBitCount, bitCount);
    if (!Put(file, core.data(), core.size())) return ERR_WRITE;
  } else {
    // The 64-byte header shares the 40-byte header's first fields; its OS/2 extension stays 0.
    std::array<std::uint8_t, lay::kInfoHeader2Size> ih{};
    const std::uint32_t size = InfoHeaderBytes(kind);
    std::uint32_t compression = lay::kBiRgb;
    if (kind == HDR_BMP_RLE) compression = depth == 8 ? lay::kBiRle8 : lay::kBiRle4;
    if (plan.writesMasks) compression = lay::kBiBitfields;
    const bool resolution = !icon;
    lay::WriteU32(ih, lay::info_header::kSize, size);
    lay::WriteI32(ih, lay::info_header::kWidth, width);
    lay::WriteU32(ih, lay::info_header::kHeight,
                  icon ? 2u * static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height));
    lay::WriteU16(ih, lay::info_header::kPlanes, 1);
    lay::WriteU16(ih, lay::info_header::kBitCount, bitCount);
    lay::WriteU32(ih, lay::info_header::kCompression, compression);
    lay::WriteU32(ih, lay::info_header::kSizeImage, u32(plan.imageSize));
    if (resolution) {
      lay::WriteU32(ih, lay::info_header::kXPelsPerMeter,
                    lay::PixelsPerMetreFromDpi(rec::Get<bm::XResolution>(converted)));
      lay::WriteU32(ih, lay::info_header::kYPelsPerMeter,
                    lay::PixelsPerMetreFromDpi(rec::Get<bm::YResolution>(converted)));
    }
    if (!Put(file, ih.data(), size)) return ERR_WRITE;
  }

  if (plan.writesMasks) {
    std::array<std::uint8_t, lay::kMasksBytes> masks{};
    lay::WriteU32(masks, 0, lay::kMasks565.red);
    lay::WriteU32(masks, 4, lay::kMasks565.green);
    lay::WriteU32(masks, 8, lay::kMasks565.blue);
    if (!Put(file, masks.data(), masks.size())) return ERR_WRITE;
  }

  if (depth >= 1 && depth <= 8) {
    const std::uint8_t* entries = static_cast<const std::uint8_t*>(paletteBlock) + 8;
    if (kind == HDR_OS2_CORE) {
      for (std::uint32_t i = 0; i < plan.colourEntries; ++i) {
        if (!Put(file, entries + lay::kRgbQuadSize * i, lay::kRgbTripleSize)) return ERR_WRITE;
      }
    } else if (!Put(file, entries, lay::kRgbQuadSize * plan.colourEntries)) {
      return ERR_WRITE;
    }
  }
  return SUCCESS;
}

}  // namespace bmp
