// EncodeRle8Row and EncodeRle4Row: the stream of one row for run thresholds, literal splits, run
// chunks, pad bytes and empty rows; and a short write at every piece of a row.
#include "Bmp/RleEncode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Codes.h"
#include "Zelcore.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Parentheses pick the count-and-value constructor; braces would build a two-byte vector holding n
// and v instead.
Bytes Repeat(std::uint8_t v, std::size_t n) { return Bytes(n, v); }
// n bytes no two neighbours of which are equal: never a run, at either depth.
Bytes Distinct(std::size_t n, std::size_t from = 0) {
  Bytes b(n);
  // The cast wraps past 255, so Distinct(3, 254) is 254, 255, 0. Neighbours still differ across
  // the wrap.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
  return b;
}

// Runs one encoder into a fresh temporary file and returns the bytes that reached it, even when
// the encoder fails; its return code goes to result. The handle is closed before the file is read
// back.
Bytes Encode(bool rle8, const Bytes& row, std::int32_t count, std::int32_t* result) {
  auto file = testsupport::TempFile::Unused(".rle");
  const std::int64_t h = FileOpen(file.Name16(), 0x102, 0x80);
  EXPECT_NE(h, -1);
  *result = rle8 ? bmp::EncodeRle8Row(h, row.data(), count) : bmp::EncodeRle4Row(h, row.data(), count);
  FileClose(h);
  return file.Read();
}

struct EncodeCase {
  std::string name;
  bool rle8;
  Bytes row;
  Bytes stream;
};

class EncodeTable : public testsupport::KernelCheck, public ::testing::WithParamInterface<EncodeCase> {};

TEST_P(EncodeTable, WritesTheStream) {
  const EncodeCase& c = GetParam();
  std::int32_t result = 0;
  Bytes padded = c.row;
  padded.resize(c.row.size() + 4, 0xAB);  // the row's tail in the buffer is never encoded
  EXPECT_EQ(Encode(c.rle8, padded, static_cast<std::int32_t>(c.row.size()), &result), c.stream);
  EXPECT_EQ(result, SUCCESS);
}

// Must stay above kCases: both are built at run time in order of definition, and the table's
// initialisers copy this one.
const Bytes kEol{0, 0};

