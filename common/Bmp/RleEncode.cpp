#include "RleEncode.h"

#include <bit>
#include <cstring>

#include "Codes.h"
#include "Kernel.h"

// Every x86-64 compiler has SSE2 (mingw's among them); elsewhere the scans use 64-bit words.
#if defined(__SSE2__) || defined(_M_X64)
#define BMP_RLE_SSE2
#include <emmintrin.h>
#endif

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

// The longest absolute run of either encoder: its escape, its count, 254 bytes and no pad.
constexpr std::uint32_t kLongestAbsolute = 2 + 254;

// Copies n bytes (n <= 254) with fixed-size moves that may overlap each other but never reach
// outside either range: a short absolute run costs a few moves, not a string instruction.
inline void CopyShort(std::uint8_t* to, const std::uint8_t* from, std::uint32_t n) noexcept {
  if (n >= 16) {
    for (std::uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (std::uint32_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

// Where the encoded pieces go. FileSink writes every code pair and every absolute run (escape,
// count, bytes and pad together) with its own FileWrite and compares the count written;
// MemorySink appends to a buffer that the caller has made large enough for the row's longest
// possible stream.
struct MemorySink {
  std::uint8_t* out;
  bool PutPair(std::uint8_t first, std::uint8_t second) {
    out[0] = first;
    out[1] = second;
    out += 2;
    return true;
  }
  // The escape, the count and the bytes in one copy, then the pad that keeps the stream on
  // 16-bit boundaries.
  bool PutAbsolute(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t countCode) {
    out[0] = 0;
    out[1] = countCode;
    CopyShort(out + 2, bytes, count);
    out += 2 + count;
    if ((count & 1) != 0) *out++ = 0;
    return true;
  }
};

struct FileSink {
  std::int64_t file;
  bool Put(const void* bytes, std::uint32_t count) {
    return FileWrite(file, bytes, count) == static_cast<std::int32_t>(count);
  }
  bool PutPair(std::uint8_t first, std::uint8_t second) {
    const std::uint8_t pair[2] = {first, second};
    return Put(pair, 2);
  }
  bool PutAbsolute(const std::uint8_t* bytes, std::uint32_t count, std::uint8_t countCode) {
    std::uint8_t piece[kLongestAbsolute + 1];
    MemorySink{piece}.PutAbsolute(bytes, count, countCode);
    return Put(piece, 2 + count + (count & 1));
  }
};

// Absolute runs for as long as the stretch holds enough bytes, then single encoded runs.
template <const RleRules& R, class Sink>
bool PutLiteral(Sink& sink, const std::uint8_t* p, std::int32_t n) {
  while (n >= R.minAbsolute) {
    const std::int32_t take = n < R.maxAbsolute ? n : R.maxAbsolute;
    const auto countCode = static_cast<std::uint8_t>(take * R.pixelsPerByte);
    if (!sink.PutAbsolute(p, static_cast<std::uint32_t>(take), countCode)) return false;
    p += take;
    n -= take;
  }
  for (; n > 0; --n, ++p) {
    if (!sink.PutPair(R.pixelsPerByte, *p)) return false;
  }
  return true;
}

template <const RleRules& R, class Sink>
bool PutRun(Sink& sink, std::uint8_t value, std::int32_t n) {
  while (n > 0) {
    const std::int32_t take = n < R.maxChunk ? n : R.maxChunk;
    if (!sink.PutPair(static_cast<std::uint8_t>(take * R.pixelsPerByte), value)) return false;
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

#ifdef BMP_RLE_SSE2
// 32 bytes at a time: bit i of the answer says p[i] == p[i + 1] (reads p[0] to p[32]).
inline std::uint32_t EqualNeighbours32(const std::uint8_t* p) noexcept {
  const auto at = [p](int o) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o)); };
  const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at(0), at(1))));
  const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at(16), at(17))));
  return low | high << 16;
}

