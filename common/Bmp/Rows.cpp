#include "Rows.h"

#include <algorithm>
#include <limits>

#include "Bitfields.h"
#include "Codes.h"
#include "Display.h"
#include "IconMask.h"
#include "Kernel.h"
#include "Reader.h"
#include "Records.h"
#include "RleDecode.h"

namespace bmp {
namespace {

constexpr std::int64_t kMaxBlock = std::numeric_limits<std::int32_t>::max();

// Bytes of one row before the size check: 64-bit, so no width of any sign overflows.
std::int64_t BytesPerLine64(std::int32_t bitsPerPixel, std::int32_t width) noexcept {
  const std::int64_t w = width;
  std::int64_t bytes;
  switch (bitsPerPixel) {
    case 1: bytes = (w + 7) / 8; break;
    case 2: bytes = (w + 3) / 4; break;
    case 4: bytes = (w + 1) / 2; break;
    case 8: bytes = w; break;
    case 16: bytes = 2 * w; break;
    case 24: bytes = 3 * w; break;
    case 32: bytes = 4 * w; break;
    default: return 0;
  }
  if (bytes <= 0) return 0;
  return (bytes + 3) & ~std::int64_t{3};
}

enum class Decoder { Copy, Rle8, Rle4, Nothing };

Decoder ChooseDecoder(std::uint32_t compression, std::int32_t bitsPerPixel) noexcept {
  std::uint32_t code = compression;
  if (code != 0 && bitsPerPixel == 8) code = 1;
  if (code != 0 && bitsPerPixel == 4) code = 2;
  switch (code) {
    case 0:
    case 3: return Decoder::Copy;
    case 1: return Decoder::Rle8;
    case 2: return Decoder::Rle4;
    default: return Decoder::Nothing;
  }
}

bool IsRawFormat(const void* fileInfo) noexcept {
  if (!fileInfo) return false;
  const std::int32_t format = rec::Get<rec::file_info::Format>(fileInfo);
  return format >= FMT_RAW && format <= FMT_RAW_BITFIELDS;
}

}  // namespace

std::int32_t ComputeBytesPerLine(std::int32_t bitsPerPixel, std::int32_t width) {
  const std::int64_t bytes = BytesPerLine64(bitsPerPixel, width);
  return bytes > kMaxBlock ? 0 : static_cast<std::int32_t>(bytes);
}

std::int32_t ReadRows(void* request, std::int64_t file, const RowSource& source) {
  if (!request) return ERR_BAD_PARAM;
  const RowCallbackFn callback = rec::Get<rec::load_request::RowCallback>(request);
  void* const bitmap = rec::Get<rec::load_request::Bitmap>(request);
  void* const fileInfo = rec::Get<rec::load_request::FileInfo>(request);
  void* const userData = rec::Get<rec::load_request::UserData>(request);
  void* const options = rec::Get<rec::load_request::Options>(request);
  if (!callback || !bitmap) return ERR_BAD_PARAM;

  // Geometry. A negative size is a broken header, or an impossible request where the kernel
  // supplied the geometry of raw data.
  if (source.width < 0 || source.height < 0)
    return IsRawFormat(fileInfo) ? ERR_BAD_PARAM : ERR_FORMAT;
  const std::int64_t height = source.height;
  const std::int64_t bpl = BytesPerLine64(source.bitsPerPixel, source.width);
  // The row buffer holds 4 bytes for every pixel of the wider of the file's and the kernel's
  // width, never less than a file row and never 0 bytes; sizes that do not fit a 31-bit block
  // are refused before anything is read.
  const std::int64_t bufferPixels = std::max<std::int64_t>(source.width, source.rowBufferWidth);
  const std::int64_t rowBytes = std::max({std::int64_t{4} * bufferPixels, bpl, std::int64_t{1}});
  if (bpl > kMaxBlock || rowBytes > kMaxBlock) return ERR_NOMEM;
  const std::int32_t readSize = rec::Get<rec::load_request::ReadBufferSize>(request);
  if (readSize < 1) return ERR_NOMEM;

  const Decoder decoder = ChooseDecoder(source.compression, source.bitsPerPixel);
  const bool rle = decoder == Decoder::Rle8 || decoder == Decoder::Rle4;

  // The window, in 64 bits: its three sums cannot overflow there. Only rows inside
  // [0, height) are delivered. A delivered row r lies below end = start + rows, so the callback's
  // index r − start is below rows and fits its 32 bits.
  std::int64_t start = 0;
  std::int64_t end = height;
  if (!rle && rec::Get<rec::load_request::WindowEnabled>(request) != 0) {
    const std::int64_t rows = rec::Get<rec::load_request::WindowRows>(request);
    if (rec::Get<rec::bitmap::ViewPerspective>(bitmap) == VIEW_BOTTOM_UP)
      start = height - rows - rec::Get<rec::load_request::WindowStartTop>(request);
    else
      start = rec::Get<rec::load_request::WindowStart>(request);
    end = start + rows;
  }
  const std::int64_t first = std::max<std::int64_t>(start, 0);
  const std::int64_t last = std::min(end, height);  // exclusive

  // One zeroed row buffer and one read buffer for the whole load.
  TrackedBlock rowBlock = BMP_ALLOC(1, static_cast<std::uint64_t>(rowBytes));
  if (!rowBlock) return ERR_NOMEM;
  MemSet(rowBlock.get(), 0, static_cast<std::uint64_t>(rowBytes));
  TrackedBlock readBlock = BMP_ALLOC(1, static_cast<std::uint64_t>(readSize));
  if (!readBlock) return ERR_NOMEM;
  if (first >= last) return SUCCESS;

  std::uint8_t* const row = rowBlock.bytes();
  BufferedReader in = BufferedReader::Start(readBlock.bytes(), readSize);
  RleState rleState;
  const BitfieldLayout layout =
      source.convertBitfields
          ? ComputeBitfieldLayout(rec::Get<rec::load_request::RedMask>(request),
                                  rec::Get<rec::load_request::GreenMask>(request),
                                  rec::Get<rec::load_request::BlueMask>(request))
          : BitfieldLayout{};
  const bool acceptShort =
      options && (rec::Get<rec::file_options::Flags>(options) & OPT_ACCEPT_SHORT_DATA) != 0;
  const std::int32_t rowLength = static_cast<std::int32_t>(bpl);

  // Rows before the window are passed over in the file; the reader has read nothing yet.
  if (first > 0 && FileSeek(file, bpl * first, 1) < 0) return ERR_SEEK;

  // A plain row that lies whole in the read buffer is handed to the callback where it stands,
  // without the copy into the row buffer, when nothing rewrites it and the kernel's row is no
  // wider than the file's; rowBytes bytes from it stay inside the read buffer, as many as the
  // row buffer holds. Before a row is copied again, the row buffer takes the last row handed
  // over in place, so that a short row shows the previous row's bytes past those that arrived,
  // as the row buffer always does.
  const bool inPlaceRows = decoder == Decoder::Copy && !source.convertBitfields && rowLength > 0 &&
                           source.rowBufferWidth <= source.width;
  const std::uint8_t* lastInPlace = nullptr;

  const std::uint32_t baseFlags = ROW_ALWAYS | (rle ? 0u : static_cast<std::uint32_t>(ROW_UNCOMPRESSED));
  for (std::int64_t r = first; r < last; ++r) {
    const std::uint8_t* delivered = row;
    switch (decoder) {
      case Decoder::Copy: {
        if (inPlaceRows) {
          const bool refill = in.position >= in.fill && !in.AtEnd();
          if (lastInPlace && (refill || in.fill - in.position < rowBytes)) {
            MemCopy(row, lastInPlace, static_cast<std::uint64_t>(rowLength));
            lastInPlace = nullptr;
          }
          if (refill) (void)Refill(file, in);
          if (in.fill - in.position >= rowBytes) {
            delivered = in.buffer + in.position;
            in.position += rowLength;
            lastInPlace = delivered;
            break;
          }
        }
        const std::uint32_t got = ReadBlock(file, row, static_cast<std::uint32_t>(rowLength), in);
        if (got < static_cast<std::uint32_t>(rowLength) && r < last - 1 && !acceptShort)
          return ERR_READ;
        if (source.convertBitfields) ConvertBitfieldRow(layout, row, rowLength);
        break;
      }
      case Decoder::Rle8:
        if (DecodeRle8Row(row, file, rowLength, in, rleState) != rowLength) return ERR_READ;
        break;
      case Decoder::Rle4:
        if (DecodeRle4Row(row, file, rowLength, in, rleState) != rowLength) return ERR_READ;
        break;
      case Decoder::Nothing:
        break;
    }

    // An icon's AND mask follows its last colour row; it reaches the bitmap before that row.
    if (r == height - 1 && source.magic == 0) {
      if (!DisplayApplyMask()) return ERR_BAD_PARAM;
      // The mask is read through the same buffer: the row goes to the row buffer first.
      if (delivered != row) {
        MemCopy(row, delivered, static_cast<std::uint64_t>(rowLength));
        delivered = row;
      }
      const std::int32_t rc = ReadIconMask(file, bitmap, in);
      if (rc != SUCCESS) return rc;
    }

    std::uint32_t flags = baseFlags;
    if (r == 0) flags |= ROW_FIRST;
    if (r == last - 1) flags |= ROW_LAST;
    const std::int32_t rc = callback(fileInfo, bitmap, delivered, flags,
                                     static_cast<std::int32_t>(r - start), 1, userData);
    if (rc != SUCCESS) return rc;
  }
  return SUCCESS;
}

}  // namespace bmp
