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

// Fetches the rows of one load, in file order, into the row buffer. The row buffer is the
// kernel's to use between rows: nothing the filter still needs is kept in it. A plain row that
// the data ends inside shows the previous row's bytes past those that arrived, and rows past
// the end of the data repeat that row; the filter keeps its own copy of the bytes for them
// (the tail), as many as the data can hold.
class RowFetcher {
 public:
  RowFetcher(std::int64_t file, const RowSource& source, const RowPlan& plan, std::uint8_t* row,
             BufferedReader in, bool acceptShort, bool watchFaults) noexcept
      : file_(file), plan_(plan), row_(row), rowLength_(static_cast<std::int32_t>(plan.bpl)),
        in_(in), convert_(source.convertBitfields && !source.expandBitfields),
        expand_(source.expandBitfields), acceptShort_(acceptShort), width_(source.width),
        bits_(source.bitsPerPixel), watchAlpha_(source.alphaOutweighsShortMask),
        storedColours_(source.storedColours), dataBytes_(source.dataBytes), watchFaults_(watchFaults),
        watchIndices_(watchFaults && source.bitsPerPixel <= 8 && source.storedColours != 0 &&
                      source.storedColours < (1u << source.bitsPerPixel)) {
    if (convert_)
      layout_ = ComputeBitfieldLayout(source.masks.red, source.masks.green, source.masks.blue);
    if (expand_)
      bgra_ = ComputeBgraLayout(source.masks.red, source.masks.green, source.masks.blue,
                                source.alphaMask);
  }

  BufferedReader& Reader() noexcept { return in_; }

  // The file row inside which the data ended, or DATA_COMPLETE.
  std::int64_t DataEnd() const noexcept { return dataEnd_; }
  // A fourth byte of a 32-bit row delivered so far was not 0 (watched only when asked).
  bool SawAlpha() const noexcept { return sawAlpha_; }

  // The faults of the data so far.
  const DataFaultReport& Faults() const noexcept { return faults_; }

  std::int32_t Fetch(std::int64_t r) noexcept {
    const std::int32_t rc = FetchRow(r);
    if (watchAlpha_ && !sawAlpha_ && bits_ == 32) {
      for (std::int32_t x = 0; x < width_ && !sawAlpha_; ++x) sawAlpha_ = row_[4 * x + 3] != 0;
    }
    if (watchFaults_) {
      if (rle_.PastEdge && faults_.rleRow < 0) {
        faults_.faults |= DATA_FAULT_PAST_ROW_END;
        faults_.rleRow = r;
      }
      if (watchIndices_ && faults_.indexRow < 0 && HasIndexPastPalette()) {
        faults_.faults |= DATA_FAULT_INDEX_PAST_PALETTE;
        faults_.indexRow = r;
      }
    }
    return rc;
  }

  // After the last row of RLE data: whether the stream draws on past it.
  void WatchPastLastRow() noexcept {
    if (watchFaults_ && plan_.Rle() && rle::DrawsPastLastRow(file_, in_, rle_, dataBytes_)) {
      faults_.faults |= DATA_FAULT_PAST_LAST_ROW;
      if (faults_.rleRow < 0) faults_.rleRow = plan_.last;
    }
  }

  // Row r into the row buffer; SUCCESS, ERR_READ, or ERR_NOMEM for the tail.
  std::int32_t FetchRow(std::int64_t r) noexcept {
    switch (plan_.decoder) {
      case Decoder::Copy: return Copy(r);
      case Decoder::Rle8:
        return RleEnded(r, DecodeRle8Row(row_, file_, rowLength_, in_, rle_));
      case Decoder::Rle4:
        return RleEnded(r, DecodeRle4Row(row_, file_, rowLength_, in_, rle_));
      case Decoder::Nothing:
        // Nothing is read: the row is the cleared row buffer, whatever the kernel left in it.
        MemSet(row_, 0, static_cast<std::uint64_t>(rowLength_));
        return SUCCESS;
    }
    return SUCCESS;
  }

