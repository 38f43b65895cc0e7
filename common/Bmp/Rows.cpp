#include "Rows.h"

#include <algorithm>
#include <limits>

#include "Bitfields.h"
#include "Display.h"
#include "FileIo.h"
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

// Any code but BI_RGB is taken as the RLE of the depth at 8 and 4 bits per pixel; at other
// depths BI_RGB and BI_BITFIELDS rows are copied and other codes read nothing.
Decoder ChooseDecoder(std::uint32_t compression, std::int32_t bitsPerPixel) noexcept {
  std::uint32_t code = compression;
  if (code != lay::BI_RGB && bitsPerPixel == 8) code = lay::BI_RLE8;
  if (code != lay::BI_RGB && bitsPerPixel == 4) code = lay::BI_RLE4;
  switch (code) {
    case lay::BI_RGB:
    case lay::BI_BITFIELDS: return Decoder::Copy;
    case lay::BI_RLE8: return Decoder::Rle8;
    case lay::BI_RLE4: return Decoder::Rle4;
    default: return Decoder::Nothing;
  }
}

// What one load reads: the sizes of its rows and buffers and the range of rows it delivers.
struct RowPlan {
  std::int64_t bpl = 0;       // bytes of one file row
  std::int64_t rowBytes = 0;  // bytes of the row buffer
  Decoder decoder = Decoder::Nothing;
  std::int64_t start = 0;     // the window's first row: row r is delivered as r − start
  std::int64_t first = 0;     // rows first to last − 1 are delivered
  std::int64_t last = 0;
  bool Rle() const noexcept { return decoder == Decoder::Rle8 || decoder == Decoder::Rle4; }
};

// Sizes are refused before anything is allocated or read.
std::int32_t PlanRows(const RowSource& source, const RowSink& sink, RowPlan& plan) noexcept {
  if (source.width < 0 || source.height < 0) return source.badSizeResult;
  plan.bpl = BytesPerLine64(source.bitsPerPixel, source.width);
  // The row buffer holds 4 bytes for every pixel of the wider of the file's and the kernel's
  // width, never less than a file row and never 0 bytes; sizes that do not fit a 31-bit block
  // are refused.
  const std::int64_t bufferPixels = std::max<std::int64_t>(source.width, source.rowBufferWidth);
  plan.rowBytes = std::max({std::int64_t{4} * bufferPixels, plan.bpl, std::int64_t{1}});
  if (plan.bpl > kMaxBlock || plan.rowBytes > kMaxBlock) return ERR_NOMEM;
  if (source.readBufferSize < 1) return ERR_NOMEM;
  plan.decoder = ChooseDecoder(source.compression, source.bitsPerPixel);

  // The window, in 64 bits: its three sums cannot overflow there. Only rows inside
  // [0, height) are delivered. A delivered row r lies below end = start + rows, so the
  // callback's index r − start is below rows and fits its 32 bits. RLE data has no window.
  const std::int64_t height = source.height;
  std::int64_t end = height;
  const RowWindow& w = sink.window;
  if (!plan.Rle() && w.enabled) {
    plan.start = w.bottomUp ? height - w.rows - w.startTop : std::int64_t{w.start};
    end = plan.start + w.rows;
  }
  plan.first = std::max<std::int64_t>(plan.start, 0);
  plan.last = std::min(end, height);
  return SUCCESS;
}

// Fetches the rows of one load, in file order, into the row buffer (or, for plain rows, hands
// them where they stand in the read buffer).
class RowFetcher {
 public:
  RowFetcher(std::int64_t file, const RowSource& source, const RowPlan& plan, std::uint8_t* row,
             std::uint8_t* readBuffer, bool acceptShort) noexcept
      : file_(file), plan_(plan), row_(row), rowLength_(static_cast<std::int32_t>(plan.bpl)),
        in_(BufferedReader::Start(readBuffer, source.readBufferSize)),
        convert_(source.convertBitfields), acceptShort_(acceptShort) {
    if (convert_)
      layout_ = ComputeBitfieldLayout(source.masks.red, source.masks.green, source.masks.blue);
    // A plain row that lies whole in the read buffer is handed to the callback where it stands,
    // without the copy into the row buffer, when nothing rewrites it and the kernel's row is no
    // wider than the file's; rowBytes bytes from it stay inside the read buffer, as many as the
    // row buffer holds.
    inPlace_ = plan.decoder == Decoder::Copy && !convert_ && rowLength_ > 0 &&
               source.rowBufferWidth <= source.width;
  }

