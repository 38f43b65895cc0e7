// BI_RLE8 and BI_RLE4 encoders of one row, each ending the row with the end-of-line code. They
// use encoded runs, absolute runs and the end-of-line escape only, and know nothing of the rows
// around their own.
#pragma once

#include <cstdint>

namespace bmp {

// One RLE8 row of byteCount pixels (one byte each) at the file's current position. SUCCESS, or
// ERR_WRITE at the first short write. A count of 0 or less writes only the end of line.
std::int32_t EncodeRle8Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount);

// One RLE4 row of byteCount bytes (two pixels each, high nibble first): runs are found over
// equal bytes, so every pixel count written is even.
std::int32_t EncodeRle4Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount);

// Whole encoded rows gathered in memory and written in pieces of up to kCapacity bytes: the
// stream is the same as the row encoders above write, in far fewer FileWrite calls. A short
// write of a piece gives ERR_WRITE; what the buffer held of it is lost with the abandoned file.
// Lives on the save driver's stack for one save.
class RleRowBuffer {
 public:
  static constexpr std::uint32_t kCapacity = 64 * 1024;

  // Encodes one row (RLE4 when rle4, else RLE8) after the rows already buffered, flushing first
  // when the row's longest possible stream does not fit; a row whose longest stream exceeds the
  // whole buffer is written piece by piece as EncodeRle8Row / EncodeRle4Row do.
  std::int32_t Encode(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount, bool rle4);
  // Writes what is buffered. SUCCESS, or ERR_WRITE on a short write.
  std::int32_t Flush(std::int64_t file);

  static std::uint64_t LongestStream(std::int32_t byteCount) noexcept;

 private:
  std::uint8_t data_[kCapacity];
  std::uint32_t used_ = 0;
};

}  // namespace bmp
