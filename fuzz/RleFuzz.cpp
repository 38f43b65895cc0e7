// The RLE8 and RLE4 row decoders on arbitrary streams: row length, row count, read-buffer size
// and decoder drawn from the input's first bytes, the stream from the rest. Each row is decoded
// into a heap block of exactly the row's length, so a store past its end is caught; every call
// must answer the row length.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Bmp/RleDecode.h"
#include "FuzzSupport.h"
#include "Zelcore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::ScratchPath("rle");
  if (size < 7) return 0;
  const bool rle4 = data[0] & 1;
  // Row lengths up to 16 KiB, the odd and the zero ones included; up to 1024 rows.
  const int32_t rowLength = static_cast<int32_t>((data[1] | (data[2] << 8)) & 0x3FFF);
  const int32_t rows = 1 + ((data[3] | (data[4] << 8)) & 0x3FF);
  const int32_t bufferSize = 1 + ((data[5] | (data[6] << 8)) % 9000);
  data += 7;
  size -= 7;
  fuzzsupport::WriteFile(path, data, size);

  ZcDiagCounts before = fuzzsupport::Counts();
  std::u16string name = fuzzsupport::Widen(path);
  int64_t file = FileOpen(name.c_str(), 0, 0x100);
  if (file == -1) return 0;
  std::vector<uint8_t> buffer(static_cast<std::size_t>(bufferSize));
  bmp::BufferedReader in = bmp::BufferedReader::Start(buffer.data(), bufferSize);
  bmp::RleState state;
  std::unique_ptr<uint8_t[]> row(new uint8_t[static_cast<std::size_t>(rowLength)]);
  for (int32_t r = 0; r < rows; ++r) {
    const int32_t got = rle4 ? bmp::DecodeRle4Row(row.get(), file, rowLength, in, state)
                             : bmp::DecodeRle8Row(row.get(), file, rowLength, in, state);
    if (got != rowLength) std::abort();
    // Never more bytes taken out of the reader than the stream holds, plus the zeros that stand
    // for its end (at most a handful per row).
    if (in.Consumed() > size + 8u * static_cast<uint64_t>(r + 1) + 8) std::abort();
    if (in.AtEnd() && state.EndOfBitmap == 0 && state.SkipRows == 0 && r > 0) {
      // Past the end of data every row is a run of end-of-line codes: nothing more to learn.
      break;
    }
  }
  FileClose(file);
  fuzzsupport::CheckNothingOutstanding(before);
  return 0;
}
