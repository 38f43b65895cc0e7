// Row decoders of BI_RLE8 and BI_RLE4 streams: one row per call, state carried from row to row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Layouts.h"
#include "Reader.h"
#include "platform/Kernel.h"

namespace bmp {

// Carry-over of one load's RLE stream. All fields 0 before the first row.
//
// CarryX is held at or below the row's end in pixels (the row length for RLE8, twice that for
// RLE4), so however many deltas a stream holds it never wraps; it is 64-bit because twice a
// 31-bit row length does not fit in 31 bits.
struct RleState {
  std::uint32_t EndOfBitmap = 0;  // 1 once the end-of-bitmap code was read
  std::int64_t CarryX = 0;        // pixel at which the next decoded row starts
  std::int32_t SkipRows = 0;      // rows still to come back empty before decoding resumes
  // Whether a run, an absolute run or a delta reached past the end of a row so far (past its
  // padding too: encoders may fill a row to its last byte). The pixels past it were dropped.
  bool PastEdge = false;
};

namespace rle {

// Where the decoders take their bytes from. Both sources serve the same stream through the one
// reader of the load; a decoder step is written once over either.
//
// BufferedBytes reads through ReadByte / TakeBytes / AlignToWord and is right everywhere,
// including at a refill and at the end of data.
struct BufferedBytes {
  static constexpr bool kWindow = false;
  std::int64_t file;
  BufferedReader& in;

  std::uint8_t Byte() noexcept { return ReadByte(file, in); }
  // At the end of data the bytes that did not arrive are 0.
  void Copy(std::uint8_t* destination, std::uint32_t count) noexcept {
    const std::uint32_t got = TakeBytes(file, destination, count, in);
    if (got < count) std::memset(destination + got, 0, count - got);
  }
  void Align() noexcept { AlignToWord(file, in); }
};

// WindowBytes reads straight out of the buffer with no refill check: the caller makes sure that
// the longest code (escape, count, 255 bytes of an absolute run and its pad byte) lies wholly in
// the unread part of the buffer before each step, and writes the position back afterwards.
struct WindowBytes {
  static constexpr bool kWindow = true;
  const std::uint8_t* p;
  const std::uint8_t* buffer;
  std::uint64_t parityBase;  // consumedBase of the reader, for the word alignment

  explicit WindowBytes(const BufferedReader& in) noexcept
      : p(in.buffer + in.position), buffer(in.buffer),
        parityBase(static_cast<std::uint64_t>(in.consumedBase)) {}
  void Store(BufferedReader& in) const noexcept { in.position = p - buffer; }

