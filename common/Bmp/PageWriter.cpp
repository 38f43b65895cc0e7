#include "PageWriter.h"

#include <cstdint>
#include <cstring>
#include <limits>

#include "Codes.h"
#include "FileIo.h"
#include "Formats.h"
#include "Kernel.h"
#include "Layouts.h"
#include "Records.h"
#include "RleEncode.h"

namespace bmp {
namespace {

namespace sr = rec::save_request;
namespace bm = rec::bitmap;

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kBfSizeOffset = 2;      // BITMAPFILEHEADER.bfSize
constexpr std::int64_t kSizeImageOffset = 34;  // biSizeImage of the header at offset 14
constexpr std::uint8_t kEndOfBitmap[2] = {0, 1};

bool IsRle(const HeaderPlan& plan) { return plan.kind == HDR_BMP_RLE; }

// Bytes the RLE encoders read from each row buffer: one per pixel at 8 bits, two pixels to a
// byte at 4 bits.
std::uint64_t RleRowBytes(const HeaderPlan& plan) {
  const std::uint64_t w = static_cast<std::uint64_t>(plan.width);
  return plan.depth == 8 ? w : (w + 1) / 2;
}

// An encoded row never exceeds two bytes per input byte plus its end of line: absolute runs cost
// n + 2 or n + 3 bytes for n >= 3 (RLE8) or n >= 2 (RLE4), leftovers and run chunks two bytes
// per chunk of at least one byte. The size fields must hold the worst case.
bool RleStreamFits(const HeaderPlan& plan) {
  const std::uint64_t perRow = 2 * RleRowBytes(plan) + 2;
  const std::uint64_t rows = static_cast<std::uint64_t>(plan.height);
  const std::uint64_t room = kMaxU32 - plan.pixelOffset - sizeof kEndOfBitmap;
  return rows == 0 || perRow <= room / rows;
}

std::int32_t PutU32At(std::int64_t file, std::int64_t offset, std::uint32_t value) {
  if (!SeekTo(file, offset)) return ERR_SEEK;
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 24)};
  return WriteExact(file, bytes, sizeof bytes) ? SUCCESS : ERR_WRITE;
}

}  // namespace

// An AND-mask row as the file holds it: the mask bitmap's set bits (opaque) become clear bits.
// The bits past the last pixel are inverted with the rest: they go out set wherever the bitmap
// held them clear.
void InvertMaskRow(std::uint8_t* row, std::int32_t rowBytes) {
  for (std::int32_t b = 0; b < rowBytes; ++b) row[b] = static_cast<std::uint8_t>(~row[b]);
}

std::int32_t SaveRowAt(std::int32_t i, std::int32_t height, std::int32_t view) {
  return view == VIEW_BOTTOM_UP ? i : height - 1 - i;
}

Conversion::Conversion(void* saveRequest) noexcept
    : request_(saveRequest),
      source_(rec::Get<sr::Bitmap>(saveRequest)),
      depth_(rec::Get<sr::BitsPerPixel>(saveRequest)),
      prepare_(rec::Get<sr::PrepareCallback>(saveRequest)),
      finish_(rec::Get<sr::FinishCallback>(saveRequest)),
      fetchRow_(rec::Get<sr::FetchRowCallback>(saveRequest)) {}

Conversion::~Conversion() {
  if (prepared_)
    finish_(source_, &converted_, rec::Address<sr::Flags>(request_), &rowBuffer_, &paletteBlock_);
}

bool Conversion::HasCallbacks() const noexcept { return prepare_ && finish_ && fetchRow_; }

