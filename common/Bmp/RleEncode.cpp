#include "RleEncode.h"

#include <bit>
#include <cstring>

#include "Codes.h"
#include "Kernel.h"

namespace bmp {
namespace {

// What differs between the two encoders; the rest of the stream grammar is shared.
struct RleRules {
  std::int32_t runStart;        // equal bytes that begin a run
  std::int32_t minAbsolute;     // literal bytes that still make an absolute run
  std::int32_t maxAbsolute;     // bytes per absolute run
  std::int32_t maxChunk;        // bytes per encoded run
  std::uint8_t pixelsPerByte;   // the count bytes count pixels, two to an RLE4 byte
};

constexpr RleRules kRle8{4, 3, 254, 255, 1};
constexpr RleRules kRle4{2, 2, 127, 127, 2};

// Where the encoded pieces go. FileSink writes every piece with its own FileWrite and compares
// the count written; MemorySink appends to a buffer that the caller has made large enough for
// the row's longest possible stream.
struct FileSink {
  std::int64_t file;
  bool Put(const void* bytes, std::uint32_t count) {
    return FileWrite(file, bytes, count) == static_cast<std::int32_t>(count);
  }
  bool PutPair(std::uint8_t first, std::uint8_t second) {
    const std::uint8_t pair[2] = {first, second};
    return Put(pair, 2);
  }
};

struct MemorySink {
  std::uint8_t* out;
  bool Put(const void* bytes, std::uint32_t count) {
    std::memcpy(out, bytes, count);
    out += count;
    return true;
  }
  bool PutPair(std::uint8_t first, std::uint8_t second) {
    out[0] = first;
    out[1] = second;
    out += 2;
    return true;
  }
};

// Absolute runs for as long as the stretch holds enough bytes, then single encoded runs.
template <class Sink>
bool PutLiteral(Sink& sink, const std::uint8_t* p, std::int32_t n, const RleRules& r) {
  while (n >= r.minAbsolute) {
    const std::int32_t take = n < r.maxAbsolute ? n : r.maxAbsolute;
    if (!sink.PutPair(0, static_cast<std::uint8_t>(take * r.pixelsPerByte))) return false;
    if (!sink.Put(p, static_cast<std::uint32_t>(take))) return false;
    if ((take & 1) != 0) {
      const std::uint8_t pad = 0;
      if (!sink.Put(&pad, 1)) return false;
    }
    p += take;
    n -= take;
  }
  for (; n > 0; --n, ++p) {
    if (!sink.PutPair(r.pixelsPerByte, *p)) return false;
  }
  return true;
}

template <class Sink>
bool PutRun(Sink& sink, std::uint8_t value, std::int32_t n, const RleRules& r) {
  while (n > 0) {
    const std::int32_t take = n < r.maxChunk ? n : r.maxChunk;
    if (!sink.PutPair(static_cast<std::uint8_t>(take * r.pixelsPerByte), value)) return false;
    n -= take;
  }
  return true;
}

// Word-at-a-time scanning (little-endian machines): 8 bytes of the row as one word, and in
// each byte of the answer 0x80 exactly where the two words' bytes are equal.
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
constexpr std::uint64_t kHigh = 0x8080808080808080ull;

inline std::uint64_t Load8(const std::uint8_t* p) noexcept {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline std::uint64_t EqualBytes(std::uint64_t a, std::uint64_t b) noexcept {
  const std::uint64_t d = a ^ b;
  return ~(((d & kLow7) + kLow7) | d) & kHigh;
}

// The first s from `from` on with runStart equal bytes at s (and s + runStart <= count), or
// the first position where fewer than 9 bytes are left, whichever comes first; the caller's
// byte loop takes over from there. Byte i of EqualBytes(w, w shifted by one byte) says
// row[s + i] == row[s + i + 1]: runStart − 1 of them in a row begin a run.
std::int32_t SkipToRun(const std::uint8_t* row, std::int32_t from, std::int32_t count,
                       std::int32_t runStart) noexcept {
  if constexpr (std::endian::native != std::endian::little) return from;
  std::int32_t s = from;
  const std::int32_t reliable = 10 - runStart;  // candidates that one word decides
  while (count - s >= 9) {
    const std::uint64_t z = EqualBytes(Load8(row + s), Load8(row + s + 1));
    std::uint64_t m = z;
    for (std::int32_t k = 1; k < runStart - 1; ++k) m &= z >> (8 * k);
    m &= ~std::uint64_t{0} >> (8 * (8 - reliable));
    if (m) return s + std::countr_zero(m) / 8;
    s += reliable;
  }
  return s;
}

// The end of the run of value v that starts before `end`.
std::int32_t RunEnd(const std::uint8_t* row, std::int32_t end, std::int32_t count, std::uint8_t v) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t splat = 0x0101010101010101ull * v;
    while (count - end >= 8) {
      const std::uint64_t d = Load8(row + end) ^ splat;
      if (d) return end + std::countr_zero(d) / 8;
      end += 8;
    }
  }
  while (end < count && row[end] == v) ++end;
  return end;
}

template <class Sink>
std::int32_t EncodeRow(Sink& sink, const std::uint8_t* row, std::int32_t count, const RleRules& r) {
  std::int32_t pending = 0;
  while (pending < count) {
    // Search for the first place where runStart equal bytes begin; none once fewer are left.
    std::int32_t run = -1;
    for (std::int32_t s = SkipToRun(row, pending, count, r.runStart); count - s >= r.runStart;) {
      std::int32_t k = 1;
      while (k < r.runStart && row[s + k] == row[s]) ++k;
      if (k == r.runStart) {
        run = s;
        break;
      }
      // No start inside s .. s + k − 1 can reach runStart equal bytes: row[s + k] differs.
      s += k;
    }
    const std::int32_t literalEnd = run < 0 ? count : run;
    if (!PutLiteral(sink, row + pending, literalEnd - pending, r)) return ERR_WRITE;
    if (run < 0) break;
    const std::int32_t end = RunEnd(row, run + r.runStart, count, row[run]);
    if (!PutRun(sink, row[run], end - run, r)) return ERR_WRITE;
    pending = end;
  }
  return sink.PutPair(0, 0) ? SUCCESS : ERR_WRITE;
}

}  // namespace

std::int32_t EncodeRle8Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount) {
  FileSink sink{file};
  return EncodeRow(sink, row, byteCount, kRle8);
}

std::int32_t EncodeRle4Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount) {
  FileSink sink{file};
  return EncodeRow(sink, row, byteCount, kRle4);
}

std::uint64_t LongestRleRow(std::int32_t byteCount) noexcept {
  return 2 * static_cast<std::uint64_t>(byteCount > 0 ? byteCount : 0) + 2;
}

std::uint64_t EncodeRleRow(std::uint8_t* out, const std::uint8_t* row, std::int32_t byteCount,
                           bool rle4) noexcept {
  MemorySink sink{out};
  EncodeRow(sink, row, byteCount, rle4 ? kRle4 : kRle8);  // a memory sink never falls short
  return static_cast<std::uint64_t>(sink.out - out);
}

}  // namespace bmp
