// Files whose pixel data ends before the last row, through bmpf: they are read with the rest of
// the picture blank and one warning line naming the row, `info --json` says truncated, and
// --strict (convert, info, the batch) refuses them in one line with exit status 1. Complete files
// say nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "support/FileBuilders.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "support/TempFile.h"
#include "tests/host/Corpus.h"

namespace {

using hosttest::RunBmpf;
using testsupport::Bytes;

void Add(Bytes& bytes, std::initializer_list<std::uint8_t> more) {
  for (std::uint8_t b : more) bytes.push_back(b);
}

// RLE8 rows of an 8-pixel-wide picture: an encoded run of 8, then the end of the line.
Bytes Rle8Rows(int rows) {
  Bytes data;
  for (int y = 0; y < rows; ++y) Add(data, {0x08, static_cast<std::uint8_t>(y + 1), 0x00, 0x00});
  return data;
}

Bytes Rle8File(Bytes data, std::int32_t height = 4) {
  return testsupport::BmpBuilder(8, height, 8).Compression(1).Pixels(std::move(data)).Build();
}

struct Case {
  const char* name;
  Bytes file;
  std::string warning;  // "" for a complete file
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Bytes Cut(Bytes bytes, std::size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

std::vector<Case> Cases() {
  Bytes complete = Rle8Rows(4);
  Add(complete, {0x00, 0x01});
  Bytes rle4;  // 8 pixels of 4 bits a row, two rows, no end-of-bitmap code
  for (int y = 0; y < 2; ++y) Add(rle4, {0x08, 0x12, 0x00, 0x00});
  Bytes midRun = Rle8Rows(1);
  midRun.push_back(0x08);  // a run's count without its value
  Bytes midLiteral = Rle8Rows(2);
  Add(midLiteral, {0x00, 0x06, 0x01, 0x02});  // 6 literal pixels, 2 given
  const Bytes plain = testsupport::BmpBuilder(5, 4, 24).Build();
  return {
      {"complete_rle8", Rle8File(complete), ""},
      {"complete_plain", plain, ""},
      {"rle8_without_end_code", Rle8File(Rle8Rows(2)), "the RLE data ends at row 2 of 4; the rest is blank"},
      // 14 + 40 + 1024 palette bytes: the 1,078-byte file that holds no pixel data at all.
      {"rle8_no_data", Rle8File({}, 128), "the RLE data ends at row 0 of 128; the rest is blank"},
      {"rle8_cut_in_a_run", Rle8File(midRun), "the RLE data ends at row 1 of 4; the rest is blank"},
      {"rle8_cut_in_literal_pixels", Rle8File(midLiteral), "the RLE data ends at row 2 of 4; the rest is blank"},
      // Every row filled: nothing is blank, whether or not the end-of-bitmap code follows.
      {"rle8_every_row_without_end_code", Rle8File(Cut(complete, 2)), ""},
      {"rle4_without_end_code",
       testsupport::BmpBuilder(8, 3, 4).Compression(2).Pixels(rle4).Build(),
       "the RLE data ends at row 2 of 3; the rest is blank"},
      {"plain_last_row_short", Cut(plain, 5), "the pixel data ends at row 3 of 4; the rest is blank"},
  };
}

class Truncation : public ::testing::TestWithParam<Case> {};

std::string OneLine(const std::string& file, const std::string& words) { return "bmpf: " + file + ": " + words + "\n"; }

TEST_P(Truncation, IsReadWithAWarningAndRefusedUnderStrict) {
  const Case& c = GetParam();
  testsupport::TempDir dir("bmpf-truncation");
  const std::string in = dir / "in.bmp";
  testsupport::WriteFileBytes(in, c.file);
  const bool truncated = !c.warning.empty();

  const hosttest::RunResult convert = RunBmpf({"convert", in, dir / "out.png"});
  EXPECT_EQ(convert.status, 0) << convert.err;
  EXPECT_EQ(convert.err, truncated ? OneLine(in, c.warning) : "");
  EXPECT_TRUE(std::filesystem::exists(dir / "out.png"));

  const hosttest::RunResult info = RunBmpf({"info", "--json", in});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, truncated ? OneLine(in, c.warning) : "");
  const nlohmann::json described = nlohmann::json::parse(info.out, nullptr, false);
  ASSERT_TRUE(described.is_array() && described.size() == 1) << info.out;
  EXPECT_EQ(described[0].value("truncated", nlohmann::json()), nlohmann::json(truncated)) << info.out;

  // Strictly: the same files fail in one line, and no output is written.
  const std::string refused = truncated ? c.warning.substr(0, c.warning.find(';')) +
                                              ": --strict refuses a file cut short"
                                        : "";
  const hosttest::RunResult strict = RunBmpf({"convert", "--strict", in, dir / "strict.png"});
  EXPECT_EQ(strict.status, truncated ? 1 : 0);
  EXPECT_EQ(strict.err, truncated ? OneLine(in, refused) : "");
  EXPECT_EQ(std::filesystem::exists(dir / "strict.png"), !truncated);
  const hosttest::RunResult strictInfo = RunBmpf({"info", "--strict", in});
  EXPECT_EQ(strictInfo.status, truncated ? 1 : 0);
  EXPECT_EQ(strictInfo.err, truncated ? OneLine(in, refused) : "");
}

INSTANTIATE_TEST_SUITE_P(Files, Truncation, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The batch warns for the cut-short file and goes on; under --strict that file fails alone; an
// icon or bitmap written from one, headerless RLE data and a page added to an icon are warned of
// and refused the same way.
TEST(TruncationElsewhere, TheBatchIconsBitmapsAndRawDataSayIt) {
  testsupport::TempDir dir("bmpf-truncation");
  const std::string cut = dir / "cut.bmp", whole = dir / "whole.bmp";
  testsupport::WriteFileBytes(cut, Rle8File(Rle8Rows(2)));
  testsupport::WriteFileBytes(whole, testsupport::BmpBuilder(8, 4, 8).Build());
  const std::string warning = "the RLE data ends at row 2 of 4";

  const hosttest::RunResult lenient = RunBmpf({"convert", cut, whole, "--out-dir", dir / "a", "--jobs", "1"});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_NE(lenient.err.find(OneLine(cut, warning + "; the rest is blank")), std::string::npos) << lenient.err;
  EXPECT_TRUE(std::filesystem::exists(dir / "a/cut.png"));

  const hosttest::RunResult strict =
      RunBmpf({"convert", cut, whole, "--out-dir", dir / "b", "--jobs", "1", "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("failed " + cut + ": " + warning + ": --strict refuses a file cut short (ERR_READ"),
            std::string::npos)
      << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "b/cut.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b/whole.png"));

  const std::string raw = dir / "rows.rle";
  testsupport::WriteFileBytes(raw, Rle8Rows(2));
  const struct {
    std::vector<std::string> args;  // before the output
    std::string in;
  } forms[] = {{{cut}, cut}, {{"--raw", "8x4x8:rle8", raw}, raw}};
  for (const auto& form : forms) {
    for (const char* out : {"c.ico", "c.bmp", "c.png"}) {
      std::vector<std::string> args = {"convert"};
      args.insert(args.end(), form.args.begin(), form.args.end());
      args.push_back(dir / out);
      const hosttest::RunResult lenientOne = RunBmpf(args);
      EXPECT_EQ(lenientOne.status, 0) << form.in << " " << out << lenientOne.err;
      EXPECT_EQ(lenientOne.err, OneLine(form.in, warning + "; the rest is blank")) << out;
      args.back() = dir / (std::string("s") + out);
      args.insert(args.begin() + 1, "--strict");
      const hosttest::RunResult refused = RunBmpf(args);
      EXPECT_EQ(refused.status, 1) << form.in << " " << out;
      EXPECT_EQ(refused.err, OneLine(form.in, warning + ": --strict refuses a file cut short")) << out;
      EXPECT_FALSE(std::filesystem::exists(dir / (std::string("s") + out))) << out;
    }
  }

  // A page made from it: written with the warning, or refused and the icon left as it was.
  const std::string icon = dir / "p.ico";
  const hosttest::RunResult added = RunBmpf({"pages", "add", icon, cut});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, OneLine(cut, warning + "; the rest is blank"));
  for (const std::vector<std::string>& edit :
       {std::vector<std::string>{"pages", "add", "--strict", icon, cut},
        std::vector<std::string>{"pages", "replace", "--strict", icon, "1", cut}}) {
    const auto before = std::filesystem::last_write_time(icon);
    const hosttest::RunResult refused = RunBmpf(edit);
    EXPECT_EQ(refused.status, 1) << edit[1];
    EXPECT_EQ(refused.err, OneLine(cut, warning + ": --strict refuses a file cut short")) << edit[1];
    EXPECT_EQ(std::filesystem::last_write_time(icon), before) << edit[1];
  }
}

// Data read anyway into other pixels than the file describes: RLE codes that leave a row or go on
// past the last row, palette indices past the colours the file stores. Each is read with one
// warning line naming the first row, listed in `info --json` under faults, refused by --strict.
struct FaultCase {
  const char* name;
  Bytes file;
  std::string warning;               // "" for sound data
  std::vector<std::string> faults;   // info --json's names
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// RLE8 rows of the 8-pixel picture of Rle8Rows, `faulty` (one row's codes, without its end of
// line) in place of row `at`, and the end of bitmap.
Bytes Rle8With(int at, std::initializer_list<std::uint8_t> faulty, int rows = 4) {
  Bytes data;
  for (int y = 0; y < rows; ++y) {
    if (y == at) {
      Add(data, faulty);
      Add(data, {0x00, 0x00});
    } else {
      Add(data, {0x08, static_cast<std::uint8_t>(y + 1), 0x00, 0x00});
    }
  }
  Add(data, {0x00, 0x01});
  return data;
}

// An 8 x 4 picture of 8 bits whose palette stores 4 colours, index `v` at row `at`.
Bytes ShortPaletteFile(std::uint16_t bits, std::uint32_t colours, std::uint8_t byte, int at) {
  const std::size_t bpl = (8 * bits + 31) / 32 * 4;
  Bytes rows(bpl * 4, 0);
  rows[bpl * at] = byte;
  return testsupport::BmpBuilder(8, 4, bits).ClrUsed(colours).Pixels(rows).Build();
}

std::vector<FaultCase> FaultCases() {
  Bytes pastLast = Rle8Rows(4);
  Add(pastLast, {0x03, 0x07, 0x00, 0x01});  // a run after the last row's end of line
  Bytes linesAfterLast = Rle8Rows(4);
  Add(linesAfterLast, {0x00, 0x00, 0x00, 0x00, 0x00, 0x01});  // ends of line draw nothing
  Bytes rle4;  // 8 pixels of 4 bits a row, a run of 12 in row 1
  for (int y = 0; y < 3; ++y) Add(rle4, {static_cast<std::uint8_t>(y == 1 ? 12 : 8), 0x12, 0x00, 0x00});
  Add(rle4, {0x00, 0x01});
  const std::string edge = "the RLE data runs past the right edge of row ";
  return {
      {"rle8_run_past_row_end", Rle8File(Rle8With(1, {0x0C, 0x05})), edge + "1 of 4; the pixels past it are dropped",
       {"past_row_end"}},
      {"rle8_literal_past_row_end", Rle8File(Rle8With(2, {0x04, 0x05, 0x00, 0x06, 1, 2, 3, 4, 5, 6})),
       edge + "2 of 4; the pixels past it are dropped", {"past_row_end"}},
      {"rle8_delta_past_row_end", Rle8File(Rle8With(0, {0x02, 0x05, 0x00, 0x02, 0x07, 0x00})),
       edge + "0 of 4; the pixels past it are dropped", {"past_row_end"}},
      {"rle8_run_after_the_last_row", Rle8File(pastLast), "the RLE data goes on past the last of 4 rows; the rest is dropped",
       {"past_last_row"}},
      {"rle8_ends_of_line_after_the_last_row", Rle8File(linesAfterLast), "", {}},
      // A row of 6 pixels is 8 bytes long: a run to its last byte leaves the picture whole.
      {"rle8_run_into_the_row_padding",
       testsupport::BmpBuilder(6, 4, 8).Compression(1).Pixels(Rle8Rows(4)).Build(), "", {}},
      {"rle4_run_past_row_end", testsupport::BmpBuilder(8, 3, 4).Compression(2).Pixels(rle4).Build(),
       edge + "1 of 3; the pixels past it are dropped", {"past_row_end"}},
      {"index_past_palette_8", ShortPaletteFile(8, 4, 4, 2),
       "row 2 of 4 uses palette indices past the 4 colours stored; those pixels are black", {"index_past_palette"}},
      {"index_past_palette_4", ShortPaletteFile(4, 3, 0x03, 1),
       "row 1 of 4 uses palette indices past the 3 colours stored; those pixels are black", {"index_past_palette"}},
      {"index_past_palette_1", ShortPaletteFile(1, 1, 0x01, 3),
       "row 3 of 4 uses palette indices past the 1 colour stored; those pixels are black", {"index_past_palette"}},
      {"indices_inside_a_short_palette", ShortPaletteFile(8, 4, 3, 2), "", {}},
      {"rle8_index_past_palette",
       testsupport::BmpBuilder(8, 4, 8).Compression(1).ClrUsed(4).Pixels(Rle8With(1, {0x08, 0x09})).Build(),
       "row 1 of 4 uses palette indices past the 4 colours stored; those pixels are black", {"index_past_palette"}},
  };
}

class FaultyData : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultyData, IsReadWithAWarningAndRefusedUnderStrict) {
  const FaultCase& c = GetParam();
  testsupport::TempDir dir("bmpf-faults");
  const std::string in = dir / "in.bmp";
  testsupport::WriteFileBytes(in, c.file);
  const bool faulty = !c.warning.empty();

