// Decoding RLE rows from a byte string through the real reader, for the decoder tests: each row
// is decoded into a buffer with guard bytes behind it, which must stay untouched.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Bmp/RleDecode.h"
#include "Kernel.h"
#include "support/TempFile.h"

namespace testsupport {

struct DecodedRows {
  std::vector<std::vector<std::uint8_t>> rows;
  bmp::RleState state;
  std::uint64_t consumed = 0;
};

using RleRowDecoder = std::int32_t (*)(std::uint8_t*, std::int64_t, std::int32_t,
                                       bmp::BufferedReader&, bmp::RleState&);

// Decodes `rows` rows of rowLength bytes with `decode` through a reader of bufferSize bytes over
// a file, or with bufferSize kFromMemory straight from the bytes in memory. CarryX may never pass
// carryLimit pixels (the row's end in the decoder's pixel unit).
inline constexpr std::int32_t kFromMemory = 0;

inline DecodedRows DecodeRleRows(RleRowDecoder decode, std::int64_t carryLimit,
                                 const std::vector<std::uint8_t>& stream, std::int32_t rowLength,
                                 int rows, std::int32_t bufferSize) {
  constexpr std::uint8_t kGuard = 0xCC;
  std::optional<TempFile> file;
  bmp::OpenFile handle;
  std::vector<std::uint8_t> buffer;
  bmp::BufferedReader in;
  if (bufferSize == kFromMemory) {
    in = bmp::BufferedReader::FromMemory(stream.data(), static_cast<std::int32_t>(stream.size()));
  } else {
    file.emplace(stream);
    handle = bmp::OpenFile(FileOpen(file->Name16(), ZC_OPEN_READ, ZC_PERM_READ));
    EXPECT_TRUE(handle);
    buffer.resize(static_cast<std::size_t>(bufferSize));
    in = bmp::BufferedReader::Start(buffer.data(), bufferSize);
  }
  DecodedRows out;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(rowLength) + 16, kGuard);
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(decode(row.data(), handle.get(), rowLength, in, out.state), rowLength);
    for (std::size_t i = static_cast<std::size_t>(rowLength); i < row.size(); ++i)
      EXPECT_EQ(row[i], kGuard) << "store past the row's end at " << i;
    out.rows.emplace_back(row.begin(), row.begin() + rowLength);
    EXPECT_LE(out.state.CarryX, carryLimit);
  }
  out.consumed = in.Consumed();
  return out;
}

}  // namespace testsupport