 private:
  // A decoded RLE row: the stream ran out inside it when the reader reached the end of the file
  // before the end-of-bitmap code.
  std::int32_t RleEnded(std::int64_t r, std::int32_t delivered) noexcept {
    if (dataEnd_ == DATA_COMPLETE && in_.AtEnd() && !rle_.EndOfBitmap) dataEnd_ = r;
    return delivered == rowLength_ ? SUCCESS : ERR_READ;
  }

  std::int32_t Copy(std::int64_t r) noexcept {
    const std::uint32_t got = ReadBlock(file_, row_, static_cast<std::uint32_t>(rowLength_), in_);
    const bool shortRow = got < static_cast<std::uint32_t>(rowLength_);
    if (shortRow && dataEnd_ == DATA_COMPLETE) dataEnd_ = r;
    // A short row is accepted as the last of the range, or everywhere with short-data tolerance.
    if (shortRow && r < plan_.last - 1 && !acceptShort_) return ERR_READ;
    if (shortRow) FillFromTail(got);
    if (convert_) ConvertBitfieldRow(layout_, row_, rowLength_);
    // The tail keeps the row when the next one will come up short. Rows made into 32-bit pixels
    // keep the file's bytes there, taken before the expansion rewrites them.
    const std::int64_t remaining = in_.Remaining();
    if (r < plan_.last - 1 && (shortRow || (remaining >= 0 && remaining < rowLength_))) {
      const std::int32_t saved = SaveTail(shortRow ? got : static_cast<std::uint32_t>(rowLength_));
      if (saved != SUCCESS) return saved;
    }
    if (expand_) return Expand();
    return SUCCESS;
  }

  // A 16-bit row is made into 32-bit pixels from a copy of its bytes, a 32-bit one in place.
  std::int32_t Expand() noexcept {
    if (bits_ != 16) {
      ExpandBitfieldRow(bgra_, row_, row_, width_, bits_);
      return SUCCESS;
    }
    if (!source16_) {
      source16_ = BMP_ALLOC(1, static_cast<std::uint64_t>(rowLength_));
      if (!source16_) return ERR_NOMEM;
    }
    MemCopy(source16_.bytes(), row_, static_cast<std::uint64_t>(rowLength_));
    ExpandBitfieldRow(bgra_, source16_.bytes(), row_, width_, bits_);
    return SUCCESS;
  }

  // Whether a pixel of the row in the buffer (file depth, 1 to 8 bits) indexes past the stored
  // colours.
  bool HasIndexPastPalette() const noexcept {
    if (bits_ == 8) {
      for (std::int32_t x = 0; x < width_; ++x)
        if (row_[x] >= storedColours_) return true;
      return false;
    }
    const std::int32_t perByte = 8 / bits_;
    const std::uint32_t mask = (1u << bits_) - 1;
    for (std::int32_t x = 0; x < width_; ++x) {
      const std::int32_t shift = 8 - bits_ * (x % perByte + 1);
      if (((row_[x / perByte] >> shift) & mask) >= storedColours_) return true;
    }
    return false;
  }

  // Past the bytes that arrived, the previous row's bytes; past those, zeros.
  void FillFromTail(std::uint32_t got) noexcept {
    const std::int64_t kept = tailBytes_ > got ? tailBytes_ : got;
    if (tailBytes_ > got) MemCopy(row_ + got, tail_.bytes() + got, tailBytes_ - got);
    if (kept < rowLength_) MemSet(row_ + kept, 0, static_cast<std::uint64_t>(rowLength_ - kept));
  }

