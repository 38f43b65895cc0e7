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

}  // namespace