std::int32_t Conversion::Prepare(std::int32_t width, std::int32_t height) {
  if (!HasCallbacks() || prepared_) return ERR_BAD_PARAM;
  prepared_ = true;
  const std::int32_t answer =
      prepare_(source_, &converted_, depth_, rec::Address<sr::Flags>(request_), &rowBuffer_, 1,
               rec::Get<sr::CallerData>(request_), rec::Get<sr::CallerData2>(request_), &paletteBlock_);
  if (answer < 1) return answer;
  if (!converted_ || !rowBuffer_ || (depth_ <= 8 && !paletteBlock_)) return ERR_BAD_PARAM;
  if (rec::Get<bm::Width>(converted_) != width || rec::Get<bm::Height>(converted_) != height)
    return ERR_BAD_PARAM;
  return SUCCESS;
}

std::int32_t Conversion::FetchRow(std::int32_t row) { return FetchRowInto(row, rowBuffer_); }

std::int32_t Conversion::FetchRowInto(std::int32_t row, void* buffer) {
  return fetchRow_(source_, converted_, buffer, row, 1, rec::Get<sr::Flags>(request_),
                   rec::Get<sr::CallerData>(request_), rec::Get<sr::CallerData2>(request_),
                   paletteBlock_);
}

HeaderPlan PageWriter::Plan(void* req, std::int32_t kind) noexcept {
  void* const source = rec::Get<sr::Bitmap>(req);
  HeaderPlan plan = PlanHeaders(rec::Get<bm::Width>(source), rec::Get<bm::Height>(source),
                                rec::Get<sr::BitsPerPixel>(req), kind, ORDER_565);
  plan.entryCarriesDepth = (AdditionsOf(rec::Get<sr::Options>(req)) & OPT_ADD_ENTRY_DEPTH) != 0;
  return plan;
}

bool PageWriter::Fits(const HeaderPlan& plan) noexcept {
  return HeadersCanHold(plan) && (!IsRle(plan) || RleStreamFits(plan));
}

PageWriter::PageWriter(void* req, const HeaderPlan& plan) noexcept
    : plan_(plan),
      source_(rec::Get<sr::Bitmap>(req)),
      view_(rec::Get<bm::ViewPerspective>(source_)),
      fetchIntoBlock_((AdditionsOf(rec::Get<sr::Options>(req)) & OPT_ADD_FETCH_INTO) != 0),
      conversion_(req) {}

std::int32_t PageWriter::Prepare() {
  if (!conversion_.HasCallbacks()) return ERR_BAD_PARAM;
  const std::int32_t prepared = conversion_.Prepare(plan_.width, plan_.height);
  if (prepared != SUCCESS) return prepared;
  void* const converted = conversion_.converted();
  SettleOrder(&plan_, rec::Get<bm::Order>(converted));
  // The row buffer holds BytesPerLine bytes: every read of it must stay inside.
  const std::int32_t bytesPerLine = rec::Get<bm::BytesPerLine>(converted);
  if (bytesPerLine < 0 || static_cast<std::uint64_t>(bytesPerLine) < plan_.stride) return ERR_BAD_PARAM;
  const auto rowBytes = static_cast<std::uint64_t>(bytesPerLine);
  if (IsRle(plan_) && RleRowBytes(plan_) > rowBytes) return ERR_BAD_PARAM;

  if (plan_.IsIcon()) {
    mask_ = MaskBitmap{CreateMaskBitmap(source_)};
    if (!mask_) return ERR_NOMEM;
    // The AND mask goes through the same row buffer, at the stride the headers count.
    void* const mask = mask_.get();
    if (rec::Get<bm::Width>(mask) != plan_.width || rec::Get<bm::Height>(mask) != plan_.height ||
        static_cast<std::uint64_t>(rec::Get<bm::BytesPerLine>(mask)) != plan_.maskStride ||
        plan_.maskStride > rowBytes) {
      return ERR_BAD_PARAM;
    }
  }
  // An RLE stream's length is known only once it is written: it gets a whole block.
  return out_.Allocate(IsRle(plan_) ? ~std::uint64_t{0} : plan_.imageSize);
}