  // Keeps the bytes of the row that can differ from 0: those from the file and those of the
  // previous tail, raised to whole 16-bit pixels, which a conversion may have rewritten.
  std::int32_t SaveTail(std::uint32_t got) noexcept {
    std::int64_t keep = tailBytes_ > got ? tailBytes_ : got;
    keep = std::min<std::int64_t>((keep + 1) & ~std::int64_t{1}, rowLength_);
    if (keep > tailCapacity_) {
      TrackedBlock bigger = BMP_ALLOC(1, static_cast<std::uint64_t>(keep));
      if (!bigger) return ERR_NOMEM;
      tail_ = std::move(bigger);
      tailCapacity_ = keep;
    }
    MemCopy(tail_.bytes(), row_, static_cast<std::uint64_t>(keep));
    tailBytes_ = keep;
    return SUCCESS;
  }

  std::int64_t file_;
  const RowPlan& plan_;
  std::uint8_t* row_;
  std::int32_t rowLength_;
  BufferedReader in_;
  RleState rle_;
  bool convert_;
  bool expand_;
  bool acceptShort_;
  std::int32_t width_;
  std::int32_t bits_;
  bool watchAlpha_;
  bool sawAlpha_ = false;
  std::uint32_t storedColours_;
  std::uint32_t dataBytes_;
  bool watchFaults_;
  bool watchIndices_;
  DataFaultReport faults_;
  std::int64_t dataEnd_ = DATA_COMPLETE;
  BitfieldLayout layout_{};
  BgraLayout bgra_{};
  TrackedBlock source16_;
  TrackedBlock tail_;
  std::int64_t tailCapacity_ = 0;
  std::int64_t tailBytes_ = 0;
};

// Bytes of the file from the current position to its end, the position left where it was; -1
// when the kernel cannot tell them or cannot go back.
std::int64_t BytesToEnd(std::int64_t file) noexcept {
  const std::int64_t here = Tell(file);
  if (here < 0) return -1;
  const std::int64_t end = SeekToEnd(file);
  if (end < 0 || !SeekTo(file, here)) return -1;
  return end > here ? end - here : 0;
}

