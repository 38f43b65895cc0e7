// bmpf info and bmpf pages as a script sees them: many files and every page, the JSON array and
// its keys, failures inside it, pages asked that the file does not have, standard input as a
// file, the filter the program finds, --version, and the completion script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Path.h"
#include "support/FileBuilders.h"
#include "support/TempDir.h"
#include "support/TempFile.h"
#include "tests/host/Corpus.h"

namespace {

using hosttest::RunBmpf;
using nlohmann::json;

// The tests match these paths verbatim in the program's output, so they rely on bmpf echoing a
// file name exactly as it was given.
std::string Sample(const char* name) { return std::string(BMPF_SOURCE_DIR) + "/samples/" + name; }

// A cursor of two pages whose hotspots are (5, 7) and (30, 2).
testsupport::TempFile TwoPageCursor() {
  // Page one is 32x32 at 4 bits and page two 16x16 at 8 bits, so width, depth, byte count and
  // hotspot all differ and a swapped page shows up.
  testsupport::IconPage first = testsupport::IconPage::Bitmap(32, 32, 4);
  // A cursor's directory entry keeps the hotspot where an icon's keeps planes and bit count.
  // Planes 5 and bit count 7 therefore read back as hotspot (5, 7).
  first.entryPlanes = 5;
  first.entryBitCount = 7;
  testsupport::IconPage second = testsupport::IconPage::Bitmap(16, 16, 8);
  second.entryPlanes = 30;
  second.entryBitCount = 2;
  return testsupport::TempFile(testsupport::IconBuilder(2).Add(first).Add(second).Build(), ".cur");
}

// With exceptions turned off, malformed text gives a discarded value instead of a throw. That
// value is not an array, so the check fails and prints both streams, and the caller's own size
// assertion then ends the test.
json Parsed(const hosttest::RunResult& r) {
  json parsed = json::parse(r.out, nullptr, false);
  EXPECT_TRUE(parsed.is_array()) << r.out << r.err;
  return parsed;
}

// Every page of every file, each block headed by the file's name.
TEST(BmpfInfoMany, TextDescribesEveryPageOfEveryFile) {
  const hosttest::RunResult r = RunBmpf({"info", Sample("rle8.bmp"), Sample("multi.ico")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string multi = Sample("multi.ico");
  // A bitmap's block has the bare name as its heading, while an icon page adds "page N of 3". The
  // leading "\n\n" requires a blank line between blocks. These searches find a heading anywhere
  // and do not prove the order of the blocks.
  for (const std::string& head : {Sample("rle8.bmp") + "\nformat: BMP_RLE (84)\n",
                                  "\n\n" + multi + ": page 1 of 3\nformat: ",
                                  "\n\n" + multi + ": page 2 of 3\n", "\n\n" + multi + ": page 3 of 3\n"})
    EXPECT_NE(r.out.find(head), std::string::npos) << head << "\n" << r.out;
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // test. The same idiom is used throughout the file.
  EXPECT_EQ(r.out.rfind(Sample("rle8.bmp"), 0), 0u) << r.out;
}

// One object per page with the file, its page, the compression by name, the orientation by
// name beside the number, the schema, and a cursor's hotspots.
TEST(BmpfInfoMany, JsonHasAnObjectPerPage) {
  const testsupport::TempFile cursor = TwoPageCursor();
  const hosttest::RunResult r =
      RunBmpf({"info", "--json", Sample("rle4.bmp"), Sample("rle8.bmp"), Sample("rgb16-565.bmp"),
               Sample("pal8-topdown.bmp"), Sample("multi.ico"), cursor.Path()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json a = Parsed(r);
  ASSERT_EQ(a.size(), 9u) << r.out;
  struct Want {
    const char* compression;
    const char* orientation;
  } want[] = {{"rle4", "bottom-up"}, {"rle8", "bottom-up"}, {"bitfields", "bottom-up"}, {"none", "top-down"},
              {"none", nullptr},     {"none", nullptr},     {"png", "top-down"},       {"none", nullptr},
              {"none", nullptr}};
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i]["schema"], 1) << i;
    EXPECT_EQ(a[i]["compression"], want[i].compression) << i;
    if (want[i].orientation) {
      EXPECT_EQ(a[i]["orientation"], want[i].orientation) << i;
    }
    EXPECT_EQ(a[i]["orientation"] == "top-down", a[i]["view_perspective"] == 1) << i;
    for (const char* key : {"format", "format_code", "width", "height", "bits_per_pixel", "order", "x_dpi",
                            "y_dpi", "image_size", "page", "pages", "truncated"})
      EXPECT_TRUE(a[i].contains(key)) << i << " " << key;
  }
  EXPECT_EQ(a[0]["file"], Sample("rle4.bmp"));
  EXPECT_TRUE(a[0]["page"].is_null());
  for (int p = 1; p <= 3; ++p) {
    EXPECT_EQ(a[3 + p]["file"], Sample("multi.ico"));
    EXPECT_EQ(a[3 + p]["page"], p);
    EXPECT_EQ(a[3 + p]["pages"], 3);
    EXPECT_FALSE(a[3 + p].contains("hotspot_x"));
  }
  EXPECT_EQ(a[7]["format"], "CUR");
  EXPECT_EQ(a[7]["hotspot_x"], 5);
  EXPECT_EQ(a[7]["hotspot_y"], 7);
  EXPECT_EQ(a[8]["width"], 16);
  EXPECT_EQ(a[8]["hotspot_x"], 30);
  EXPECT_EQ(a[8]["hotspot_y"], 2);

  const hosttest::RunResult text = RunBmpf({"info", cursor.Path(), "--page", "2"});
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out.rfind(cursor.Path() + ": page 2 of 2\n", 0), 0u) << text.out;
  EXPECT_NE(text.out.find("\nhotspot: 30,2\n"), std::string::npos) << text.out;
}

// Bit-field layouts the filter widens to 32-bit rows are described at the file's own depth, and
// image_size counts the file's rows at that depth, as for every other layout.
TEST(BmpfInfoBitfields, DepthAndImageSizeAreTheFilesOwn) {
  struct Layout {
    std::uint16_t bits;
    std::vector<std::uint32_t> masks;  // red, green, blue[, alpha]
  } layouts[] = {
      {16, {0xF800, 0x7E0, 0x1F}},                      // 5-6-5: delivered as it is
      {16, {0x0F00, 0x00F0, 0x000F, 0xF000}},           // 4-4-4-4 with alpha: widened
      {16, {0x0030, 0x000E, 0x0001}},                   // 2-3-1: widened
      {32, {0x3FF00000, 0x000FFC00, 0x000003FF}},       // 10-10-10: widened
  };
  for (const Layout& l : layouts) {
    testsupport::BmpBuilder b(5, 3, l.bits);
    b.Compression(3).HeaderSize(l.masks.size() == 4 ? 108 : 40);
    if (l.masks.size() == 4) b.Masks(l.masks[0], l.masks[1], l.masks[2], l.masks[3]);
    else b.Masks(l.masks[0], l.masks[1], l.masks[2]);
    const testsupport::TempFile file(b.Build(), ".bmp");
    const hosttest::RunResult r = RunBmpf({"info", "--json", file.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const json a = Parsed(r);
    ASSERT_EQ(a.size(), 1u) << r.out;
    EXPECT_EQ(a[0]["bits_per_pixel"], l.bits) << std::hex << l.masks[0];
    EXPECT_EQ(a[0]["image_size"], (l.bits == 16 ? 12 : 20) * 3) << std::hex << l.masks[0];
  }
}

// A file that fails is one object with its reason and code; the others are still described and
// the status is 1.
TEST(BmpfInfoMany, FailuresAreInTheArrayAndTheStatus) {
  // Eleven bytes of plain text under a .bmp name: the suffix alone must not make it a bitmap.
  const testsupport::TempFile text({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, ".bmp");
  const hosttest::RunResult r =
      RunBmpf({"info", "--json", "/nonexistent/a.bmp", text.Path(), Sample("pal8.bmp")});
  EXPECT_EQ(r.status, 1);
  const json a = Parsed(r);
  ASSERT_EQ(a.size(), 3u) << r.out;
  // Whole objects are compared, so a failed file has exactly these three keys and no half-filled
  // description.
  EXPECT_EQ(a[0], json({{"file", "/nonexistent/a.bmp"}, {"error", "no such file"}, {"code", -10}}));
  EXPECT_EQ(a[1], json({{"file", text.Path()}, {"error", "not a bitmap, icon or cursor file"}, {"code", -9}}));
  EXPECT_EQ(a[2]["file"], Sample("pal8.bmp"));
  EXPECT_EQ(a[2]["width"], 24);
  // The messages go to standard error even with --json. A missing file gets just its reason, while
  // a format failure also shows the symbolic and numeric code.
  EXPECT_EQ(r.err, "bmpf: /nonexistent/a.bmp: no such file\nbmpf: " + text.Path() +
                       ": not a bitmap, icon or cursor file (ERR_FORMAT -9)\n");

  const hosttest::RunResult lines = RunBmpf({"info", text.Path(), Sample("pal8.bmp")});
  EXPECT_EQ(lines.status, 1);
  // In text form the failed file leaves nothing on standard output, so the good file's block comes
  // first although it was named second.
  EXPECT_EQ(lines.out.rfind(Sample("pal8.bmp") + "\nformat: BMP (6)\n", 0), 0u) << lines.out;
}

// The page is kept as text because it is passed as a command-line argument.
struct PageCase {
  const char* name;
  const char* file;
  const char* page;
  // The part of the message between the file's path and the help hint. It is the same for both
  // commands.
  std::string err;
};

class BmpfInfoPage : public testing::TestWithParam<PageCase> {};

// A page the file does not have is a usage error that names the count, not a clamp, for
// info and for convert (which then writes nothing).
TEST_P(BmpfInfoPage, OutsideTheFileIsAUsageError) {
  // Status 2 marks a usage error, apart from the 1 given for files that fail. Standard output must
  // stay empty, so the page is refused before anything is described.
  const PageCase& c = GetParam();
  const hosttest::RunResult r = RunBmpf({"info", Sample(c.file), "--page", c.page});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "bmpf: " + Sample(c.file) + c.err + "\nTry 'bmpf info --help'.\n");

  // The output path starts out with no file behind it, so its absence afterwards shows that
  // convert created nothing.
  const testsupport::TempFile out = testsupport::TempFile::Unused(".png");
  const hosttest::RunResult converted = RunBmpf({"convert", Sample(c.file), out.Path(), "--page", c.page});
  EXPECT_EQ(converted.status, 2);
  EXPECT_EQ(converted.err, "bmpf: " + Sample(c.file) + c.err + "\nTry 'bmpf convert --help'.\n");
  EXPECT_FALSE(std::filesystem::exists(out.Path()));
}

// Zero is refused because pages count from 1, and "-1" must be read as the value of --page, not as
// another option. A bitmap counts as a file of one page, and a count of one takes the singular
// "page".
INSTANTIATE_TEST_SUITE_P(
    Table, BmpfInfoPage,
    testing::Values(PageCase{"above", "multi.ico", "7", ": page 7 asked, the file has 3 pages"},
                    PageCase{"zero", "multi.ico", "0", ": page 0 asked, the file has 3 pages"},
                    PageCase{"negative", "arrow.cur", "-1", ": page -1 asked, the file has 1 page"},
                    PageCase{"bitmap", "pal8.bmp", "2", ": page 2 asked, the file has 1 page"}),
    [](const testing::TestParamInfo<PageCase>& info) { return std::string(info.param.name); });

// pages FILE: size, depth, form, bytes and hotspot, as lines or as JSON; a bitmap is said to be
// one.
TEST(BmpfPagesList, ShowsBytesFormAndHotspot) {
  const testsupport::TempFile cursor = TwoPageCursor();
  // The same two pages without hotspots. The hotspot replaces two existing entry fields, so the
  // total length equals that of the cursor file.
  const std::vector<std::uint8_t> bytes = testsupport::IconBuilder(2)
                                              .Add(testsupport::IconPage::Bitmap(32, 32, 4))
                                              .Add(testsupport::IconPage::Bitmap(16, 16, 8))
                                              .Build();
  // Each sum is header, palette, pixels and AND mask, with rows padded to 4 bytes. The first is 40
  // + 64 + 512 + 128 = 744. The second is 40 + 1024 + 256 + 64 = 1384, where a 16-pixel mask row
  // needs 2 bytes but takes 4.
  const std::uint32_t first = 40 + 16 * 4 + 32 * 16 + 32 * 4, second = 40 + 256 * 4 + 16 * 16 + 16 * 4;
  hosttest::RunResult r = RunBmpf({"pages", cursor.Path()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1: 32x32 4 bits bitmap, " + std::to_string(first) + " bytes, hotspot 5,7\n2: 16x16 8 bits bitmap, " +
                       std::to_string(second) + " bytes, hotspot 30,2\n");
  // The directory adds a 6-byte header and two 16-byte entries: 6 + 32 + 744 + 1384 = 2166. This
  // checks the sums above against the builder itself.
  EXPECT_EQ(bytes.size(), 6 + 32 + first + second);

  r = RunBmpf({"pages", "--json", cursor.Path()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Comparing parsed values ignores key order and spacing but still rejects a missing or extra
  // key.
  EXPECT_EQ(Parsed(r), json::parse(R"([
      {"page": 1, "width": 32, "height": 32, "bits_per_pixel": 4, "kind": "bitmap", "bytes": )" +
                                   std::to_string(first) + R"(, "hotspot_x": 5, "hotspot_y": 7},
      {"page": 2, "width": 16, "height": 16, "bits_per_pixel": 8, "kind": "bitmap", "bytes": )" +
                                   std::to_string(second) + R"(, "hotspot_x": 30, "hotspot_y": 2}])"));

  r = RunBmpf({"pages", "--json", Sample("multi.ico")});
  ASSERT_EQ(r.status, 0) << r.err;
  const json icon = Parsed(r);
  ASSERT_EQ(icon.size(), 3u);
  EXPECT_EQ(icon[2]["kind"], "png");
  EXPECT_FALSE(icon[0].contains("hotspot_x"));

  r = RunBmpf({"pages", Sample("pal8.bmp")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("bmpf: " + Sample("pal8.bmp") + ": is a bitmap, not an icon or cursor", 0), 0u) << r.err;
  // A readable bitmap must not get the message meant for unknown data, which would tell the user
  // that a valid file is damaged.
  EXPECT_EQ(r.err.find("not a bitmap, icon or cursor"), std::string::npos) << r.err;
}

// "-" is standard input for info, pages and convert, within --max-input-bytes.
TEST(BmpfStandardInput, DashReadsStandardInput) {
  hosttest::RunResult r = RunBmpf({"info", "-", Sample("pal8.bmp")}, Sample("multi.ico"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("-: page 1 of 3\nformat: ", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("-: page 3 of 3\n"), std::string::npos) << r.out;
  r = RunBmpf({"pages", "-"}, Sample("multi.ico"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("1: 16x16 4 bits bitmap, ", 0), 0u) << r.out;

  testsupport::TempDir dir("bmpf-stdin");
  r = RunBmpf({"convert", "-", dir / "out.png"}, Sample("rle4.bmp"));
  ASSERT_EQ(r.status, 0) << r.err;
  // A PNG file is described as the loads take it: one 32-bit top-down page.
  r = RunBmpf({"info", "--json", dir / "out.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(r)[0]["compression"], "png");
  EXPECT_EQ(Parsed(r)[0]["bits_per_pixel"], 32);
  r = RunBmpf({"convert", dir / "out.png", dir / "back.bmp"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(hosttest::JsonInteger(RunBmpf({"info", "--json", dir / "back.bmp"}).out, "width"), 24);

  r = RunBmpf({"info", "-", "--max-input-bytes", "100"}, Sample("rgb24.bmp"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bmpf: -: longer than --max-input-bytes (100 bytes)\n");
  r = RunBmpf({"info", "--json", "-", "--max-input-bytes", "100"}, Sample("rgb24.bmp"));
  EXPECT_EQ(Parsed(r), json::parse(R"j([{"file": "-", "error": "longer than --max-input-bytes (100 bytes)", "code": -10}])j"));
}

#if !defined(_WIN32)
// The filter is --filter's (a relative name, anywhere on the line), else BMPF_FILTER's, else
// the one beside the program; --version names the one it loaded.
TEST(BmpfFilterChoice, VersionNamesTheFilterFound) {
  const std::string beside = std::string(BMPF_BIN_DIR) + "/libbmpfilter.so";
  hosttest::RunResult r = RunBmpf({"--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bmpf " + std::string(BMPF_VERSION_TEXT) + " (filter: " +
                       std::filesystem::path(beside).lexically_normal().string() + ")\n");

  testsupport::TempDir dir("bmpf-filter");
  const std::string copy = dir / "copy of filter.so";
  std::filesystem::copy_file(beside, copy);
  const std::string relative = std::filesystem::relative(copy).string();
  r = RunBmpf({"--version", "--filter", relative});
  EXPECT_EQ(r.out, "bmpf " + std::string(BMPF_VERSION_TEXT) + " (filter: " + copy + ")\n") << r.err;
  r = RunBmpf({"info", Sample("rle8.bmp"), "--filter", dir / "missing.so"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot load the filter " + dir / "missing.so"), std::string::npos) << r.err;
  EXPECT_EQ(RunBmpf({"info", "--filter=" + copy, Sample("rle8.bmp")}).status, 0);

  ASSERT_EQ(setenv("BMPF_FILTER", copy.c_str(), 1), 0);
  r = RunBmpf({"--version"});
  const hosttest::RunResult named = RunBmpf({"--filter", beside, "--version"});
  unsetenv("BMPF_FILTER");
  EXPECT_EQ(r.out, "bmpf " + std::string(BMPF_VERSION_TEXT) + " (filter: " + copy + ")\n") << r.err;
  EXPECT_NE(named.out.find("(filter: " + beside), std::string::npos) << named.out;
}

// The completion script completes the commands, each command's options and the format names,
// as bash runs it.
TEST(BmpfCompletion, BashCompletesCommandsAndOptions) {
  testsupport::TempDir dir("bmpf-completion");
  const std::string script = dir / "bmpf.bash";
  // The single quotes keep the shell from splitting paths that contain spaces.
  const std::string command = "'" + std::string(BMPF_BIN_DIR) + "/bmpf' completion bash > '" + script + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Each line leads to exactly one candidate. The third puts a global option with a value before
  // the command, so the script must skip both words to find "pages".
  struct Case {
    std::string line;  // the words typed, the last one being completed
    std::string want;
  } cases[] = {{"bmpf in", "info"},
               {"bmpf info --j", "--json"},
               {"bmpf --filter x.so pages --j", "--json"},
               {"bmpf convert a.png --rec", "--recursive"},
               {"bmpf convert a.png --to ico-", "ico-png"},
               {"bmpf completion b", "bash"}};
  for (const Case& c : cases) {
    const std::string out = dir / "out.txt";
    // This stands in for an interactive shell: it loads the script, sets the words and the index
    // of the last one, calls the completion function and prints its candidates joined by spaces.
    // For "bmpf info --j" there are three words, so the index is 2.
    const std::string run = "bash -c 'source \"" + script + "\"; COMP_WORDS=(" + c.line +
                            "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _bmpf; echo \"${COMPREPLY[*]}\"' > '" +
                            out + "'";
    ASSERT_EQ(std::system(run.c_str()), 0) << c.line;
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(host::ReadWholeFile(out, &got));
    // The match is exact, with the newline that echo adds, so an extra candidate fails as surely
    // as a missing one.
    EXPECT_EQ(std::string(got.begin(), got.end()), c.want + "\n") << c.line;
  }
}
#endif

}  // namespace