std::int32_t PageWriter::WriteFreshFile(std::int64_t file) {
  if (WriteHeaders(file, plan_, conversion_.converted(), conversion_.paletteBlock()) != SUCCESS)
    return ERR_WRITE;
  out_.StartAt(plan_.pixelOffset);
  const std::int32_t rows = WriteColourRows(file);
  if (rows != SUCCESS) return rows;
  const std::int32_t masks = plan_.IsIcon() ? WriteMaskRows(file) : SUCCESS;
  if (masks != SUCCESS) return masks;
  const std::int32_t flushed = out_.Flush(file);
  if (flushed != SUCCESS) return flushed;
  return IsRle(plan_) ? FinishRleStream(file) : SUCCESS;
}

std::int32_t PageWriter::AppendIconPage(std::int64_t file, std::uint32_t at, std::uint8_t* entry) {
  void* const converted = conversion_.converted();
  if (!SeekTo(file, at)) return ERR_SEEK;
  if (WriteImageHeaders(file, plan_, converted, conversion_.paletteBlock()) != SUCCESS) return ERR_WRITE;
  // The plan's offset counts a fresh icon's directory, which a page of an icon file has not.
  out_.StartAt(at + plan_.pixelOffset - kSinglePageDirectoryBytes);
  const std::int32_t rows = WriteColourRows(file);
  if (rows != SUCCESS) return rows;
  const std::int32_t masks = WriteMaskRows(file);
  if (masks != SUCCESS) return masks;
  const std::int32_t flushed = out_.Flush(file);
  if (flushed != SUCCESS) return flushed;
  FillDirectoryEntry(entry, BitmapPageEntry(plan_, rec::Get<bm::BitsPerPixel>(converted), at));
  return SUCCESS;
}

// A fetch that fails leaves the rows before it in the file, as a write per row would.
std::int32_t PageWriter::WriteColourRows(std::int64_t file) {
  std::uint8_t* const row = conversion_.row();
  const bool rle = IsRle(plan_);
  const auto rleBytes = static_cast<std::int32_t>(RleRowBytes(plan_));
  // A kernel whose callback fills the buffer it is handed gets the block's free room for a
  // plain row that fits there: the row is gathered without a copy. The callback fills
  // BytesPerLine bytes, of which the stride stays; a row that does not fit goes through the row
  // buffer, and Put makes room after the fetch, as for any other kernel.
  const bool fill = !rle && fetchIntoBlock_ && plan_.stride < BlockOutput::kDirectBytes;
  const auto fillBytes = static_cast<std::uint64_t>(rec::Get<bm::BytesPerLine>(conversion_.converted()));
  for (std::int32_t i = 0; i < plan_.height; ++i) {
    const std::int32_t at = SaveRowAt(i, plan_.height, view_);
    std::uint8_t* const slot = fill ? out_.Tail(fillBytes) : nullptr;
    const std::int32_t fetched = slot ? conversion_.FetchRowInto(at, slot) : conversion_.FetchRow(at);
    if (fetched != SUCCESS) {
      out_.Flush(file);  // the fetch's answer is the result, whatever the flush gives
      return fetched;
    }
    const std::int32_t put = slot  ? out_.Commit(file, plan_.stride)
                             : rle ? out_.PutRleRow(file, row, rleBytes, plan_.depth == 4)
                                   : out_.Put(file, row, plan_.stride);
    if (put != SUCCESS) return put;
  }
  return SUCCESS;
}

std::int32_t PageWriter::WriteMaskRows(std::int64_t file) {
  std::uint8_t* const row = conversion_.row();
  const auto maskBytes = static_cast<std::int32_t>(plan_.maskStride);
  for (std::int32_t i = 0; i < plan_.height; ++i) {
    GetBitmapRow(mask_.get(), row, SaveRowAt(i, plan_.height, view_), maskBytes);  // answer not examined
    InvertMaskRow(row, maskBytes);
    const std::int32_t put = out_.Put(file, row, plan_.maskStride);
    if (put != SUCCESS) return put;
  }
  return SUCCESS;
}