  BufferedReader& Reader() noexcept { return in_; }

  // Row r into `delivered`; SUCCESS or ERR_READ.
  std::int32_t Fetch(std::int64_t r, const std::uint8_t*& delivered) noexcept {
    delivered = row_;
    switch (plan_.decoder) {
      case Decoder::Copy: return Copy(r, delivered);
      case Decoder::Rle8:
        return DecodeRle8Row(row_, file_, rowLength_, in_, rle_) == rowLength_ ? SUCCESS : ERR_READ;
      case Decoder::Rle4:
        return DecodeRle4Row(row_, file_, rowLength_, in_, rle_) == rowLength_ ? SUCCESS : ERR_READ;
      case Decoder::Nothing: return SUCCESS;
    }
    return SUCCESS;
  }

  // The row handed over in place goes to the row buffer, for readers that continue behind it.
  const std::uint8_t* IntoRowBuffer(const std::uint8_t* delivered) noexcept {
    if (delivered != row_) MemCopy(row_, delivered, static_cast<std::uint64_t>(rowLength_));
    return row_;
  }

 private:
  std::int32_t Copy(std::int64_t r, const std::uint8_t*& delivered) noexcept {
    if (inPlace_ && TakeInPlace(delivered)) return SUCCESS;
    const std::uint32_t got = ReadBlock(file_, row_, static_cast<std::uint32_t>(rowLength_), in_);
    // A short row is accepted as the last of the range, or everywhere with short-data tolerance.
    if (got < static_cast<std::uint32_t>(rowLength_) && r < plan_.last - 1 && !acceptShort_)
      return ERR_READ;
    if (convert_) ConvertBitfieldRow(layout_, row_, rowLength_);
    return SUCCESS;
  }

  // Before a row is copied again, the row buffer takes the last row handed over in place, so
  // that a short row shows the previous row's bytes past those that arrived, as the row buffer
  // always does.
  bool TakeInPlace(const std::uint8_t*& delivered) noexcept {
    const bool refill = in_.position >= in_.fill && !in_.AtEnd();
    if (lastInPlace_ && (refill || in_.fill - in_.position < plan_.rowBytes)) {
      MemCopy(row_, lastInPlace_, static_cast<std::uint64_t>(rowLength_));
      lastInPlace_ = nullptr;
    }
    if (refill) (void)Refill(file_, in_);
    if (in_.fill - in_.position < plan_.rowBytes) return false;
    delivered = in_.buffer + in_.position;
    in_.position += rowLength_;
    lastInPlace_ = delivered;
    return true;
  }

  std::int64_t file_;
  const RowPlan& plan_;
  std::uint8_t* row_;
  std::int32_t rowLength_;
  BufferedReader in_;
  RleState rle_;
  bool convert_;
  bool acceptShort_;
  BitfieldLayout layout_{};
  bool inPlace_ = false;
  const std::uint8_t* lastInPlace_ = nullptr;
};

// Hands row r to the kernel; an icon's AND mask, which follows its last colour row, reaches the
// bitmap before that row.
std::int32_t DeliverRow(std::int64_t file, const RowSource& source, const RowSink& sink,
                        const RowPlan& plan, RowFetcher& fetcher, std::int64_t r,
                        const std::uint8_t* delivered) noexcept {
  if (source.iconMaskFollows && r == std::int64_t{source.height} - 1) {
    if (!DisplayApplyMask()) return ERR_BAD_PARAM;
    // The mask is read through the same buffer: the row goes to the row buffer first.
    delivered = fetcher.IntoRowBuffer(delivered);
    const std::int32_t rc = ReadIconMask(file, sink.bitmap, fetcher.Reader());
    if (rc != SUCCESS) return rc;
  }
  std::uint32_t flags = ROW_ALWAYS;
  if (!plan.Rle()) flags |= ROW_UNCOMPRESSED;
  if (r == 0) flags |= ROW_FIRST;
  if (r == plan.last - 1) flags |= ROW_LAST;
  return sink.callback(sink.fileInfo, sink.bitmap, delivered, flags,
                       static_cast<std::int32_t>(r - plan.start), 1, sink.userData);
}

}  // namespace

