// The buffered reader of one load: every byte of pixel data (plain rows, RLE streams, an icon's
// AND mask) comes through one read buffer, refilled from the file only when it is exhausted.
#pragma once

#include <cstdint>

namespace bmp {

// The reader's state. The buffer belongs to the row pipeline (or, for a reader over memory, to
// whoever holds the bytes); the reader only borrows it.
//
// position is 64-bit so that the starting value, size + 1, cannot overflow for a buffer of
// INT32_MAX bytes. consumedBase + position is the number of pixel-data bytes taken out of the
// reader so far, whatever the buffer size or the sizes the refills delivered; its parity gives
// the word alignment of RLE absolute runs.
struct BufferedReader {
  const std::uint8_t* buffer = nullptr;
  std::uint8_t* storage = nullptr;  // where refills go: the buffer; null for a reader over memory
  std::int32_t fill = 0;            // bytes the last refill delivered; 0 or less at end of data
  std::int64_t position = 0;        // index of the next unread byte
  std::int64_t consumedBase = 0;    // bytes consumed before the current buffer, less its position
  std::int64_t unreadInFile = -1;   // bytes of the file behind the last refill; -1 not known

  // A reader of a file whose first access refills with a request for the whole buffer. size >= 1.
  static BufferedReader Start(std::uint8_t* buffer, std::int32_t size) noexcept {
    BufferedReader in;
    in.buffer = buffer;
    in.storage = buffer;
    in.fill = size;
    in.position = std::int64_t{size} + 1;
    in.consumedBase = -in.position;
    return in;
  }

  // A reader of bytes already in memory (at most INT32_MAX of them): the stream is those bytes
  // and ends after them; no file is read, whatever handle the operations are given.
  static BufferedReader FromMemory(const std::uint8_t* bytes, std::int32_t size) noexcept {
    BufferedReader in;
    in.buffer = bytes;
    in.fill = size;
    return in;
  }

  bool AtEnd() const noexcept { return fill <= 0; }
  // Bytes the stream can still deliver: those in the buffer and, for a file, those behind it;
  // -1 when the file's length is not known.
  std::int64_t Remaining() const noexcept {
    const std::int64_t buffered = position < fill ? fill - position : 0;
    if (!storage) return buffered;
    if (AtEnd()) return 0;
    return unreadInFile < 0 ? -1 : buffered + unreadInFile;
  }
  std::uint64_t Consumed() const noexcept {
    return static_cast<std::uint64_t>(consumedBase + position);
  }
};

// Refills the buffer: asks FileRead for as many bytes as the last refill delivered. Answers
// false, and leaves the reader at its end for good, when the refill delivers nothing. An answer
// above the count asked is taken as the count asked: the buffer holds no more than that.
bool Refill(std::int64_t file, BufferedReader& in) noexcept;

// Out of line part of ReadByte: the buffer is exhausted.
std::uint8_t ReadByteRefill(std::int64_t file, BufferedReader& in) noexcept;

// The next byte of the stream; 0 at end of data.
inline std::uint8_t ReadByte(std::int64_t file, BufferedReader& in) noexcept {
  if (in.position < in.fill) return in.buffer[in.position++];
  return ReadByteRefill(file, in);
}

// Copies up to count bytes of the stream to destination; answers the bytes copied, count unless
// the data ended. A count of 0 touches nothing.
std::uint32_t ReadBlock(std::int64_t file, void* destination, std::uint32_t count,
                        BufferedReader& in) noexcept;

// As ReadBlock, for the short literal runs of the RLE decoders: copies with the compiler's
// memcpy rather than a kernel call per run.
std::uint32_t TakeBytes(std::int64_t file, std::uint8_t* destination, std::uint32_t count,
                        BufferedReader& in) noexcept;

// Passes over one byte through the reader when the count of bytes consumed is odd, so that the
// next RLE code starts on an even offset from the start of the pixel data.
inline void AlignToWord(std::int64_t file, BufferedReader& in) noexcept {
  if (in.Consumed() & 1u) (void)ReadByte(file, in);
}

}  // namespace bmp