// Hands row r to the kernel; an icon's AND mask, which follows its last colour row, reaches the
// bitmap before that row.
std::int32_t DeliverRow(std::int64_t file, const RowSource& source, const RowSink& sink,
                        const RowPlan& plan, RowFetcher& fetcher, std::int64_t r,
                        const std::uint8_t* row) noexcept {
  if (source.iconMaskFollows && r == std::int64_t{source.height} - 1) {
    if (!DisplayApplyMask()) return ERR_BAD_PARAM;
    // The mask is read through the same reader, where the colour rows ended.
    const bool alphaOutweighs = source.alphaOutweighsShortMask && fetcher.SawAlpha();
    const std::int32_t rc = ReadIconMask(file, sink.bitmap, fetcher.Reader(), alphaOutweighs);
    if (rc != SUCCESS) return rc;
  }
  std::uint32_t flags = ROW_ALWAYS;
  if (!plan.Rle()) flags |= ROW_UNCOMPRESSED;
  if (r == 0) flags |= ROW_FIRST;
  if (r == plan.last - 1) flags |= ROW_LAST;
  return sink.callback(sink.fileInfo, sink.bitmap, row, flags,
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
  const std::uint32_t flags = options ? rec::Get<rec::file_options::Flags>(options) : 0;
  sink.acceptShortData = (flags & OPT_ACCEPT_SHORT_DATA) != 0;
  if (flags & OPT_ADD_DATA_END) sink.dataEndRecord = request;
  if (flags & OPT_ADD_DATA_FAULTS) sink.faultRecord = request;
  return sink;
}

void TakeReadSettings(const void* request, RowSource& source) noexcept {
  namespace lr = rec::load_request;
  source.readBufferSize = rec::Get<lr::ReadBufferSize>(request);
  source.masks = {rec::Get<lr::RedMask>(request), rec::Get<lr::GreenMask>(request),
                  rec::Get<lr::BlueMask>(request)};
  source.alphaMask = rec::Get<lr::AlphaMask>(request);
}

std::int32_t ComputeBytesPerLine(std::int32_t bitsPerPixel, std::int32_t width) {
  const std::int64_t bytes = BytesPerLine64(bitsPerPixel, width);
  return bytes > kMaxBlock ? 0 : static_cast<std::int32_t>(bytes);
}

namespace {

std::int32_t ReadAndDeliver(std::int64_t file, const RowSource& source, const RowSink& sink,
                            std::int64_t& dataEnd, DataFaultReport& faults) {
  if (!sink.callback || !sink.bitmap) return ERR_BAD_PARAM;
  RowPlan plan;
  if (const std::int32_t rc = PlanRows(source, sink, plan); rc != SUCCESS) return rc;

  // One zeroed row buffer for the whole load, of the size the kernel is promised.
  TrackedBlock rowBlock = BMP_ALLOC(1, static_cast<std::uint64_t>(plan.rowBytes));
  if (!rowBlock) return ERR_NOMEM;
  MemSet(rowBlock.get(), 0, static_cast<std::uint64_t>(plan.rowBytes));
  if (plan.first >= plan.last) return SUCCESS;

  // Rows before the window are passed over in the file; the reader has read nothing yet.
  if (plan.first > 0 && Seek(file, plan.bpl * plan.first, SeekFrom::kCurrent) < 0) return ERR_SEEK;
  // The read buffer holds no more than the file still holds, whatever the header claims.
  const std::int64_t dataBytes = BytesToEnd(file);
  if (dataBytes < 0) return ERR_SEEK;
  const std::int64_t readSize = std::clamp<std::int64_t>(dataBytes, 1, source.readBufferSize);
  TrackedBlock readBlock = BMP_ALLOC(1, static_cast<std::uint64_t>(readSize));
  if (!readBlock) return ERR_NOMEM;
  BufferedReader in = BufferedReader::Start(readBlock.bytes(), static_cast<std::int32_t>(readSize));
  in.unreadInFile = dataBytes;

  RowFetcher fetcher(file, source, plan, rowBlock.bytes(), in, sink.acceptShortData,
                     sink.faultRecord != nullptr);
  for (std::int64_t r = plan.first; r < plan.last; ++r) {
    std::int32_t rc = fetcher.Fetch(r);
    dataEnd = fetcher.DataEnd();
    faults = fetcher.Faults();
    if (rc == SUCCESS) rc = DeliverRow(file, source, sink, plan, fetcher, r, rowBlock.bytes());
    if (rc != SUCCESS) return rc;
  }
  // An icon page's AND mask follows its colour rows: no RLE codes are looked for after them.
  if (!source.iconMaskFollows) fetcher.WatchPastLastRow();
  faults = fetcher.Faults();
  return SUCCESS;
}

}  // namespace

std::int32_t ReadRows(std::int64_t file, const RowSource& source, const RowSink& sink) {
  std::int64_t dataEnd = DATA_COMPLETE;
  DataFaultReport faults;
  const std::int32_t rc = ReadAndDeliver(file, source, sink, dataEnd, faults);
  // Rows below 2^31: the planner refuses heights that do not fit the callback's index.
  if (sink.dataEndRecord)
    rec::Set<rec::load_request::DataEndRow>(sink.dataEndRecord, static_cast<std::int32_t>(dataEnd));
  if (sink.faultRecord) {
    namespace lr = rec::load_request;
    rec::Set<lr::DataFaults>(sink.faultRecord, faults.faults);
    rec::Set<lr::DataFaultRow>(sink.faultRecord, static_cast<std::int32_t>(faults.rleRow));
    rec::Set<lr::IndexFaultRow>(sink.faultRecord, static_cast<std::int32_t>(faults.indexRow));
    rec::Set<lr::StoredColours>(sink.faultRecord, source.storedColours);
  }
  return rc;
}

}  // namespace bmp
