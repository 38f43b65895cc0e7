// The RLE8 and RLE4 row decoders on arbitrary streams, read from memory: row length, row count
// and decoder drawn from the input's first bytes, the stream from the rest. Each row is decoded
// into a heap block of exactly the row's length, so a store past its end is caught; every call
// must answer the row length.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "Bmp/RleDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size - 5 > INT32_MAX) return 0;
  const bool rle4 = data[0] & 1;
  // Row lengths up to 16 KiB, the odd and the zero ones included; up to 1024 rows.
  const int32_t rowLength = static_cast<int32_t>((data[1] | (data[2] << 8)) & 0x3FFF);
  const int32_t rows = 1 + ((data[3] | (data[4] << 8)) & 0x3FF);
  data += 5;
  size -= 5;

  constexpr std::int64_t kNoFile = -1;  // a reader over memory reads no file
  bmp::BufferedReader in = bmp::BufferedReader::FromMemory(data, static_cast<int32_t>(size));
  bmp::RleState state;
  std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<std::size_t>(rowLength)]);
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t got = rle4 ? bmp::DecodeRle4Row(row.get(), kNoFile, rowLength, in, state)
                             : bmp::DecodeRle8Row(row.get(), kNoFile, rowLength, in, state);
    if (got != rowLength) std::abort();
    // Never more bytes taken out of the reader than the stream holds, plus the zeros that stand
    // for its end (at most a handful per row).
    if (in.Consumed() > size + 8u * static_cast<uint64_t>(r + 1) + 8) std::abort();
    // Past the end of data every row is a run of end-of-line codes: nothing more to learn.
    if (in.AtEnd() && state.EndOfBitmap == 0 && state.SkipRows == 0 && r > 0) break;
  }
  return 0;
}