  const hosttest::RunResult convert = RunBmpf({"convert", in, dir / "out.png"});
  EXPECT_EQ(convert.status, 0) << convert.err;
  EXPECT_EQ(convert.err, faulty ? OneLine(in, c.warning) : "");

  const hosttest::RunResult info = RunBmpf({"info", "--json", in});
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.err, faulty ? OneLine(in, c.warning) : "");
  const nlohmann::json described = nlohmann::json::parse(info.out, nullptr, false);
  ASSERT_TRUE(described.is_array() && described.size() == 1) << info.out;
  EXPECT_EQ(described[0].value("truncated", nlohmann::json()), nlohmann::json(false)) << info.out;
  EXPECT_EQ(described[0].value("faults", nlohmann::json()), nlohmann::json(c.faults)) << info.out;

  const std::string refused =
      faulty ? c.warning.substr(0, c.warning.find(';')) + ": --strict refuses damaged pixel data" : "";
  const hosttest::RunResult strict = RunBmpf({"convert", "--strict", in, dir / "strict.png"});
  EXPECT_EQ(strict.status, faulty ? 1 : 0);
  EXPECT_EQ(strict.err, faulty ? OneLine(in, refused) : "");
  EXPECT_EQ(std::filesystem::exists(dir / "strict.png"), !faulty);
  const hosttest::RunResult strictInfo = RunBmpf({"info", "--strict", in});
  EXPECT_EQ(strictInfo.status, faulty ? 1 : 0);
  EXPECT_EQ(strictInfo.err, faulty ? OneLine(in, refused) : "");
}

INSTANTIATE_TEST_SUITE_P(Files, FaultyData, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

// Data that ends early and has faults before it: both in one line, the end first; --strict names
// the end.
TEST(FaultyDataCutShort, OneLineSaysBoth) {
  testsupport::TempDir dir("bmpf-faults");
  const std::string in = dir / "in.bmp";
  Bytes data = Rle8Rows(1);
  Add(data, {0x0A, 0x02, 0x00, 0x00});  // row 1: 10 pixels in a row of 8
  testsupport::WriteFileBytes(in, Rle8File(data));
  const hosttest::RunResult convert = RunBmpf({"convert", in, dir / "out.png"});
  EXPECT_EQ(convert.status, 0);
  EXPECT_EQ(convert.err, OneLine(in, "the RLE data ends at row 2 of 4; the rest is blank; the RLE data runs past the "
                                     "right edge of row 1 of 4; the pixels past it are dropped"));
  const hosttest::RunResult strict = RunBmpf({"convert", "--strict", in, dir / "strict.png"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err, OneLine(in, "the RLE data ends at row 2 of 4: --strict refuses a file cut short"));
}

// Faulty data goes the same ways as data cut short: the batch warns and, under --strict, fails
// that file alone; a page made from it is written with the warning or refused.
TEST(FaultyDataElsewhere, TheBatchAndPageEditsSayIt) {
  testsupport::TempDir dir("bmpf-faults");
  const std::string faulty = dir / "faulty.bmp", whole = dir / "whole.bmp";
  testsupport::WriteFileBytes(faulty, Rle8File(Rle8With(1, {0x0C, 0x05})));
  testsupport::WriteFileBytes(whole, testsupport::BmpBuilder(8, 4, 8).Build());
  const std::string problem = "the RLE data runs past the right edge of row 1 of 4";

  const hosttest::RunResult lenient = RunBmpf({"convert", faulty, whole, "--out-dir", dir / "a", "--jobs", "1"});
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_NE(lenient.err.find(OneLine(faulty, problem + "; the pixels past it are dropped")), std::string::npos)
      << lenient.err;
  const hosttest::RunResult strict =
      RunBmpf({"convert", faulty, whole, "--out-dir", dir / "b", "--jobs", "1", "--strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_NE(strict.err.find("failed " + faulty + ": " + problem + ": --strict refuses damaged pixel data (ERR_READ"),
            std::string::npos)
      << strict.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "b/faulty.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "b/whole.png"));

  const std::string icon = dir / "p.ico";
  const hosttest::RunResult added = RunBmpf({"pages", "add", icon, faulty});
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.err, OneLine(faulty, problem + "; the pixels past it are dropped"));
  const auto before = std::filesystem::last_write_time(icon);
  const hosttest::RunResult refused = RunBmpf({"pages", "add", "--strict", icon, faulty});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, OneLine(faulty, problem + ": --strict refuses damaged pixel data"));
  EXPECT_EQ(std::filesystem::last_write_time(icon), before);
}

}  // namespace
