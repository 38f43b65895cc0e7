// The load driver, the body of fltLoad: recognises a bitmap file ("BM"), the first image of an
// OS/2 bitmap array ("BA"), a page of an icon or cursor file, or headerless pixel data named by a
// raw format code; reads the colour table and the bitfield masks, sets the kernel's bitmap up,
// positions the file at the pixel data and hands the rows to the row pipeline. Pages stored as
// PNG data go to the PNG page loader.
#include <climits>
#include <cstdint>
#include <span>

#include "Codes.h"
#include "Display.h"
#include "Drivers.h"
#include "Kernel.h"
#include "Layouts.h"
#include "PngPage.h"
#include "Records.h"
#include "Rows.h"
#include "kernel/Zelcore.h"

namespace bmp {

std::int32_t LoadRaw(void* loadRequest, std::int32_t width, std::int32_t height,
                     std::int32_t bitsPerPixel);

namespace {

namespace lay = layout;
namespace lr = rec::load_request;
namespace bm = rec::bitmap;

constexpr std::size_t kColourTableEntries = 256;
constexpr std::size_t kColourTableBytes = kColourTableEntries * lay::kRgbQuadSize;

// What the headers of the image to load say, whatever file kind they came from.
struct ImageHeader {
  lay::HeaderKind kind = lay::HeaderKind::Windows;
  std::int64_t headerStart = 0;  // file offset of the information header
  std::uint32_t headerSize = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;       // as stored: negative is top-down
  std::int32_t bitsPerPixel = 0;
  std::uint32_t compression = lay::kBiRgb;
  std::uint32_t colorsUsed = 0;  // Windows kind only
  std::int32_t xPelsPerMeter = 0;
  std::int32_t yPelsPerMeter = 0;
  std::int64_t pixelOffset = 0;  // file offset of the first pixel row, never wrapped
};

bool ReadExact(std::int64_t file, void* buffer, std::uint32_t count) {
  return FileRead(file, buffer, count) == static_cast<std::int32_t>(count);
}

bool SeekTo(std::int64_t file, std::int64_t offset) {
  return offset >= 0 && FileSeek(file, offset, 0) == offset;
}

bool IsRawFormat(std::int32_t format) {
  return format == FMT_RAW || format == FMT_RAW_RLE4 || format == FMT_RAW_RLE8 ||
         format == FMT_RAW_BITFIELDS;
}

// Entries of the colour table that a Windows-kind header stores: biClrUsed when it names fewer
// than the full table.
std::uint32_t StoredEntries(std::uint32_t fullCount, std::uint32_t colorsUsed) {
  return colorsUsed != 0 && colorsUsed < fullCount ? colorsUsed : fullCount;
}

// A stored height whose rows the pipeline can count: one that can be negated.
bool HeightCanBeNegated(std::int32_t height) { return height != INT_MIN; }

// Icon or cursor: the directory, the entry of the page to load and, for a page in bitmap form,
// its 40-byte header. `isPng` tells the caller to hand the entry to the PNG page loader.
std::int32_t ReadIconHeaders(void* request, std::int64_t file, std::uint8_t* entry, bool& isPng,
                             ImageHeader& h) {
  std::uint8_t dir[lay::icon_dir::kSize];
  if (!ReadExact(file, dir, sizeof dir)) return ERR_FORMAT;
  const lay::ByteSpan d(dir);
  const std::uint16_t type = lay::ReadU16(d, lay::icon_dir::kType);
  const std::uint16_t count = lay::ReadU16(d, lay::icon_dir::kCount);
  if (lay::ReadU16(d, lay::icon_dir::kReserved) != 0 ||
      (type != lay::kIconTypeIcon && type != lay::kIconTypeCursor) || count == 0)
    return ERR_FORMAT;

  // The requested page, clamped to 1 .. idCount; the options record is not written back.
  const std::int32_t requested = rec::Get<rec::file_options::Page>(rec::Get<lr::Options>(request));
  const std::uint32_t page =
      requested < 1 ? 1u : (requested > count ? count : static_cast<std::uint32_t>(requested));

  if (!SeekTo(file, static_cast<std::int64_t>(lay::IconEntryOffset(page)))) return ERR_SEEK;
  if (!ReadExact(file, entry, lay::icon_entry::kSize)) return ERR_FORMAT;
  const lay::ByteSpan e(entry, lay::icon_entry::kSize);
  const std::int64_t imageOffset = lay::ReadU32(e, lay::icon_entry::kImageOffset);

  std::uint8_t signature[lay::kIconSignatureBytes];
  if (!SeekTo(file, imageOffset)) return ERR_READ;
  if (!ReadExact(file, signature, sizeof signature)) return ERR_READ;
  if (IsPngSignature(signature)) {
    isPng = true;
    return SUCCESS;
  }

  std::uint8_t header[lay::kInfoHeaderSize];
  if (!SeekTo(file, imageOffset)) return ERR_SEEK;
  if (!ReadExact(file, header, sizeof header)) return ERR_FORMAT;
  const lay::ByteSpan b(header);
  if (lay::ReadU32(b, lay::info_header::kSize) != lay::kInfoHeaderSize) return ERR_FORMAT;

  const std::int32_t storedHeight = lay::ReadI32(b, lay::info_header::kHeight);
  if (!HeightCanBeNegated(storedHeight)) return ERR_FORMAT;

  h.kind = lay::HeaderKind::Windows;
  h.headerStart = imageOffset;
  h.headerSize = lay::kInfoHeaderSize;
  h.width = lay::ReadI32(b, lay::info_header::kWidth);
  h.height = storedHeight / 2;  // the stored height counts the colour rows and the mask rows
  h.bitsPerPixel = lay::ReadU16(b, lay::info_header::kBitCount);
  h.compression = lay::ReadU32(b, lay::info_header::kCompression);
  h.colorsUsed = lay::ReadU32(b, lay::info_header::kClrUsed);
  h.xPelsPerMeter = lay::ReadI32(b, lay::info_header::kXPelsPerMeter);
  h.yPelsPerMeter = lay::ReadI32(b, lay::info_header::kYPelsPerMeter);

  // The colour rows follow the header and the palette; no palette above 8 bits per pixel.
  std::int64_t entries = 0;
  if (h.bitsPerPixel <= 8)
    entries = StoredEntries(1u << h.bitsPerPixel, h.colorsUsed);
  h.pixelOffset = imageOffset + lay::kInfoHeaderSize +
                  entries * static_cast<std::int64_t>(lay::kRgbQuadSize);
  return SUCCESS;
}

// Bitmap file or the first image of a bitmap array: file header and information header of any
// kind. Leaves the file directly behind the bytes of the information header that were read (and
// behind the skipped rest of a header longer than 64 bytes).
std::int32_t ReadBitmapHeaders(std::int64_t file, std::uint16_t magic, ImageHeader& h) {
  if (magic == lay::kMagicArray) {
    std::uint8_t array[lay::array_header::kSize];
    if (!ReadExact(file, array, sizeof array) ||
        lay::ReadU16(lay::ByteSpan(array), lay::array_header::kType) != lay::kMagicArray)
      return ERR_FORMAT;
  }
  std::uint8_t fileHeader[lay::file_header::kSize];
  if (!ReadExact(file, fileHeader, sizeof fileHeader) ||
      lay::ReadU16(lay::ByteSpan(fileHeader), lay::file_header::kType) != lay::kMagicBitmap)
    return ERR_FORMAT;
  // bfOffBits counts from the start of the file, in an array too; it is a signed value.
  h.pixelOffset = lay::ReadI32(lay::ByteSpan(fileHeader), lay::file_header::kOffBits);
  h.headerStart = static_cast<std::int64_t>(magic == lay::kMagicArray ? lay::kArrayInfoHeaderOffset
                                                                      : lay::kInfoHeaderOffset);

  std::uint8_t header[lay::kMaxHeaderBytesRead] = {};
  if (!ReadExact(file, header, lay::kCoreHeaderSize)) return ERR_FORMAT;
  const lay::ByteSpan b(header);
  h.headerSize = lay::ReadU32(b, lay::info_header::kSize);
  h.kind = lay::ClassifyHeader(h.headerSize);

  if (h.kind == lay::HeaderKind::Core) {
    h.width = lay::ReadU16(b, lay::core_header::kWidth);
    h.height = lay::ReadU16(b, lay::core_header::kHeight);  // unsigned: always bottom-up
    h.bitsPerPixel = lay::ReadU16(b, lay::core_header::kBitCount);
    h.compression = lay::kBiRgb;
    return SUCCESS;
  }

  if (FileSeek(file, h.headerStart, 0) != h.headerStart) return ERR_SEEK;

  if (h.kind == lay::HeaderKind::Windows) {
    if (!ReadExact(file, header, lay::kInfoHeaderSize)) return ERR_FORMAT;
    h.compression = lay::ReadU32(b, lay::info_header::kCompression);
    h.colorsUsed = lay::ReadU32(b, lay::info_header::kClrUsed);
    h.xPelsPerMeter = lay::ReadI32(b, lay::info_header::kXPelsPerMeter);
    h.yPelsPerMeter = lay::ReadI32(b, lay::info_header::kYPelsPerMeter);
  } else {
    // Extended: BITMAPINFOHEADER's positions as far as the size reaches; of a longer header only
    // the first 64 bytes are read and the rest is skipped.
    const std::uint32_t readBytes =
        h.headerSize > lay::kMaxHeaderBytesRead ? lay::kMaxHeaderBytesRead : h.headerSize;
    if (!ReadExact(file, header, readBytes)) return ERR_FORMAT;
    if (h.headerSize > lay::kMaxHeaderBytesRead) {
      const std::int64_t here = FileSeek(file, 0, 1);
      const std::int64_t skip = static_cast<std::int64_t>(h.headerSize) - lay::kMaxHeaderBytesRead;
      if (here < 0 || FileSeek(file, skip, 1) != here + skip) return ERR_FORMAT;
    }
    if (!lay::ExtendedHasBitCount(h.headerSize)) return ERR_FORMAT;
    // Bytes past the header's size stay 0 in `header`, so a field the header does not reach
    // reads as 0 (BI_RGB for the compression).
    const lay::ByteSpan fields(header, readBytes);
    h.compression = lay::ExtendedHasCompression(h.headerSize)
                        ? lay::ReadU32(fields, lay::info_header::kCompression)
                        : lay::kBiRgb;
    h.xPelsPerMeter = lay::ReadI32(fields, lay::info_header::kXPelsPerMeter);
    h.yPelsPerMeter = lay::ReadI32(fields, lay::info_header::kYPelsPerMeter);
  }
  h.width = lay::ReadI32(b, lay::info_header::kWidth);
  h.height = lay::ReadI32(b, lay::info_header::kHeight);
  h.bitsPerPixel = lay::ReadU16(b, lay::info_header::kBitCount);
  if (!HeightCanBeNegated(h.height)) return ERR_FORMAT;
  return SUCCESS;
}

// The colour table, from the current position, into `table` (256 zeroed RGBQUAD entries);
// `entries` becomes the full count of the depth. Every entry's reserved byte ends up 0.
std::int32_t ReadColourTable(std::int64_t file, const ImageHeader& h, std::uint8_t* table,
                             std::int32_t& entries) {
  const std::uint32_t n = 1u << h.bitsPerPixel;
  entries = static_cast<std::int32_t>(n);
  if (h.kind == lay::HeaderKind::Windows) {
    const std::uint32_t count = StoredEntries(n, h.colorsUsed);
    if (!ReadExact(file, table, count * static_cast<std::uint32_t>(lay::kRgbQuadSize)))
      return ERR_READ;
    for (std::uint32_t i = 0; i < n; ++i) table[i * lay::kRgbQuadSize + 3] = 0;
    return SUCCESS;
  }
  // Core headers store RGBTRIPLEs, extended headers RGBQUADs; either is read through a buffer of
  // its own and copied with a reserved byte of 0. The header's own colour count is not used.
  const std::uint32_t entrySize = static_cast<std::uint32_t>(
      h.kind == lay::HeaderKind::Core ? lay::kRgbTripleSize : lay::kRgbQuadSize);
  TrackedBlock stored = BMP_ALLOC(n, entrySize);
  if (!stored) return ERR_NOMEM;
  if (!ReadExact(file, stored.get(), n * entrySize)) return ERR_READ;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* from = stored.bytes() + i * entrySize;
    std::uint8_t* to = table + i * lay::kRgbQuadSize;
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
    to[3] = 0;
  }
  return SUCCESS;
}

// BI_BITFIELDS masks above 8 bits per pixel. After a 40-byte header they follow it; an extended
// header holds them 40 bytes in, wherever that header starts (file offset 54 in a bitmap file,
// 68 in a bitmap array). Accepted masks go into the request.
std::int32_t ReadMasks(void* request, std::int64_t file, const ImageHeader& h, bool& is565,
                       bool& convert) {
  if (h.kind == lay::HeaderKind::Extended &&
      !SeekTo(file, h.headerStart + static_cast<std::int64_t>(lay::info_header::kRedMask)))
    return ERR_READ;
  std::uint8_t bytes[lay::kMasksBytes];
  if (!ReadExact(file, bytes, sizeof bytes)) return ERR_READ;
  const lay::Masks masks = lay::ReadMasks(lay::ByteSpan(bytes), 0);

  if (h.bitsPerPixel == 16) {
    is565 = masks == lay::kMasks565;
    convert = !is565 && masks != lay::kMasks555;
  } else if (h.bitsPerPixel == 32) {
    // Only the layout of plain 32-bit rows is loaded; other 32-bit masks are refused.
    if (masks != lay::kMasks888) return ERR_FORMAT;
  } else {
    return ERR_FORMAT;  // 24 bits has no bitfield form
  }
  rec::Set<lr::RedMask>(request, masks.red);
  rec::Set<lr::GreenMask>(request, masks.green);
  rec::Set<lr::BlueMask>(request, masks.blue);
  return SUCCESS;
}

// Everything after the headers: palette, masks, pixel position, the bitmap's properties, rows.
std::int32_t LoadImageData(void* request, std::int64_t file, std::uint16_t magic,
                           const ImageHeader& h, std::int32_t presetWidth, std::int32_t presetOrder) {
  void* bitmap = rec::Get<lr::Bitmap>(request);
  if (!lay::IsValidBitCount(h.bitsPerPixel)) return ERR_FORMAT;

  std::uint8_t table[kColourTableBytes] = {};
  std::int32_t entries = 0;
  if (h.bitsPerPixel <= 8) {
    const std::int32_t r = ReadColourTable(file, h, table, entries);
    if (r != SUCCESS) return r;
  }

  bool is565 = false;
  bool convert = false;
  if (entries == 0 && h.compression == lay::kBiBitfields) {
    const std::int32_t r = ReadMasks(request, file, h, is565, convert);
    if (r != SUCCESS) return r;
  }

  // Position at the pixel data unless the file is there already.
  if (h.pixelOffset < 0) return ERR_SEEK;
  if (FileSeek(file, 0, 1) != h.pixelOffset && FileSeek(file, h.pixelOffset, 0) != h.pixelOffset)
    return ERR_SEEK;

  rec::Set<bm::PaletteCount>(bitmap, entries);
  if (entries > 0) SetBitmapPalette(bitmap, table, entries);

  if (h.kind == lay::HeaderKind::Windows) {
    if (h.xPelsPerMeter != 0)
      rec::Set<bm::XResolution>(bitmap, lay::DpiFromPixelsPerMetre(h.xPelsPerMeter));
    if (h.yPelsPerMeter != 0)
      rec::Set<bm::YResolution>(bitmap, lay::DpiFromPixelsPerMetre(h.yPelsPerMeter));
  } else if (h.kind == lay::HeaderKind::Extended && lay::ExtendedHasResolution(h.headerSize)) {
    rec::Set<bm::XResolution>(bitmap, lay::DpiFromPixelsPerMetre(h.xPelsPerMeter));
    rec::Set<bm::YResolution>(bitmap, lay::DpiFromPixelsPerMetre(h.yPelsPerMeter));
  }

  rec::Set<bm::ViewPerspective>(bitmap, h.height < 0 ? VIEW_TOP_DOWN : VIEW_BOTTOM_UP);
  const std::int32_t rows = h.height < 0 ? -h.height : h.height;

  const std::int32_t natural = is565 ? ORDER_565 : (h.bitsPerPixel > 8 ? ORDER_BGR : ORDER_PALETTE);
  const bool presetKept =
      presetOrder == ORDER_PALETTE || presetOrder == ORDER_BGR || presetOrder == ORDER_565;
  rec::Set<bm::Order>(bitmap, presetKept ? presetOrder : natural);

  // Rows are read at the file's own stride; a kernel whose bitmap is wider than the file reads
  // its wider row out of the row buffer, so the buffer holds the preset width and 4 pixels more.
  RowSource source;
  source.width = h.width;
  source.height = rows;
  source.bitsPerPixel = h.bitsPerPixel;
  source.compression = h.compression;
  source.convertBitfields = convert;
  source.magic = magic;
  source.rowBufferWidth = h.width;
  if (presetWidth > h.width) {
    const std::int64_t wider = static_cast<std::int64_t>(presetWidth) + 4;
    source.rowBufferWidth = static_cast<std::int32_t>(wider > INT32_MAX ? INT32_MAX : wider);
  }
  return ReadRows(request, file, source);
}

}  // namespace