RowSink RowSinkOf(void* request) noexcept {
  namespace lr = rec::load_request;
  RowSink sink;
  sink.callback = rec::Get<lr::RowCallback>(request);
  sink.fileInfo = rec::Get<lr::FileInfo>(request);
  sink.bitmap = rec::Get<lr::Bitmap>(request);
  sink.userData = rec::Get<lr::UserData>(request);
  sink.window.enabled = rec::Get<lr::WindowEnabled>(request) != 0;
  sink.window.start = rec::Get<lr::WindowStart>(request);
  sink.window.startTop = rec::Get<lr::WindowStartTop>(request);
  sink.window.rows = rec::Get<lr::WindowRows>(request);
  if (sink.bitmap)
    sink.window.bottomUp = rec::Get<rec::bitmap::ViewPerspective>(sink.bitmap) == VIEW_BOTTOM_UP;
  const void* options = rec::Get<lr::Options>(request);
  sink.acceptShortData =
      options && (rec::Get<rec::file_options::Flags>(options) & OPT_ACCEPT_SHORT_DATA) != 0;
  return sink;
}

void TakeReadSettings(const void* request, RowSource& source) noexcept {
  namespace lr = rec::load_request;
  source.readBufferSize = rec::Get<lr::ReadBufferSize>(request);
  source.masks = {rec::Get<lr::RedMask>(request), rec::Get<lr::GreenMask>(request),
                  rec::Get<lr::BlueMask>(request)};
}

std::int32_t ComputeBytesPerLine(std::int32_t bitsPerPixel, std::int32_t width) {
  const std::int64_t bytes = BytesPerLine64(bitsPerPixel, width);
  return bytes > kMaxBlock ? 0 : static_cast<std::int32_t>(bytes);
}

std::int32_t ReadRows(std::int64_t file, const RowSource& source, const RowSink& sink) {
  if (!sink.callback || !sink.bitmap) return ERR_BAD_PARAM;
  RowPlan plan;
  if (const std::int32_t rc = PlanRows(source, sink, plan); rc != SUCCESS) return rc;

  // One zeroed row buffer and one read buffer for the whole load.
  TrackedBlock rowBlock = BMP_ALLOC(1, static_cast<std::uint64_t>(plan.rowBytes));
  if (!rowBlock) return ERR_NOMEM;
  MemSet(rowBlock.get(), 0, static_cast<std::uint64_t>(plan.rowBytes));
  TrackedBlock readBlock = BMP_ALLOC(1, static_cast<std::uint64_t>(source.readBufferSize));
  if (!readBlock) return ERR_NOMEM;
  if (plan.first >= plan.last) return SUCCESS;

  RowFetcher fetcher(file, source, plan, rowBlock.bytes(), readBlock.bytes(), sink.acceptShortData);
  // Rows before the window are passed over in the file; the reader has read nothing yet.
  if (plan.first > 0 && Seek(file, plan.bpl * plan.first, SeekFrom::kCurrent) < 0) return ERR_SEEK;

  for (std::int64_t r = plan.first; r < plan.last; ++r) {
    const std::uint8_t* delivered = nullptr;
    std::int32_t rc = fetcher.Fetch(r, delivered);
    if (rc == SUCCESS) rc = DeliverRow(file, source, sink, plan, fetcher, r, delivered);
    if (rc != SUCCESS) return rc;
  }
  return SUCCESS;
}

}  // namespace bmp