std::int32_t BlockOutput::Allocate(std::uint64_t bytes) {
  // Never an empty block: the kernel need not hand out 0 bytes.
  aligned_ = bytes > kBlockBytes;
  capacity_ = aligned_ ? kBlockBytes + kDirectBytes : bytes > 0 ? bytes : 1;
  used_ = 0;
  data_ = BMP_ALLOC(capacity_, 1);
  return data_ ? SUCCESS : ERR_NOMEM;
}

std::int32_t BlockOutput::WriteGathered(std::int64_t file, std::uint64_t count) {
  position_ += count;
  return WriteExact(file, data_.bytes(), count) ? SUCCESS : ERR_WRITE;
}

std::int32_t BlockOutput::Flush(std::int64_t file) {
  const std::uint64_t count = used_;
  used_ = 0;
  return WriteGathered(file, count);
}

std::int32_t BlockOutput::WriteFullBlock(std::int64_t file) {
  if (!aligned_) return SUCCESS;
  for (;;) {
    const std::uint64_t toBoundary = kBlockBytes - position_ % kBlockBytes;
    if (used_ < toBoundary) return SUCCESS;
    const std::int32_t written = WriteGathered(file, toBoundary);
    if (written != SUCCESS) return written;
    // What is past the boundary starts the next block.
    used_ -= toBoundary;
    std::memmove(data_.bytes(), data_.bytes() + toBoundary, used_);
  }
}

std::int32_t BlockOutput::Commit(std::int64_t file, std::uint64_t count) {
  used_ += count;
  return WriteFullBlock(file);
}

std::int32_t BlockOutput::Put(std::int64_t file, const std::uint8_t* bytes, std::uint64_t count) {
  // A piece of a block's worth or more gains nothing from a copy.
  const bool direct = count >= kDirectBytes || count > capacity_;
  if (direct || count > capacity_ - used_) {
    const std::int32_t flushed = Flush(file);
    if (flushed != SUCCESS) return flushed;
    if (direct) {
      position_ += count;
      return WriteExact(file, bytes, count) ? SUCCESS : ERR_WRITE;
    }
  }
  std::memcpy(data_.bytes() + used_, bytes, count);
  used_ += count;
  return WriteFullBlock(file);
}

std::int32_t BlockOutput::PutRleRow(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount,
                                    bool rle4) {
  const std::uint64_t longest = LongestRleRow(byteCount);
  if (longest > capacity_ - used_) {
    const std::int32_t flushed = Flush(file);
    if (flushed != SUCCESS) return flushed;
    if (longest > capacity_) {
      // Straight into the file: where the next block starts is no longer known.
      aligned_ = false;
      return rle4 ? EncodeRle4Row(file, row, byteCount) : EncodeRle8Row(file, row, byteCount);
    }
  }
  used_ += EncodeRleRow(data_.bytes() + used_, row, byteCount, rle4);
  return WriteFullBlock(file);
}

// The end-of-bitmap code, then bfSize and biSizeImage from the real length of the stream.
std::int32_t PageWriter::FinishRleStream(std::int64_t file) {
  if (!WriteExact(file, kEndOfBitmap, sizeof kEndOfBitmap)) return ERR_WRITE;
  const std::int64_t end = Tell(file);
  if (end < 0) return ERR_SEEK;
  if (static_cast<std::uint64_t>(end) > kMaxU32 || static_cast<std::uint64_t>(end) < plan_.pixelOffset)
    return ERR_TOO_LARGE;
  const std::int32_t size = PutU32At(file, kBfSizeOffset, static_cast<std::uint32_t>(end));
  if (size != SUCCESS) return size;
  return PutU32At(file, kSizeImageOffset, static_cast<std::uint32_t>(end - plan_.pixelOffset));
}

}  // namespace bmp
