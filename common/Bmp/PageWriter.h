// One image written from the rows the kernel converts, for a fresh file and for a bitmap page
// appended to an icon file alike: the conversion (PrepareCallback, FetchRowCallback,
// FinishCallback), the checks of what the conversion made, the mask bitmap of icons and
// cursors, the headers, the colour rows (plain or RLE-encoded), the RLE tail and the inverted
// AND mask. The callers decide where the image goes; the header plan they made comes along.
#pragma once

#include <cstdint>

#include "Callbacks.h"
#include "Headers.h"
#include "Kernel.h"
#include "MaskSource.h"

namespace bmp {

// The kernel's conversion for one save: PrepareCallback fills the converted bitmap, row buffer
// and palette block; FetchRowCallback fills the row buffer one row at a time; FinishCallback
// runs exactly once, when the object goes, after every Prepare whatever it answered.
class Conversion {
 public:
  explicit Conversion(void* saveRequest) noexcept;
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  ~Conversion();

  // The three callbacks are all there.
  bool HasCallbacks() const noexcept;
  // PrepareCallback, then the checks every writer needs of what it made: the slots filled (the
  // palette block too at 8 bits or less) and a converted bitmap of the source's size. SUCCESS,
  // the callback's answer below 1, or ERR_BAD_PARAM.
  std::int32_t Prepare(std::int32_t width, std::int32_t height);
  // FetchRowCallback for source row `row`: its answer.
  std::int32_t FetchRow(std::int32_t row);
  // FetchRowCallback for source row `row` into `buffer` in place of the row buffer (a kernel
  // that asked for it: its callback fills the buffer it is handed). Its answer.
  std::int32_t FetchRowInto(std::int32_t row, void* buffer);

  void* converted() const noexcept { return converted_; }
  std::uint8_t* row() const noexcept { return static_cast<std::uint8_t*>(rowBuffer_); }
  void* paletteBlock() const noexcept { return paletteBlock_; }

 private:
  void* request_;
  void* source_;
  std::int32_t depth_;
  PrepareCallbackFn prepare_;
  FinishCallbackFn finish_;
  FetchRowCallbackFn fetchRow_;
  bool prepared_ = false;
  void* converted_ = nullptr;
  void* rowBuffer_ = nullptr;
  void* paletteBlock_ = nullptr;
};

// Row number of the i-th row written: rows 0 up for a bottom-up source (ViewPerspective 4),
// Height - 1 down for any other, so that the bottom row of the picture goes first.
std::int32_t SaveRowAt(std::int32_t i, std::int32_t height, std::int32_t view);

// Turns a row of the mask bitmap (set bit: opaque) into the AND-mask row of the file (set bit:
// transparent): every byte of the row inverted, its padding bits included.
void InvertMaskRow(std::uint8_t* row, std::int32_t rowBytes);

// The rows of one image gathered in memory and written a block at a time: the file receives the
// same bytes as one write per row would give it, in few large FileWrite calls. A piece of
// kDirectBytes or more, or one larger than the block, goes out on its own, after what is
// gathered. An image larger than a block goes out in writes that end on the file's multiples
// of kBlockBytes (the first one shorter, a row split across two writes), which the system's
// file cache takes in fewer, larger pieces than writes that straddle them.
class BlockOutput {
 public:
  static constexpr std::uint64_t kBlockBytes = 512 * 1024;
  // Pieces of at least this many bytes (rows of very wide images) go out on their own.
  static constexpr std::uint64_t kDirectBytes = 64 * 1024;

  // A block for an image of `bytes` bytes: the image's size when it is less than kBlockBytes,
  // else kBlockBytes with the room of one more piece past it. ERR_NOMEM when the kernel has no
  // memory for it.
  std::int32_t Allocate(std::uint64_t bytes);
  // The file offset where the image's first byte goes, before anything is put.
  void StartAt(std::uint64_t position) noexcept { position_ = position; }
  // `count` bytes after those gathered. SUCCESS, or ERR_WRITE when a write falls short (what
  // the block held is lost with the abandoned file).
  std::int32_t Put(std::int64_t file, const std::uint8_t* bytes, std::uint64_t count);
  // One row RLE-encoded after the bytes gathered; a row whose longest stream exceeds the whole
  // block is encoded straight into the file. SUCCESS, or ERR_WRITE.
  std::int32_t PutRleRow(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount, bool rle4);
  // Where the next `count` bytes would be gathered, or null when the block has no room for
  // them (Put makes the room). Bytes placed there join the block through Commit.
  std::uint8_t* Tail(std::uint64_t count) noexcept {
    return count <= capacity_ - used_ ? data_.bytes() + used_ : nullptr;
  }
  // `count` bytes placed at Tail() join those gathered. SUCCESS, or ERR_WRITE.
  std::int32_t Commit(std::int64_t file, std::uint64_t count);
  // Writes what is gathered. SUCCESS, or ERR_WRITE on a short write.
  std::int32_t Flush(std::int64_t file);

 private:
  // Once the gathered bytes reach the next multiple of kBlockBytes in the file, the bytes up to
  // it are written and the rest moved to the block's start.
  std::int32_t WriteFullBlock(std::int64_t file);
  std::int32_t WriteGathered(std::int64_t file, std::uint64_t count);

  TrackedBlock data_;
  std::uint64_t capacity_ = 0;
  std::uint64_t used_ = 0;
  std::uint64_t position_ = 0;  // the file offset of the block's first byte
  bool aligned_ = false;        // writes end on multiples of kBlockBytes
};

class PageWriter {
 public:
  // The plan for the request's source (its Width and Height, the request's BitsPerPixel) with
  // header kind `kind`, made before the conversion, with room for the 5-6-5 masks.
  static HeaderPlan Plan(void* saveRequest, std::int32_t kind) noexcept;
  // Whether a plan's sizes fit the fields that hold them, the RLE stream's worst case included.
  static bool Fits(const HeaderPlan& plan) noexcept;

  PageWriter(void* saveRequest, const HeaderPlan& plan) noexcept;
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  // PrepareCallback and the checks of what it made (a row buffer that holds every row read
  // from it), then the mask bitmap of icons and cursors (no other kind writes a mask) and the
  // output block. SUCCESS, the callback's answer below 1, ERR_BAD_PARAM, or ERR_NOMEM for a mask
  // or a block that could not be made.
  std::int32_t Prepare();

  // The whole file at offset 0: every header, the colour rows, then the RLE end code with the
  // size fields fixed up from the stream's real length, or the icon's AND mask.
  std::int32_t WriteFreshFile(std::int64_t file);

  // An icon page in the bitmap form at `at` (the end of the file): information header, palette,
  // colour rows, inverted mask rows, as a fresh icon's image. On SUCCESS `entry` holds its
  // 16-byte directory entry.
  std::int32_t AppendIconPage(std::int64_t file, std::uint32_t at, std::uint8_t* entry);

 private:
  std::int32_t WriteColourRows(std::int64_t file);
  std::int32_t WriteMaskRows(std::int64_t file);
  std::int32_t FinishRleStream(std::int64_t file);

  HeaderPlan plan_;
  void* source_;
  std::int32_t view_;
  bool fetchIntoBlock_;
  Conversion conversion_;
  MaskBitmap mask_;   // freed before the conversion finishes
  BlockOutput out_;   // freed first
};

}  // namespace bmp