  std::uint8_t Byte() noexcept { return *p++; }
  void Copy(std::uint8_t* destination, std::uint32_t count) noexcept {
    std::memcpy(destination, p, count);
    p += count;
  }
  // The count of bytes consumed is parityBase + the index of p in the buffer.
  void Align() noexcept {
    p += (parityBase + static_cast<std::uint64_t>(p - buffer)) & 1u;
  }
};

// Stores that run up to 15 bytes past their count, for the parts of a row that are not written
// yet (the decoders clear what is left of them when the row ends). They turn the many short
// runs of a typical stream into a few 16-byte moves instead of a call each.
inline void FillWide(std::uint8_t* destination, std::uint8_t value, std::int64_t count) noexcept {
  const std::uint64_t word = 0x0101010101010101ull * value;
  for (std::int64_t i = 0; i < count; i += 16) {
    std::memcpy(destination + i, &word, 8);
    std::memcpy(destination + i + 8, &word, 8);
  }
}
// Also reads up to 15 bytes past count from source: only for WindowBytes, whose window holds them.
inline void CopyWide(std::uint8_t* destination, const std::uint8_t* source, std::int64_t count) noexcept {
  for (std::int64_t i = 0; i < count; i += 16) std::memcpy(destination + i, source + i, 16);
}
inline constexpr std::int64_t kWideSlack = 15;

// Bytes that must be unread in the buffer for one WindowBytes step of either decoder: the
// escape, the count, up to 255 bytes and a pad byte.
inline constexpr std::int64_t kLongestCode = 2 + 255 + 1;

// Unread bytes in the buffer; 0 or less at the end of data or when a refill is due.
inline std::int64_t Unread(const BufferedReader& in) noexcept { return in.fill - in.position; }

enum class Step { More, Done };

// One code of the stream, from either byte source, into the row of a pixel policy. The policy
// (RLE8: a byte per pixel; RLE4: a nibble per pixel, with the odd-pixel carry) holds the row and
// its position x, which never passes its limit, the row's end in pixels:
//   Run(n, v)          n pixels of the encoded run with value byte v (n already cut at the end)
//   Absolute(bytes, n) n pixels of an absolute run, read from bytes
//   MoveTo(x)          a delta along the row: the pixels passed over are 0
//   Finish()           the row ends: every pixel from x on is 0
// Whether a code reached past the end of the row being decoded, at `edge` pixels.
struct EdgeWatch {
  std::int64_t edge;
  bool past = false;
  void Reach(std::int64_t to) noexcept { past |= to > edge; }
};

template <class Pixels, class Bytes>
inline Step DecodeCode(Bytes& bytes, Pixels& px, RleState& state, EdgeWatch& watch) noexcept {
  const std::uint8_t count = bytes.Byte();
  if (count != 0) {  // encoded run
    const std::uint8_t value = bytes.Byte();
    watch.Reach(px.x + count);
    px.Run(std::min<std::int64_t>(count, px.limit - px.x), value);
    return Step::More;
  }
  const std::uint8_t escape = bytes.Byte();
  switch (escape) {
    case lay::rle_escape::kEndOfLine:
      px.Finish();
      return Step::Done;
    case lay::rle_escape::kEndOfBitmap:
      state.EndOfBitmap = 1;
      px.Finish();
      return Step::Done;
    case lay::rle_escape::kDelta: {
      const std::uint8_t dx = bytes.Byte();
      const std::uint8_t dy = bytes.Byte();
      watch.Reach(px.x + dx);
      const std::int64_t moved = std::min<std::int64_t>(px.x + dx, px.limit);
      if (dy == 0) {
        px.MoveTo(moved);
        return Step::More;
      }
      // Down: this row ends here, dy - 1 rows come back empty, the next decoded row starts at x.
      state.CarryX = moved;
      state.SkipRows = dy - 1;
      px.Finish();
      return Step::Done;
    }
    default:  // absolute run; the part past the row's end is read as codes
      watch.Reach(px.x + escape);
      px.Absolute(bytes, std::min<std::int64_t>(escape, px.limit - px.x));
      bytes.Align();
      return Step::More;
  }
}

// The row driver shared by both depths. Empty rows (after the end of bitmap, and those a delta
// passes over) read nothing. Otherwise codes are taken straight out of the read buffer while the
// longest code fits in what is left of it, and through the reader's refilling ReadByte near the
// buffer's end; both give the same bytes, so the row does not depend on where the refills fall.
template <class Pixels>
inline std::int32_t DecodeRow(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                              BufferedReader& in, RleState& state) noexcept {
  const std::int64_t bytes = rowLength > 0 ? rowLength : 0;
  if (state.EndOfBitmap || state.SkipRows > 0) {
    MemSet(row, 0, static_cast<std::uint64_t>(bytes));
    if (!state.EndOfBitmap) --state.SkipRows;
    return rowLength;
  }
  Pixels px(row, bytes, state.CarryX);
  state.CarryX = 0;
  EdgeWatch watch{px.limit};

  for (;;) {
    if (Unread(in) >= kLongestCode) {
      WindowBytes source(in);
      const std::uint8_t* const last = in.buffer + in.fill - kLongestCode;
      Step step;
      do {
        step = DecodeCode(source, px, state, watch);
      } while (step == Step::More && source.p <= last);
      source.Store(in);
      if (step == Step::Done) break;
    } else {
      BufferedBytes source{file, in};
      if (DecodeCode(source, px, state, watch) == Step::Done) break;
    }
  }
  state.PastEdge |= watch.past;
  return rowLength;
}

// Whether the stream draws or moves again after the last row: the codes that follow it are read
// up to the end-of-bitmap code or the end of the data (the file's end, or dataBytes into the
// stream when it is not 0), and any run, absolute run or delta among them is data past the
// picture. Ends of line there draw nothing.
inline bool DrawsPastLastRow(std::int64_t file, BufferedReader& in, const RleState& state,
                             std::uint32_t dataBytes) noexcept {
  if (state.EndOfBitmap) return false;
  for (;;) {
    if (dataBytes != 0 && in.Consumed() + 2 > dataBytes) return false;
    const std::uint8_t count = ReadByte(file, in);
    const std::uint8_t escape = ReadByte(file, in);
    if (in.AtEnd()) return false;
    if (count != 0) return true;
    if (escape == lay::rle_escape::kEndOfBitmap) return false;
    if (escape != lay::rle_escape::kEndOfLine) return true;
  }
}

}  // namespace rle

// Decode one row of rowLength bytes (the file's bytes per line) into row, which holds at least
// rowLength bytes. Nothing is stored outside the row; the answer is always rowLength.
std::int32_t DecodeRle8Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept;
std::int32_t DecodeRle4Row(std::uint8_t* row, std::int64_t file, std::int32_t rowLength,
                           BufferedReader& in, RleState& state) noexcept;

}  // namespace bmp