// Each stream ends in 0, 0. In the first row five 7s give the pair 5, 7; the five bytes after
// them, where two 9s are too few for a run, give the escape 0, the count 5, the bytes and a pad 0.
// The 4-bit counts are in pixels, two to a byte, so three literal bytes are counted as 6.
const EncodeCase kCases[] = {
    {"Rle8RunThenLiteral", true, {7, 7, 7, 7, 7, 1, 2, 3, 9, 9},
     {5, 7, 0, 5, 1, 2, 3, 9, 9, 0, 0, 0}},
    {"Rle8ThreeLiteralsPadded", true, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
    {"Rle8TwoLeftovers", true, {5, 6}, {1, 5, 1, 6, 0, 0}},
    {"Rle8ThreeEqualStayLiteral", true, {4, 4, 4}, {0, 3, 4, 4, 4, 0, 0, 0}},
    {"Rle8LastThreeNeverStartARun", true, {1, 2, 5, 5, 5}, {0, 5, 1, 2, 5, 5, 5, 0, 0, 0}},
    {"Rle8FourEqualAreARun", true, {1, 2, 5, 5, 5, 5}, {1, 1, 1, 2, 4, 5, 0, 0}},
    {"Rle8EvenLiteralNoPad", true, {1, 2, 3, 4}, {0, 4, 1, 2, 3, 4, 0, 0}},
    {"Rle8Run300In255Chunks", true, Repeat(0x2A, 300), {0xFF, 0x2A, 0x2D, 0x2A, 0, 0}},
    {"Rle8Run256", true, Repeat(9, 256), {0xFF, 9, 1, 9, 0, 0}},
    {"Rle8Run255", true, Repeat(9, 255), {0xFF, 9, 0, 0}},
    {"Rle8Literal254", true, Distinct(254), Cat({{0, 254}, Distinct(254), kEol})},
    {"Rle8Literal255", true, Distinct(255), Cat({{0, 254}, Distinct(254), {1, 254}, kEol})},
    {"Rle8Literal256", true, Distinct(256), Cat({{0, 254}, Distinct(254), {1, 254, 1, 255}, kEol})},
    {"Rle8Literal257", true, Distinct(257),
     Cat({{0, 254}, Distinct(254), {0, 3}, Distinct(3, 254), {0}, kEol})},
    {"Rle8RunsBackToBack", true, Cat({Repeat(1, 4), Repeat(2, 5)}), {4, 1, 5, 2, 0, 0}},
    {"Rle8Empty", true, {}, {0, 0}},
    {"Rle4PairRunThenLeftover", false, {0x11, 0x11, 0x23}, {4, 0x11, 2, 0x23, 0, 0}},
    {"Rle4OddLiteralPadded", false, {0x12, 0x34, 0x56}, {0, 6, 0x12, 0x34, 0x56, 0, 0, 0}},
    {"Rle4EvenLiteral", false, {0x12, 0x34}, {0, 4, 0x12, 0x34, 0, 0}},
    {"Rle4SingleByte", false, {0x12}, {2, 0x12, 0, 0}},
    {"Rle4Run128In127Chunks", false, Repeat(0x5A, 128), {0xFE, 0x5A, 2, 0x5A, 0, 0}},
    {"Rle4Run127", false, Repeat(0x5A, 127), {0xFE, 0x5A, 0, 0}},
    {"Rle4Literal127", false, Distinct(127), Cat({{0, 254}, Distinct(127), {0}, kEol})},
    {"Rle4Literal128", false, Distinct(128), Cat({{0, 254}, Distinct(127), {0, 2, 127}, kEol})},
    {"Rle4Literal129", false, Distinct(129), Cat({{0, 254}, Distinct(127), {0, 0, 4, 127, 128}, kEol})},
    {"Rle4Empty", false, {}, {0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Rows, EncodeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

class EncodeShortWrite : public testsupport::KernelCheck {};

// A negative count is handled as an empty row, although the buffer does hold bytes.
TEST_F(EncodeShortWrite, NegativeCountWritesOnlyTheEndOfLine) {
  std::int32_t result = 0;
  EXPECT_EQ(Encode(true, {1, 2, 3}, -5, &result), kEol);
  EXPECT_EQ(Encode(false, {1, 2, 3}, -5, &result), kEol);
}

// A row with every kind of piece: code pairs, absolute runs (escape, count, bytes and pad go out
// in one write), leftovers, run chunks and the end of line.
TEST_F(EncodeShortWrite, EveryPieceFallingShortStopsAtOnce) {
  // By the grammar below, this row splits into nine pieces: a literal of 5, chunks of 255 and 45,
  // two leftovers, a run of 4, literals of 254 and 4, and the end of line. The 4-bit row splits
  // into eight.
  const Bytes row8 = Cat({Distinct(5), Repeat(3, 300), Distinct(2, 9), Repeat(4, 4), Distinct(258, 20)});
  const Bytes row4 = Cat({Distinct(3), Repeat(3, 130), Distinct(1, 9), Repeat(4, 2), Distinct(130, 20)});
  for (const bool rle8 : {true, false}) {
    const Bytes& row = rle8 ? row8 : row4;
    std::int32_t result = 0;
    zcDiagResetCalls();
    const Bytes full = Encode(rle8, row, static_cast<std::int32_t>(row.size()), &result);
    ASSERT_EQ(result, SUCCESS);
    const std::int64_t pieces = zcDiagCallCount(ZC_OP_FILEWRITE);
    // Guards the loop below: with fewer writes than the 4-bit row has pieces, some kinds of piece
    // would never be made to fail on their own.
    ASSERT_GE(pieces, 8);
    for (std::int64_t n = 1; n <= pieces; ++n) {
      zcDiagResetCalls();
      zcDiagFailNth(ZC_OP_FILEWRITE, n);
      const Bytes part = Encode(rle8, row, static_cast<std::int32_t>(row.size()), &result);
      EXPECT_EQ(result, ERR_WRITE) << (rle8 ? "RLE8" : "RLE4") << " piece " << n;
      // The failed write is the last one attempted, which shows that the encoder does not go on to
      // later pieces.
      EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEWRITE), n);
      // What went out before the failure is a prefix of the full stream.
      ASSERT_LE(part.size(), full.size());
      // This form of std::equal reads as many bytes from full as part holds, so the size check
      // before it has to be a fatal one.
      EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin()));
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The fast encoders against a plain one: the grammar written out a byte at a time, over many
// random and structured rows of every length near the word and block sizes, at both depths.

struct Grammar {
  // Lengths are in bytes at both depths; pixelsPerByte turns them into the count that is written.
  // runStart is the fewest equal bytes that open a run, and minAbsolute the shortest literal
  // written in absolute form.
  std::size_t runStart, minAbsolute, maxAbsolute, maxChunk, pixelsPerByte;
};
// After the escape 0, the counts 0, 1 and 2 mean end of line, end of bitmap and delta, so an
// absolute run needs at least 3 pixels: three bytes here, two at 4 bits. The limit of 254 keeps a
// full literal even and free of a pad, and 127 bytes at 4 bits are 254 pixels, which still fit the
// count byte.
constexpr Grammar kGrammar8{4, 3, 254, 255, 1};
constexpr Grammar kGrammar4{2, 2, 127, 127, 2};

Bytes ReferenceEncode(const Bytes& row, const Grammar& g) {
  Bytes out;
  const std::size_t n = row.size();
  // Tells whether a run opens at s. Too few bytes left counts as no run, which also keeps the
  // comparison inside the row.
  const auto runAt = [&](std::size_t s) {
    if (n - s < g.runStart) return false;
    for (std::size_t k = 1; k < g.runStart; ++k)
      if (row[s + k] != row[s]) return false;
    return true;
  };
  std::size_t pending = 0;
  while (pending < n) {
    // Everything from pending up to run is literal. Both loops below restore the rule that pending
    // is the first byte not yet written.
    std::size_t run = pending;
    while (run < n && !runAt(run)) ++run;
    for (std::size_t left = run - pending; left > 0;) {
      // The choice is made again for what each chunk leaves: 257 literals become 254 and an
      // absolute 3, but 256 become 254 and two single pairs.
      if (left >= g.minAbsolute) {
        const std::size_t take = std::min(left, g.maxAbsolute);
        out.push_back(0);
        out.push_back(static_cast<std::uint8_t>(take * g.pixelsPerByte));
        out.insert(out.end(), row.begin() + static_cast<std::ptrdiff_t>(pending),
                   row.begin() + static_cast<std::ptrdiff_t>(pending + take));
        // The pad depends on the bytes stored, not on the pixel count, which is even for every
        // 4-bit literal.
        if (take % 2) out.push_back(0);
        pending += take;
        left -= take;
      } else {
        out.push_back(static_cast<std::uint8_t>(g.pixelsPerByte));
        out.push_back(row[pending++]);
        --left;
      }
    }
    if (run == n) break;
    std::size_t end = run;
    while (end < n && row[end] == row[run]) ++end;
    // A rest of any size stays a run here, even below runStart: 256 equal bytes give chunks of 255
    // and 1.
    for (std::size_t left = end - run; left > 0;) {
      const std::size_t take = std::min(left, g.maxChunk);
      out.push_back(static_cast<std::uint8_t>(take * g.pixelsPerByte));
      out.push_back(row[run]);
      left -= take;
    }
    pending = end;
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

// Rows of pieces: runs of every length (around 3, 4 and the chunk sizes), noise, short
// repeats that fall just below a run, and values equal across a piece's edge.
Bytes StructuredRow(std::mt19937& rng, std::size_t length, int style) {
  Bytes row;
  std::uint8_t last = 0;
  while (row.size() < length) {
    const std::uint32_t pick = rng() % 10;
    // Only styles 0 to 2 give a length. With another style the row would never grow, so the caller
    // builds style 3 itself.
    std::size_t len = 0;
    if (style == 0) len = 1 + rng() % 6;
    if (style == 1) len = 1 + rng() % 40;
    if (style == 2) len = 1 + rng() % 600;
    const std::uint8_t v = pick == 9 ? last : static_cast<std::uint8_t>(rng() % (style == 0 ? 3 : 256));
    if (pick < 5) {
      row.insert(row.end(), len, v);
    } else if (pick < 7) {
      for (std::size_t i = 0; i < len; ++i) row.push_back(static_cast<std::uint8_t>(rng()));
    } else {
      // Groups of three equal bytes stay below the 8-bit run threshold but are runs at 4 bits.
      // When v is the previous piece's last byte, the first group can join it into a run of four
      // or more.
      for (std::size_t i = 0; i < len; ++i) row.push_back(static_cast<std::uint8_t>(v + (i / 3) % 2));
    }
    last = row.back();
  }
  // The last piece may overshoot, so the row is cut to its exact length here.
  row.resize(length);
  return row;
}

class EncodeAgainstReference : public testsupport::KernelCheck {};

TEST_F(EncodeAgainstReference, EveryRowGivesThePlainEncodersStream) {
  std::mt19937 rng(20261224);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  for (std::size_t n : {127u, 128u, 129u, 254u, 255u, 256u, 257u, 509u, 510u, 511u, 1000u, 4093u, 4096u})
    lengths.push_back(n);
  for (const std::size_t length : lengths) {
    for (int style = 0; style < 4; ++style) {
      for (int rep = 0; rep < 6; ++rep) {
        Bytes row = style == 3 ? Bytes(length, static_cast<std::uint8_t>(rng())) : StructuredRow(rng, length, style);
        // The first repetition keeps the row one unbroken run; the length test also avoids a
        // remainder by zero.
        if (style == 3 && length > 0 && rep > 0) row[rng() % length] ^= 1;  // one break in a run
        for (const bool rle4 : {false, true}) {
          const Bytes expected = ReferenceEncode(row, rle4 ? kGrammar4 : kGrammar8);
          const auto count = static_cast<std::int32_t>(row.size());
          Bytes padded = row;
          // The filler repeats the row's last byte, so an encoder that looked past count would
          // lengthen the final run and give a different stream.
          padded.resize(row.size() + 64, static_cast<std::uint8_t>(row.empty() ? 0 : row.back()));  // never read
          Bytes memory(bmp::LongestRleRow(count) + 64, 0xCD);
          const std::uint64_t used = bmp::EncodeRleRow(memory.data(), padded.data(), count, rle4);
          ASSERT_LE(used, bmp::LongestRleRow(count));
          memory.resize(used);
          ASSERT_EQ(memory, expected) << (rle4 ? "RLE4" : "RLE8") << " length " << length << " style " << style;
          std::int32_t result = 0;
          // The same row goes through the file-writing functions too, so both ways out are held to
          // one expected stream.
          ASSERT_EQ(Encode(!rle4, padded, count, &result), expected) << "file sink, length " << length;
          ASSERT_EQ(result, SUCCESS);
        }
      }
    }
  }
}

}  // namespace