// Bit i of the answer says p[i] == v (reads p[0] to p[31]).
inline std::uint32_t EqualTo32(const std::uint8_t* p, std::uint8_t v) noexcept {
  const __m128i splat = _mm_set1_epi8(static_cast<char>(v));
  const auto at = [p](int o) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + o)); };
  const auto low = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at(0), splat)));
  const auto high = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(at(16), splat)));
  return low | high << 16;
}
#endif

// The first s from `from` on with RunStart equal bytes at s (s + RunStart <= count), or -1.
// Bit (or byte) i of an equal-neighbour mask says row[s + i] == row[s + i + 1]: RunStart − 1
// of them in a row begin a run, and a mask of n neighbours decides the n + 2 − RunStart starts
// whose run lies inside it. The last few bytes go one at a time.
template <std::int32_t RunStart>
std::int32_t FindRun(const std::uint8_t* row, std::int32_t from, std::int32_t count) noexcept {
  std::int32_t s = from;
#ifdef BMP_RLE_SSE2
  while (count - s >= 33) {
    const std::uint32_t z = EqualNeighbours32(row + s);
    std::uint32_t m = z;
    for (std::int32_t k = 1; k < RunStart - 1; ++k) m &= z >> k;  // starts past the mask read 0
    if (m) return s + std::countr_zero(m);
    s += 34 - RunStart;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (count - s >= 9) {
      const std::uint64_t z = EqualBytes(Load8(row + s), Load8(row + s + 1));
      std::uint64_t m = z;
      for (std::int32_t k = 1; k < RunStart - 1; ++k) m &= z >> (8 * k);
      m &= ~std::uint64_t{0} >> (8 * (RunStart - 2));
      if (m) return s + std::countr_zero(m) / 8;
      s += 10 - RunStart;
    }
  }
  while (count - s >= RunStart) {
    std::int32_t k = 1;
    while (k < RunStart && row[s + k] == row[s]) ++k;
    if (k == RunStart) return s;
    // No start inside s .. s + k − 1 can reach RunStart equal bytes: row[s + k] differs.
    s += k;
  }
  return -1;
}

// The end of the run of value v that starts before `end`.
std::int32_t RunEnd(const std::uint8_t* row, std::int32_t end, std::int32_t count, std::uint8_t v) noexcept {
#ifdef BMP_RLE_SSE2
  while (count - end >= 32) {
    const std::uint32_t same = EqualTo32(row + end, v);
    if (same != ~std::uint32_t{0}) return end + std::countr_one(same);
    end += 32;
  }
#endif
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

template <const RleRules& R, class Sink>
std::int32_t EncodeRow(Sink& sink, const std::uint8_t* row, std::int32_t count) {
  std::int32_t pending = 0;
  while (pending < count) {
    const std::int32_t run = FindRun<R.runStart>(row, pending, count);
    const std::int32_t literalEnd = run < 0 ? count : run;
    if (!PutLiteral<R>(sink, row + pending, literalEnd - pending)) return ERR_WRITE;
    if (run < 0) break;
    const std::int32_t end = RunEnd(row, run + R.runStart, count, row[run]);
    if (!PutRun<R>(sink, row[run], end - run)) return ERR_WRITE;
    pending = end;
  }
  return sink.PutPair(0, 0) ? SUCCESS : ERR_WRITE;
}

}  // namespace

std::int32_t EncodeRle8Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount) {
  FileSink sink{file};
  return EncodeRow<kRle8>(sink, row, byteCount);
}

std::int32_t EncodeRle4Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount) {
  FileSink sink{file};
  return EncodeRow<kRle4>(sink, row, byteCount);
}

std::uint64_t LongestRleRow(std::int32_t byteCount) noexcept {
  return 2 * static_cast<std::uint64_t>(byteCount > 0 ? byteCount : 0) + 2;
}

std::uint64_t EncodeRleRow(std::uint8_t* out, const std::uint8_t* row, std::int32_t byteCount,
                           bool rle4) noexcept {
  MemorySink sink{out};
  // A memory sink never falls short.
  if (rle4) {
    EncodeRow<kRle4>(sink, row, byteCount);
  } else {
    EncodeRow<kRle8>(sink, row, byteCount);
  }
  return static_cast<std::uint64_t>(sink.out - out);
}

}  // namespace bmp
