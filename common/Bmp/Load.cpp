// The load driver, the body of fltLoad: recognises a bitmap file ("BM"), the first image of an
// OS/2 bitmap array ("BA"), a page of an icon or cursor file, or headerless pixel data named by a
// raw format code; reads the colour table and the bitfield masks, sets the kernel's bitmap up,
// positions the file at the pixel data and hands the rows to the row pipeline. Pages stored as
// PNG data go to the PNG page loader.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>

#include "Codes.h"
#include "Display.h"
#include "Drivers.h"
#include "FileIo.h"
#include "Formats.h"
#include "ImageHeader.h"
#include "Kernel.h"
#include "Layouts.h"
#include "PngPage.h"
#include "Records.h"
#include "Rows.h"
#include "platform/Kernel.h"

namespace bmp {

std::int32_t LoadRaw(void* loadRequest, std::int32_t width, std::int32_t height,
                     std::int32_t bitsPerPixel);

namespace {

namespace lr = rec::load_request;
namespace bm = rec::bitmap;

constexpr std::size_t kColourTableEntries = 256;
constexpr std::size_t kColourTableBytes = kColourTableEntries * lay::kRgbQuadSize;

// What the loader needs of the image beyond the description of its information header.
struct ImageHeader {
  ImageDescription d;
  std::int64_t headerStart = 0;  // file offset of the information header
  std::int64_t pixelOffset = 0;  // file offset of the first pixel row, never wrapped
};

// The additions the kernel asked for in its options (FileOptions.Flags).
std::uint32_t LoadAdditions(void* request) { return AdditionsOf(rec::Get<lr::Options>(request)); }

// A stored height whose rows the pipeline can count: one that can be negated.
bool HeightCanBeNegated(std::int32_t height) { return height != INT_MIN; }

// Icon or cursor: the directory, the entry of the page to load and, for a page in bitmap form,
// its 40-byte header. `isPng` tells the caller to hand the entry to the PNG page loader.
std::int32_t ReadIconHeaders(void* request, std::int64_t file, std::uint8_t* entry, bool& isPng,
                             ImageHeader& h) {
  std::uint8_t dir[lay::icon_dir::kSize];
  if (!ReadExact(file, dir, sizeof dir)) return ERR_FORMAT;
  const std::optional<IconDirectory> directory = ParseIconDirectory(lay::ByteSpan(dir));
  if (!directory) return ERR_FORMAT;

  // The options record is not written back.
  const std::uint32_t page = ClampIconPage(
      rec::Get<rec::file_options::Page>(rec::Get<lr::Options>(request)), directory->count);
  if (!SeekTo(file, static_cast<std::int64_t>(lay::IconEntryOffset(page)))) return ERR_SEEK;
  if (!ReadExact(file, entry, lay::icon_entry::kSize)) return ERR_FORMAT;
  const std::uint32_t imageOffset =
      lay::Get<lay::icon_entry::ImageOffset>(lay::ByteSpan(entry, lay::icon_entry::kSize));

  std::uint8_t signature[lay::kIconSignatureBytes];
  if (!SeekTo(file, imageOffset)) return ERR_READ;
  if (!ReadExact(file, signature, sizeof signature)) return ERR_READ;
  if (IsPngSignature(signature)) {
    isPng = true;
    return SUCCESS;
  }

  // Of a larger header (an addition) the first 40 bytes are read; the palette follows it whole.
  std::uint8_t header[lay::kInfoHeaderSize];
  if (!SeekTo(file, imageOffset)) return ERR_SEEK;
  if (!ReadExact(file, header, sizeof header)) return ERR_FORMAT;
  const lay::ByteSpan b(header);
  const bool lenient = (LoadAdditions(request) & OPT_ADD_ICON_PAGES) != 0;
  if (!IsLoadableIconHeader(lay::Get<lay::info_header::Size>(b), lenient)) return ERR_FORMAT;
  h.d = DescribeIconImage(b);
  if (h.d.headerSize != lay::kInfoHeaderSize && !SeekTo(file, imageOffset + h.d.headerSize))
    return ERR_SEEK;
  if (!HeightCanBeNegated(h.d.storedHeight)) return ERR_FORMAT;
  h.headerStart = imageOffset;
  h.pixelOffset = IconPixelOffset(imageOffset, h.d);
  return SUCCESS;
}

// The file header of a bitmap file, behind the array header of a bitmap array: the pixel-data
// offset and where the information header starts.
std::int32_t ReadFileHeaders(std::int64_t file, std::uint16_t magic, ImageHeader& h) {
  if (magic == lay::kMagicArray) {
    std::uint8_t array[lay::array_header::kSize];
    if (!ReadExact(file, array, sizeof array) ||
        lay::Get<lay::array_header::Type>(lay::ByteSpan(array)) != lay::kMagicArray)
      return ERR_FORMAT;
  }
  std::uint8_t fileHeader[lay::file_header::kSize];
  if (!ReadExact(file, fileHeader, sizeof fileHeader)) return ERR_FORMAT;
  const lay::ByteSpan f(fileHeader);
  if (lay::Get<lay::file_header::Type>(f) != lay::kMagicBitmap) return ERR_FORMAT;
  // bfOffBits counts from the start of the file, in an array too; it is a signed value.
  h.pixelOffset = lay::Get<lay::file_header::OffBits>(f);
  h.headerStart = static_cast<std::int64_t>(magic == lay::kMagicArray ? lay::kArrayInfoHeaderOffset
                                                                      : lay::kInfoHeaderOffset);
  return SUCCESS;
}

// Bitmap file or the first image of a bitmap array: file header and information header of any
// kind. Leaves the file directly behind the bytes of the information header that were read (and
// behind the skipped rest of a header longer than 64 bytes).
std::int32_t ReadBitmapHeaders(std::int64_t file, std::uint16_t magic, ImageHeader& h) {
  if (const std::int32_t rc = ReadFileHeaders(file, magic, h); rc != SUCCESS) return rc;

  // The first 12 bytes tell the kind; a core header is all of them.
  std::uint8_t header[lay::kMaxHeaderBytesRead] = {};
  if (!ReadExact(file, header, lay::kCoreHeaderSize)) return ERR_FORMAT;
  const std::uint32_t size = lay::Get<lay::info_header::Size>(lay::ByteSpan(header));
  const lay::HeaderKind kind = lay::ClassifyHeader(size);
  if (kind != lay::HeaderKind::Core) {
    if (Seek(file, h.headerStart, SeekFrom::kStart) != h.headerStart) return ERR_SEEK;
    // Of a header longer than 64 bytes only the first 64 are read and the rest is skipped.
    const std::uint32_t readBytes = kind == lay::HeaderKind::Windows
                                        ? lay::kInfoHeaderSize
                                        : std::min(size, lay::kMaxHeaderBytesRead);
    if (!ReadExact(file, header, readBytes)) return ERR_FORMAT;
    if (kind == lay::HeaderKind::Extended && size > lay::kMaxHeaderBytesRead) {
      const std::int64_t here = Tell(file);
      const std::int64_t skip = static_cast<std::int64_t>(size) - lay::kMaxHeaderBytesRead;
      if (here < 0 || Seek(file, skip, SeekFrom::kCurrent) != here + skip) return ERR_FORMAT;
    }
  }
  h.d = DescribeInfoHeader(lay::ByteSpan(header));
  // The loader refuses an extended header without a bit count (the info query describes it).
  if (!h.d.hasBitCount) return ERR_FORMAT;
  if (!HeightCanBeNegated(h.d.height)) return ERR_FORMAT;
  return SUCCESS;
}

// The colour table, from the current position, into `table` (256 zeroed RGBQUAD entries);
// `entries` becomes the full count of the depth. Every entry's reserved byte ends up 0.
std::int32_t ReadColourTable(std::int64_t file, const ImageHeader& h, std::uint8_t* table,
                             std::int32_t& entries) {
  const std::uint32_t n = 1u << h.d.bitsPerPixel;
  entries = static_cast<std::int32_t>(n);
  if (h.d.kind == lay::HeaderKind::Windows) {
    const std::uint32_t count = StoredPaletteEntries(h.d.bitsPerPixel, h.d.colorsUsed);
    if (!ReadExact(file, table, count * static_cast<std::uint32_t>(lay::kRgbQuadSize)))
      return ERR_READ;
    for (std::uint32_t i = 0; i < n; ++i) table[i * lay::kRgbQuadSize + 3] = 0;
    return SUCCESS;
  }
  // Core headers store RGBTRIPLEs, extended headers RGBQUADs; either is read through a buffer of
  // its own and copied with a reserved byte of 0. The header's own colour count is not used.
  const std::uint32_t entrySize = static_cast<std::uint32_t>(
      h.d.kind == lay::HeaderKind::Core ? lay::kRgbTripleSize : lay::kRgbQuadSize);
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

// BI_BITFIELDS masks above 8 bits per pixel. After a 40-byte header they follow it; a larger
// header holds them 40 bytes in, wherever that header starts (file offset 54 in a bitmap file,
// 68 in a bitmap array), and from 56 bytes on the alpha mask behind them. Accepted masks go into
// the request; with the addition the alpha mask too.
std::int32_t ReadMasks(void* request, std::int64_t file, const ImageHeader& h, bool additions,
                       BitfieldChoice& choice) {
  if (h.d.headerSize != lay::kInfoHeaderSize &&
      !SeekTo(file, h.headerStart + static_cast<std::int64_t>(lay::info_header::kRedMask)))
    return ERR_READ;
  std::uint8_t bytes[lay::kMasksBytes + 4] = {};
  if (!ReadExact(file, bytes, MaskBytes(h.d, additions))) return ERR_READ;
  const lay::Masks masks = lay::ReadMasks(lay::ByteSpan(bytes), 0);
  const std::uint32_t alpha = lay::ReadU32(lay::ByteSpan(bytes), lay::kMasksBytes);

  choice = ChooseBitfieldRows(h.d.bitsPerPixel, masks, alpha, additions);
  if (choice.rows == BitfieldRows::Refused) return ERR_FORMAT;
  rec::Set<lr::RedMask>(request, masks.red);
  rec::Set<lr::GreenMask>(request, masks.green);
  rec::Set<lr::BlueMask>(request, masks.blue);
  if (additions) rec::Set<lr::AlphaMask>(request, alpha);
  return SUCCESS;
}

// Everything after the headers: palette, masks, pixel position, the bitmap's properties, rows.
std::int32_t LoadImageData(void* request, std::int64_t file, std::uint16_t magic,
                           const ImageHeader& h, std::int32_t presetWidth, std::int32_t presetOrder) {
  void* bitmap = rec::Get<lr::Bitmap>(request);
  if (!lay::IsValidBitCount(h.d.bitsPerPixel)) return ERR_FORMAT;
  // An image without pixels has no rows to load (the info query still describes it).
  if (h.d.width == 0 || h.d.height == 0) return ERR_FORMAT;

  std::uint8_t table[kColourTableBytes] = {};
  std::int32_t entries = 0;
  if (h.d.bitsPerPixel <= 8) {
    const std::int32_t r = ReadColourTable(file, h, table, entries);
    if (r != SUCCESS) return r;
  }

  const std::uint32_t additions = LoadAdditions(request);
  const bool bitfieldAdditions = (additions & OPT_ADD_BITFIELDS) != 0;
  BitfieldChoice choice;
  const bool bitfields = entries == 0 && HasBitfields(h.d, bitfieldAdditions);
  if (bitfields) {
    const std::int32_t r = ReadMasks(request, file, h, bitfieldAdditions, choice);
    if (r != SUCCESS) return r;
  }
  const bool is565 = choice.is565;

  // Position at the pixel data unless the file is there already.
  if (h.pixelOffset < 0) return ERR_SEEK;
  if (Tell(file) != h.pixelOffset && Seek(file, h.pixelOffset, SeekFrom::kStart) != h.pixelOffset)
    return ERR_SEEK;

  rec::Set<bm::PaletteCount>(bitmap, entries);
  if (entries > 0) SetBitmapPalette(bitmap, table, entries);

  if (h.d.xResolutionGiven)
    rec::Set<bm::XResolution>(bitmap, lay::DpiFromPixelsPerMetre(h.d.xPelsPerMeter));
  if (h.d.yResolutionGiven)
    rec::Set<bm::YResolution>(bitmap, lay::DpiFromPixelsPerMetre(h.d.yPelsPerMeter));

  rec::Set<bm::ViewPerspective>(bitmap, h.d.height < 0 ? VIEW_TOP_DOWN : VIEW_BOTTOM_UP);
  const std::int32_t rows = h.d.height < 0 ? -h.d.height : h.d.height;

  const std::int32_t natural = is565 ? ORDER_565 : (h.d.bitsPerPixel > 8 ? ORDER_BGR : ORDER_PALETTE);
  const bool presetKept =
      presetOrder == ORDER_PALETTE || presetOrder == ORDER_BGR || presetOrder == ORDER_565;
  rec::Set<bm::Order>(bitmap, presetKept ? presetOrder : natural);

  // Rows are read at the file's own stride; a kernel whose bitmap is wider than the file reads
  // its wider row out of the row buffer, so the buffer holds the preset width and 4 pixels more.
  RowSource source;
  source.width = h.d.width;
  source.height = rows;
  source.bitsPerPixel = h.d.bitsPerPixel;
  // BI_ALPHABITFIELDS read as bit fields (an addition) is copied as BI_BITFIELDS is.
  source.compression = bitfields ? lay::BI_BITFIELDS : h.d.compression;
  source.convertBitfields = choice.rows == BitfieldRows::To555;
  source.expandBitfields = choice.rows == BitfieldRows::ToBgra;
  source.iconMaskFollows = magic == lay::kMagicIcon;
  source.alphaOutweighsShortMask = source.iconMaskFollows && h.d.bitsPerPixel == 32 &&
                                   (additions & OPT_ADD_ICON_PAGES) != 0;
  if (h.d.bitsPerPixel <= 8 && h.d.kind == lay::HeaderKind::Windows)
    source.storedColours = StoredPaletteEntries(h.d.bitsPerPixel, h.d.colorsUsed);
  if (h.d.kind == lay::HeaderKind::Windows) source.dataBytes = h.d.sizeImage;
  source.rowBufferWidth = h.d.width;
  if (presetWidth > h.d.width) {
    const std::int64_t wider = static_cast<std::int64_t>(presetWidth) + 4;
    source.rowBufferWidth = static_cast<std::int32_t>(wider > INT32_MAX ? INT32_MAX : wider);
  }
  TakeReadSettings(request, source);
  return ReadRows(file, source, RowSinkOf(request));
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

  if (LoadAdditions(request) & OPT_ADD_DATA_END) rec::Set<lr::DataEndRow>(request, DATA_COMPLETE);
  if (LoadAdditions(request) & OPT_ADD_DATA_FAULTS) {
    rec::Set<lr::DataFaults>(request, 0);
    rec::Set<lr::DataFaultRow>(request, -1);
    rec::Set<lr::IndexFaultRow>(request, -1);
    rec::Set<lr::StoredColours>(request, 0);
  }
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
  const std::uint16_t magic = lay::Get<lay::Magic>(lay::ByteSpan(magicBytes));
  if (magic != lay::kMagicBitmap && magic != lay::kMagicArray && magic != lay::kMagicIcon)
    return ERR_FORMAT;
  if (Seek(file.get(), 0, SeekFrom::kStart) != 0) return ERR_SEEK;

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

  std::uint32_t compression = lay::BI_RGB;
  switch (rec::Get<rec::file_info::Format>(rec::Get<lr::FileInfo>(request))) {
    case FMT_RAW_RLE4: compression = lay::BI_RLE4; break;
    case FMT_RAW_RLE8: compression = lay::BI_RLE8; break;
    case FMT_RAW_BITFIELDS: compression = lay::BI_BITFIELDS; break;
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
  source.rowBufferWidth = width;
  // The kernel supplied the geometry: a negative size is its own impossible request.
  source.badSizeResult = ERR_BAD_PARAM;
  TakeReadSettings(request, source);
  return ReadRows(file.get(), source, RowSinkOf(request));
}

}  // namespace bmp
