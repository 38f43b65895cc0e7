#include "RleEncode.h"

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

bool Put(std::int64_t file, const void* bytes, std::uint32_t count) {
  return FileWrite(file, bytes, count) == static_cast<std::int32_t>(count);
}

bool PutPair(std::int64_t file, std::uint8_t first, std::uint8_t second) {
  const std::uint8_t pair[2] = {first, second};
  return Put(file, pair, 2);
}

// Absolute runs for as long as the stretch holds enough bytes, then single encoded runs.
bool PutLiteral(std::int64_t file, const std::uint8_t* p, std::int32_t n, const RleRules& r) {
  while (n >= r.minAbsolute) {
    const std::int32_t take = n < r.maxAbsolute ? n : r.maxAbsolute;
    if (!PutPair(file, 0, static_cast<std::uint8_t>(take * r.pixelsPerByte))) return false;
    if (!Put(file, p, static_cast<std::uint32_t>(take))) return false;
    if ((take & 1) != 0) {
      const std::uint8_t pad = 0;
      if (!Put(file, &pad, 1)) return false;
    }
    p += take;
    n -= take;
  }
  for (; n > 0; --n, ++p) {
    if (!PutPair(file, r.pixelsPerByte, *p)) return false;
  }
  return true;
}

bool PutRun(std::int64_t file, std::uint8_t value, std::int32_t n, const RleRules& r) {
  while (n > 0) {
    const std::int32_t take = n < r.maxChunk ? n : r.maxChunk;
    if (!PutPair(file, static_cast<std::uint8_t>(take * r.pixelsPerByte), value)) return false;
    n -= take;
  }
  return true;
}

std::int32_t EncodeRow(std::int64_t file, const std::uint8_t* row, std::int32_t count,
                       const RleRules& r) {
  std::int32_t pending = 0;
  while (pending < count) {
    // Search for the first place where runStart equal bytes begin; none once fewer are left.
    std::int32_t run = -1;
    for (std::int32_t s = pending; count - s >= r.runStart;) {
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
    if (!PutLiteral(file, row + pending, literalEnd - pending, r)) return ERR_WRITE;
    if (run < 0) break;
    std::int32_t end = run + r.runStart;
    while (end < count && row[end] == row[run]) ++end;
    if (!PutRun(file, row[run], end - run, r)) return ERR_WRITE;
    pending = end;
  }
  return PutPair(file, 0, 0) ? SUCCESS : ERR_WRITE;
}

}  // namespace

std::int32_t EncodeRle8Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount) {
  return EncodeRow(file, row, byteCount, kRle8);
}

std::int32_t EncodeRle4Row(std::int64_t file, const std::uint8_t* row, std::int32_t byteCount) {
  return EncodeRow(file, row, byteCount, kRle4);
}

}  // namespace bmp