std::int32_t LoadImage(void* request) {
  void* bitmap = rec::Get<lr::Bitmap>(request);
  void* fileInfo = rec::Get<lr::FileInfo>(request);
  if (!bitmap || !fileInfo || !rec::Get<lr::Options>(request) || !rec::Get<lr::RowCallback>(request))
    return ERR_BAD_PARAM;

  const std::int32_t presetWidth = rec::Get<bm::Width>(bitmap);
  const std::int32_t presetHeight = rec::Get<bm::Height>(bitmap);
  const std::int32_t presetBits = rec::Get<bm::BitsPerPixel>(bitmap);
  const std::int32_t presetOrder = rec::Get<bm::Order>(bitmap);

  if (IsRawFormat(rec::Get<rec::file_info::Format>(fileInfo)))
    return LoadRaw(request, presetWidth, presetHeight, presetBits);

  // Acquired in this order and released in reverse: the display library (when the binding had
  // to load it), then the file.
  DisplayBinding display;

  // The preset depth serves only as this test: rows are delivered in the file's depth.
  if (!lay::IsValidBitCount(presetBits)) return ERR_BAD_BPP;

  const char16_t* name = rec::Get<lr::FileName>(request);
  if (!name) return ERR_OPEN;
  OpenFile file(FileOpen(name, ZC_OPEN_READ, ZC_PERM_READ));
  if (!file) return ERR_OPEN;

  std::uint8_t magicBytes[2];
  if (!ReadExact(file.get(), magicBytes, sizeof magicBytes)) return ERR_FORMAT;
  const std::uint16_t magic = lay::ReadU16(lay::ByteSpan(magicBytes), 0);
  if (magic != lay::kMagicBitmap && magic != lay::kMagicArray && magic != lay::kMagicIcon)
    return ERR_FORMAT;
  if (FileSeek(file.get(), 0, 0) != 0) return ERR_SEEK;

  ImageHeader header;
  std::int32_t r;
  if (magic == lay::kMagicIcon) {
    std::uint8_t entry[lay::icon_entry::kSize];
    bool isPng = false;
    r = ReadIconHeaders(request, file.get(), entry, isPng, header);
    // Icon and cursor pages alike: a page in PNG form is decoded by the kernel.
    if (r == SUCCESS && isPng) return LoadPngPage(request, file.get(), entry);
  } else {
    r = ReadBitmapHeaders(file.get(), magic, header);
  }
  if (r != SUCCESS) return r;
  return LoadImageData(request, file.get(), magic, header, presetWidth, presetOrder);
}

// Headerless pixel data: the kernel supplies the geometry, the palette and the masks. No display
// binding and no depth test; nothing of the bitmap is set but its palette.
std::int32_t LoadRaw(void* request, std::int32_t width, std::int32_t height, std::int32_t bitsPerPixel) {
  void* bitmap = rec::Get<lr::Bitmap>(request);
  const std::uint32_t rawFlags = rec::Get<lr::RawFlags>(request);

  if (bitsPerPixel >= 1 && bitsPerPixel <= 8) {
    std::uint8_t table[kColourTableBytes] = {};
    if (rawFlags & lr::kRawHasPalette)
      MemCopy(table, static_cast<const std::uint8_t*>(request) + lr::kRawPaletteOffset,
              lr::kRawPaletteBytes);
    else
      DefaultPalette(table, bitsPerPixel);
    // The kernel's preset count, kept within the table.
    std::int32_t count = rec::Get<bm::PaletteCount>(bitmap);
    if (count < 0) count = 0;
    if (count > static_cast<std::int32_t>(kColourTableEntries))
      count = static_cast<std::int32_t>(kColourTableEntries);
    SetBitmapPalette(bitmap, table, count);
  }

  std::uint32_t compression = lay::kBiRgb;
  switch (rec::Get<rec::file_info::Format>(rec::Get<lr::FileInfo>(request))) {
    case FMT_RAW_RLE4: compression = lay::kBiRle4; break;
    case FMT_RAW_RLE8: compression = lay::kBiRle8; break;
    case FMT_RAW_BITFIELDS: compression = lay::kBiBitfields; break;
    default: break;
  }

  const char16_t* name = rec::Get<lr::FileName>(request);
  if (!name) return ERR_OPEN;
  OpenFile file(FileOpen(name, ZC_OPEN_READ, ZC_PERM_READ));
  if (!file) return ERR_OPEN;

  const std::int64_t offset =
      rec::Get<lr::RawOffsetValid>(request) != 0 ? rec::Get<lr::RawOffset>(request) : 0;
  if (!SeekTo(file.get(), offset)) return ERR_SEEK;

  bool convert = false;
  if ((rawFlags & lr::kRawHasMasks) && bitsPerPixel == 16) {
    const lay::Masks masks{rec::Get<lr::RedMask>(request), rec::Get<lr::GreenMask>(request),
                           rec::Get<lr::BlueMask>(request)};
    convert = masks != lay::kMasks555 && masks != lay::kMasks565;
  }

  RowSource source;
  source.width = width;
  source.height = height;
  source.bitsPerPixel = bitsPerPixel;
  source.compression = compression;
  source.convertBitfields = convert;
  source.magic = lay::kMagicBitmap;  // no icon mask follows raw rows
  source.rowBufferWidth = width;
  return ReadRows(request, file.get(), source);
}

}  // namespace bmp
