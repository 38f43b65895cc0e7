// bmpf as a program: `bmpf info --json` over the corpus against the manifest's geometry, and
// the promised form of its error lines.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Png.h"
#include "Path.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "support/TempFile.h"
#include "tests/host/Corpus.h"

namespace {

using hosttest::RunBmpf;

// Files the manifest calls good that the info query refuses, each with the rule that refuses it.
const std::map<std::string, std::string> kExpectedRefusals = {
    {"icons/image-rs/images/bmp_v5_with_icc.ico",
     "an icon page whose information header is not 40 bytes answers 0"},
};

// "bmpf: FILE: words (ERR_NAME -n)"
bool IsErrorLine(const std::string& err, const std::string& file) {
  static const std::regex form(R"(bmpf: (.+?): [a-z][^()\n]* \((ERR_[A-Z_]+|DESCRIBED_ONLY) -?[0-9]+\)\n)");
  std::smatch m;
  return std::regex_match(err, m, form) && m[1] == file;
}

// Bitmap files and the first page of every icon and cursor: width, height and depth as the
// manifest gives them. A negative stored height is reported as its size with top-down rows. For
// a PNG page the depth is the directory's bit count when it has one (that is what the info
// query reports), else the PNG's.
TEST(BmpfInfo, JsonAgreesWithTheManifest) {
  if (const std::string missing = hosttest::CorpusMissing(); !missing.empty()) GTEST_SKIP() << missing;
  int compared = 0, refused = 0;
  for (const hosttest::ManifestRow& row : hosttest::ReadManifest()) {
    const std::string& kind = row["kind"];
    bool bitmap = (kind == "bmp" || kind == "ba") && row["page"] == "-";
    bool firstPage = (kind == "ico" || kind == "cur") && row["page"] == "0";
    if (!bitmap && !firstPage) continue;
    std::string path = hosttest::CorpusPath(row["path"]);
    hosttest::RunResult r = RunBmpf({"info", "--json", path});
    if (r.status != 0) {
      // A refusal must be a clean one, and only of files the manifest does not call good.
      EXPECT_EQ(r.status, 1) << path;
      EXPECT_TRUE(IsErrorLine(r.err, path)) << r.err;
      if (!kExpectedRefusals.count(row["path"])) {
        EXPECT_NE(row["expected"], "decodes") << path << ": " << r.err;
      }
      ++refused;
      continue;
    }
    ++compared;
    long long height = std::stoll(row["height"]);
    // A PNG page's depth is the PNG's own (bit depth × channels), whatever its directory entry says.
    long long bits = std::stoll(row["bpp"]);
    EXPECT_EQ(hosttest::JsonInteger(r.out, "width"), std::stoll(row["width"])) << path;
    EXPECT_EQ(hosttest::JsonInteger(r.out, "height"), height < 0 ? -height : height) << path;
    if (height < 0) {
      EXPECT_EQ(hosttest::JsonInteger(r.out, "view_perspective"), 1) << path;
    }
    EXPECT_EQ(hosttest::JsonInteger(r.out, "bits_per_pixel"), bits) << path;
    if (firstPage) {
      EXPECT_EQ(hosttest::JsonInteger(r.out, "page"), 1) << path;
      EXPECT_EQ(hosttest::JsonInteger(r.out, "pages"), std::stoll(row["page_count"])) << path;
    }
  }
  EXPECT_GT(compared, 100);
  std::cout << "bmpf info: " << compared << " files agree with the manifest, " << refused
            << " refused cleanly\n";
}

TEST(BmpfInfo, TextFormHasOneLinePerField) {
  std::string path = std::string(BMPF_SOURCE_DIR) + "/samples/rle8.bmp";
  hosttest::RunResult r = RunBmpf({"info", path});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            path + "\nformat: BMP_RLE (84)\nheader size: 40\nwidth: 24\nheight: 16\nbits: 8\ncompression: rle8\n"
            "orientation: bottom-up\norder: 0\nresolution: 72x72 dpi\nimage size: 384\n");
  r = RunBmpf({"info", "--page", "3", std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\npage: 3 of 3\n"), std::string::npos) << r.out;
}

TEST(BmpfInfo, FailuresSayWhatWentWrong) {
  testsupport::TempFile text({'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}, ".bmp");
  hosttest::RunResult r = RunBmpf({"info", text.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bmpf: " + text.Path() + ": not a bitmap, icon or cursor file (ERR_FORMAT -9)\n");
  EXPECT_EQ(r.out, "");

  testsupport::TempFile empty({}, ".bmp");
  r = RunBmpf({"info", empty.Path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(IsErrorLine(r.err, empty.Path())) << r.err;

  r = RunBmpf({"info", "/nonexistent/a.bmp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "bmpf: /nonexistent/a.bmp: no such file\n");

  r = RunBmpf({"info"});
  EXPECT_EQ(r.status, 2);
  r = RunBmpf({"info", "--bogus", text.Path()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown option --bogus"), std::string::npos);
}

TEST(BmpfHelp, EveryOptionIsExplained) {
  hosttest::RunResult r = RunBmpf({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"info", "convert", "--filter"}) EXPECT_NE(r.out.find(word), std::string::npos) << word;
  r = RunBmpf({"info", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--page", "--json", "format_code", "bits_per_pixel"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
  r = RunBmpf({"convert", "--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* word : {"--page", "--all-pages", "--raw", "--offset", "--masks", ":rle4", ":rle8", ":bitfields"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

}  // namespace

namespace {

std::vector<std::uint8_t> DecodedRgba(const std::string& png, std::uint32_t* w, std::uint32_t* h) {
  std::vector<std::uint8_t> bytes, out;
  host::PngHeader header;
  if (!host::ReadWholeFile(png, &bytes) || !host::ReadPngHeader(bytes.data(), bytes.size(), &header))
    return out;
  *w = header.width;
  *h = header.height;
  out.resize(std::size_t{header.width} * header.height * 4);
  if (!host::DecodePngBgra(bytes.data(), bytes.size(), out.data(), std::size_t{header.width} * 4))
    out.clear();
  for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

TEST(BmpfConvert, AllPagesWritesOnePngPerPage) {
  testsupport::TempFile out({}, ".png");
  hosttest::RunResult r =
      RunBmpf({"convert", std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico", out.Path(), "--all-pages"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string stem = out.Path().substr(0, out.Path().size() - 4);
  const std::uint32_t sizes[] = {16, 32, 48};
  for (int p = 1; p <= 3; ++p) {
    std::string name = stem + "-" + std::to_string(p) + ".png";
    std::uint32_t w = 0, h = 0;
    std::vector<std::uint8_t> rgba = DecodedRgba(name, &w, &h);
    std::remove(name.c_str());
    ASSERT_FALSE(rgba.empty()) << name;
    EXPECT_EQ(w, sizes[p - 1]);
    EXPECT_EQ(h, sizes[p - 1]);
    // Every page is a disc: its corners are transparent, its centre opaque.
    EXPECT_EQ(rgba[3], 0) << "page " << p;
    EXPECT_EQ(rgba[(std::size_t{h / 2} * w + w / 2) * 4 + 3], 255) << "page " << p;
  }
}

// Every page written by --all-pages is the file that converting that page alone with the same
// options writes: the options of an icon or cursor output (sizes, depth, PNG pages, hot spot)
// reach every page.
TEST(BmpfConvert, AllPagesWritesWhatEachPageAloneWrites) {
  const std::string icon = std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico";
  const std::vector<std::vector<std::string>> cases = {
      {"o.ico", "--sizes", "16"},
      {"o.ico", "--sizes", "24,64", "--bits", "4"},
      {"o.ico", "--sizes", "16,48", "--png-from", "48"},
      {"o.cur", "--sizes", "32", "--hotspot", "3,5"},
  };
  testsupport::TempDir dir("bmpf-pages-opts");
  for (const std::vector<std::string>& options : cases) {
    const std::string out = dir / options[0];
    std::vector<std::string> all = {"convert", icon, out, "--all-pages"};
    all.insert(all.end(), options.begin() + 1, options.end());
    SCOPED_TRACE(testing::PrintToString(all));
    hosttest::RunResult r = RunBmpf(all);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string stem = out.substr(0, out.size() - 4), ext = out.substr(out.size() - 4);
    for (int p = 1; p <= 3; ++p) {
      const std::string alone = dir / ("alone" + ext);
      std::vector<std::string> one = {"convert", icon, alone, "--page", std::to_string(p)};
      one.insert(one.end(), options.begin() + 1, options.end());
      r = RunBmpf(one);
      ASSERT_EQ(r.status, 0) << r.err;
      const std::vector<std::uint8_t> expected = testsupport::ReadFileBytes(alone);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(testsupport::ReadFileBytes(stem + "-" + std::to_string(p) + ext), expected) << "page " << p;
    }
  }
}

// An icon of `pages` 1 x 1 32-bit pages, page p's pixel (blue, green) = (p & 255, p >> 8); the
// pages in `bad` claim 3 bits a pixel, a depth no bitmap has.
std::vector<std::uint8_t> ManyPageIcon(int pages, const std::vector<int>& bad) {
  std::vector<std::uint8_t> out;
  auto u16 = [&](unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  constexpr std::uint32_t kPage = 40 + 4 + 4;
  const std::uint32_t first = 6 + 16 * static_cast<std::uint32_t>(pages);
  u16(0), u16(1), u16(static_cast<unsigned>(pages));
  for (int p = 1; p <= pages; ++p) {
    out.insert(out.end(), {1, 1, 0, 0});
    u16(1), u16(32), u32(kPage), u32(first + kPage * static_cast<std::uint32_t>(p - 1));
  }
  for (int p = 1; p <= pages; ++p) {
    u32(40), u32(1), u32(2), u16(1), u16(std::find(bad.begin(), bad.end(), p) != bad.end() ? 3 : 32);
    for (int k = 0; k < 6; ++k) u32(k == 1 ? 8 : 0);
    out.insert(out.end(), {static_cast<std::uint8_t>(p & 255), static_cast<std::uint8_t>(p >> 8), 128, 255, 0, 0, 0, 0});
  }
  return out;
}

// The pages are converted in parallel: whatever the threads, every page's file holds its own
// pixel, and the messages (a page the filter refuses, an output name that is a folder)
// come in page order, each once, with the same exit status.
TEST(BmpfConvert, AllPagesInParallelKeepNamesPixelsAndMessageOrder) {
  constexpr int kPages = 300;
  testsupport::TempDir dir("bmpf-pages");
  const std::string icon = dir / "many.ico";
  testsupport::WriteFileBytes(icon, ManyPageIcon(kPages, {7, 230}));
  std::filesystem::create_directory(dir / "p-120.png");
  std::string firstErr;
  for (const char* jobs : {"1", "4", "16"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const hosttest::RunResult r = RunBmpf({"convert", icon, dir / "p.png", "--all-pages", "--jobs", jobs});
    EXPECT_EQ(r.status, 1);
    if (firstErr.empty()) firstErr = r.err;
    EXPECT_EQ(r.err, firstErr);
    const std::size_t p7 = r.err.find("page 7: "), p120 = r.err.find("p-120.png: "), p230 = r.err.find("page 230: ");
    ASSERT_NE(p7, std::string::npos) << r.err;
    ASSERT_NE(p120, std::string::npos) << r.err;
    ASSERT_NE(p230, std::string::npos) << r.err;
    EXPECT_LT(p7, p120);
    EXPECT_LT(p120, p230);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
    for (int p = 1; p <= kPages; ++p) {
      const std::string name = dir / ("p-" + std::to_string(p) + ".png");
      if (p == 7 || p == 120 || p == 230) {
        EXPECT_FALSE(std::filesystem::is_regular_file(name)) << name;
        continue;
      }
      std::uint32_t w = 0, h = 0;
      const std::vector<std::uint8_t> rgba = DecodedRgba(name, &w, &h);
      ASSERT_EQ(rgba.size(), 4u) << name;
      EXPECT_EQ(rgba[2], p & 255) << name;
      EXPECT_EQ(rgba[1], p >> 8) << name;
      std::remove(name.c_str());
    }
  }
  // A single conversion takes no --jobs; --all-pages checks its number.
  EXPECT_EQ(RunBmpf({"convert", icon, dir / "q.png", "--all-pages", "--jobs", "0"}).status, 2);
}

// Headerless data: a 2 x 2 24-bit image, bottom row first, after 3 bytes of something else.
TEST(BmpfConvert, RawDataTakesTheGivenGeometry) {
  testsupport::TempFile in({9, 9, 9,
                            1, 2, 3, 4, 5, 6, 0, 0,        // bottom row, padded to 8 bytes
                            7, 8, 9, 10, 11, 12, 0, 0},    // top row
                           ".raw");
  testsupport::TempFile out({}, ".png");
  hosttest::RunResult r = RunBmpf({"convert", "--raw", "2x2x24", "--offset", "3", in.Path(), out.Path()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::uint32_t w = 0, h = 0;
  EXPECT_EQ(DecodedRgba(out.Path(), &w, &h),
            (std::vector<std::uint8_t>{9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255}));
  r = RunBmpf({"convert", "--raw", "2x2", in.Path(), out.Path()});
  EXPECT_EQ(r.status, 2);
  r = RunBmpf({"convert", "--raw", "2x2x24:rle9", in.Path(), out.Path()});
  EXPECT_EQ(r.status, 2);
}

// A bitmap written by the filter reads back with the same pixels, and so does an icon page
// with its transparency.
TEST(BmpfConvert, FilesWrittenByTheFilterReadBack) {
  struct Case {
    const char* sample;
    const char* extension;
    std::vector<std::string> options;
  } cases[] = {{"pal8.bmp", ".bmp", {}},
               {"rgb24.bmp", ".bmp", {"--format", "bmp-rle", "--bits", "8"}},
               {"rgb16-565.bmp", ".bmp", {}},
               {"multi.ico", ".ico", {"--page", "2"}},
               {"arrow.cur", ".cur", {}}};
  for (const Case& c : cases) {
    std::string in = std::string(BMPF_SOURCE_DIR) + "/samples/" + c.sample;
    testsupport::TempFile direct({}, ".png"), saved({}, c.extension), back({}, ".png");
    std::vector<std::string> page;
    for (std::size_t i = 0; i + 1 < c.options.size(); ++i)
      if (c.options[i] == "--page") page = {"--page", c.options[i + 1]};
    std::vector<std::string> args = {"convert", in, direct.Path()};
    args.insert(args.end(), page.begin(), page.end());
    ASSERT_EQ(RunBmpf(args).status, 0) << c.sample;
    args = {"convert", in, saved.Path()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    hosttest::RunResult r = RunBmpf(args);
    ASSERT_EQ(r.status, 0) << c.sample << ": " << r.err;
    r = RunBmpf({"convert", saved.Path(), back.Path()});
    ASSERT_EQ(r.status, 0) << c.sample << ": " << r.err;
    std::uint32_t w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<std::uint8_t> want = DecodedRgba(direct.Path(), &w1, &h1);
    std::vector<std::uint8_t> got = DecodedRgba(back.Path(), &w2, &h2);
    ASSERT_FALSE(want.empty()) << c.sample;
    EXPECT_EQ(w1, w2) << c.sample;
    EXPECT_EQ(h1, h2) << c.sample;
    // RLE at 8 bits keeps the colours only where the picture has at most 256 of them; compare
    // the transparency alone there.
    if (c.options.size() == 4) {
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t i = 3; i < got.size(); i += 4) EXPECT_EQ(got[i], want[i]) << c.sample;
    } else {
      EXPECT_EQ(got, want) << c.sample;
    }
  }
}

// The lines of `bmpf pages` without the bytes of each page.
std::string PageLines(const std::string& out) {
  return std::regex_replace(out, std::regex(", [0-9]+ bytes"), "");
}

// The page commands edit an icon in place and list what they made; the last page cannot go, and
// a PNG written by convert reads back as a source.
TEST(BmpfPages, AddReplaceDeleteAndList) {
  const std::string samples = std::string(BMPF_SOURCE_DIR) + "/samples/";
  testsupport::TempFile icon({}, ".ico"), png({}, ".png");
  std::remove(icon.Path().c_str());
  ASSERT_EQ(RunBmpf({"convert", samples + "rgb24.bmp", icon.Path(), "--format", "ico-png"}).status, 0);
  ASSERT_EQ(RunBmpf({"pages", "add", icon.Path(), samples + "pal8.bmp"}).status, 0);
  ASSERT_EQ(RunBmpf({"convert", samples + "pal4.bmp", png.Path()}).status, 0);
  hosttest::RunResult r = RunBmpf({"pages", "add", icon.Path(), png.Path(), "--at", "1", "--bits", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PageLines(RunBmpf({"pages", icon.Path()}).out),
            "1: 24x16 4 bits bitmap\n2: 24x16 24 bits png\n3: 24x16 8 bits bitmap\n");
  ASSERT_EQ(RunBmpf({"pages", "replace", icon.Path(), "2", samples + "rgb1.bmp", "--bits", "1"}).status, 0);
  EXPECT_EQ(PageLines(RunBmpf({"pages", icon.Path()}).out),
            "1: 24x16 4 bits bitmap\n2: 24x16 1 bits bitmap\n3: 24x16 8 bits bitmap\n");
  for (int i = 0; i < 2; ++i) ASSERT_EQ(RunBmpf({"pages", "delete", icon.Path(), "2"}).status, 0);
  ASSERT_EQ(RunBmpf({"pages", "delete", icon.Path(), "1"}).status, 1);
  r = RunBmpf({"pages", "delete", icon.Path(), "1"});
  EXPECT_NE(r.err.find("only page"), std::string::npos) << r.err;
  r = RunBmpf({"pages", "delete", icon.Path(), "5"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("page 5 asked, the file has 1 page\n"), std::string::npos) << r.err;
  EXPECT_EQ(PageLines(RunBmpf({"pages", icon.Path()}).out), "1: 24x16 4 bits bitmap\n");
  EXPECT_EQ(RunBmpf({"pages", "delete", icon.Path()}).status, 2);
}

// Several files are listed in turn, as info describes them, a failure among them said and the
// others still listed; a PNG file named .ico (a common favicon) is said to be one.
TEST(BmpfPages, ListsEveryFileAndSaysWhatAPngIconIs) {
  testsupport::TempDir dir("bmpf-pages-list");
  const std::string multi = std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico";
  const std::string cursor = std::string(BMPF_SOURCE_DIR) + "/samples/arrow.cur";
  const std::string favicon = dir / "favicon.ico";
  ASSERT_EQ(RunBmpf({"convert", multi, dir / "p.png", "--page", "1"}).status, 0);
  std::filesystem::copy_file(dir / "p.png", favicon);
  hosttest::RunResult r = RunBmpf({"pages", multi, favicon, cursor});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(PageLines(r.out), multi + "\n1: 16x16 4 bits bitmap\n2: 32x32 32 bits bitmap\n3: 48x48 32 bits png\n" +
                                  cursor + "\n1: 32x32 1 bits bitmap, hotspot 1,1\n");
  EXPECT_EQ(r.err, "bmpf: " + favicon + ": is a PNG image, not an icon or cursor: it has no pages ('bmpf info' describes it)\n");
  const nlohmann::json info = nlohmann::json::parse(RunBmpf({"info", "--json", favicon}).out).at(0);
  EXPECT_EQ(info["format"], "PNG");
  EXPECT_EQ(info["compression"], "png");
  r = RunBmpf({"pages", "--json", multi, cursor});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json listed = nlohmann::json::parse(r.out);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[0]["file"], multi);
  EXPECT_EQ(listed[3]["file"], cursor);
}

// One picture of an icon is its largest page, the deepest of that size: here page 3 of
// 16 x 16 at 8 bits, 32 x 32 at 8 bits, 32 x 32 at 24 bits and 16 x 16 at 24 bits; --page still
// picks one.
TEST(BmpfConvert, OnePictureOfAnIconIsItsLargestPage) {
  testsupport::TempDir dir("bmpf-largest");
  const std::string multi = std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico";
  const std::string small = dir / "16.png", big = dir / "32.png", icon = dir / "a.ico";
  ASSERT_EQ(RunBmpf({"convert", multi, small, "--page", "1"}).status, 0);
  ASSERT_EQ(RunBmpf({"convert", multi, big, "--page", "2"}).status, 0);
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"convert", small, icon, "--bits", "8"}, {"pages", "add", icon, big, "--bits", "8"},
        {"pages", "add", icon, big, "--bits", "24"}, {"pages", "add", icon, small, "--bits", "24"}}) {
    const hosttest::RunResult r = RunBmpf(step);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  ASSERT_EQ(PageLines(RunBmpf({"pages", icon}).out),
            "1: 16x16 8 bits bitmap\n2: 32x32 8 bits bitmap\n3: 32x32 24 bits bitmap\n4: 16x16 24 bits bitmap\n");
  const std::string page3 = dir / "page3.png", page1 = dir / "page1.png";
  ASSERT_EQ(RunBmpf({"convert", icon, page3, "--page", "3"}).status, 0);
  ASSERT_EQ(RunBmpf({"convert", icon, page1, "--page", "1"}).status, 0);
  const std::string png = dir / "whole.png", bmp = dir / "whole.bmp";
  ASSERT_EQ(RunBmpf({"convert", icon, png}).status, 0);
  EXPECT_EQ(testsupport::ReadFileBytes(png), testsupport::ReadFileBytes(page3));
  ASSERT_EQ(RunBmpf({"convert", icon, bmp}).status, 0);
  const nlohmann::json info = nlohmann::json::parse(RunBmpf({"info", "--json", bmp}).out).at(0);
  EXPECT_EQ(info["width"], 32);
  EXPECT_EQ(info["bits_per_pixel"], 24);
  std::uint32_t w = 0, h = 0;
  EXPECT_FALSE(DecodedRgba(page1, &w, &h).empty());
  EXPECT_EQ(w, 16u);
}

}  // namespace

namespace {

// A file the test writes by its UTF-8 name (wide calls on Windows), with the bytes of a sample.
void CopySample(const char* sample, const std::string& name) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(host::ReadWholeFile(std::string(BMPF_SOURCE_DIR) + "/samples/" + sample, &bytes));
  std::FILE* file = host::Path(name).Open("wb");
  ASSERT_NE(file, nullptr) << name;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  std::fclose(file);
}

std::vector<std::uint8_t> PngPixels(const std::string& name) {
  std::vector<std::uint8_t> bytes, out;
  host::PngHeader header;
  if (!host::ReadWholeFile(name, &bytes) || !host::ReadPngHeader(bytes.data(), bytes.size(), &header))
    return out;
  out.resize(std::size_t{header.width} * header.height * 4);
  if (!host::DecodePngBgra(bytes.data(), bytes.size(), out.data(), std::size_t{header.width} * 4)) out.clear();
  return out;
}

// Names with spaces and characters outside ASCII (and outside any one ANSI code page): a bitmap
// to PNG, that PNG to an icon, a page added from the PNG, every page out as PNG, and a batch.
TEST(BmpfNames, NonAsciiNamesWithSpacesConvertAndEdit) {
  testsupport::TempDir dir("bmpf-names");
  const std::string base = host::Path(dir.Path()).Utf8() + "/";
  const std::string source = base + "bild \xC3\xA9\xC3\xBC \xE7\x94\xBB.bmp";  // "bild éü 画.bmp"
  const std::string png = base + "aus \xC3\xB8 \xD0\xB6.png";                  // "aus ø ж.png"
  const std::string icon = base + "ic\xC3\xB4ne \xE5\x9B\xBE.ico";              // "icône 图.ico"
  CopySample("rgb24.bmp", source);

  hosttest::RunResult r = RunBmpf({"info", source});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("format: BMP (6)"), std::string::npos) << r.out;
  r = RunBmpf({"convert", source, png});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::uint8_t> pixels = PngPixels(png);
  ASSERT_FALSE(pixels.empty());
  r = RunBmpf({"convert", png, icon});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunBmpf({"pages", "add", icon, png, "--png"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunBmpf({"pages", icon});
  EXPECT_EQ(PageLines(r.out), "1: 24x16 24 bits bitmap\n2: 24x16 24 bits png\n") << r.err;
  // Many files at once, and one of them from standard input.
  const std::string sample = std::string(BMPF_SOURCE_DIR) + "/samples/rgb24.bmp";  // source's bytes
  r = RunBmpf({"info", source, "-", icon}, sample);
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& head : {source + "\nformat: BMP (6)\n", std::string("\n\n-\nformat: BMP (6)\n"),
                                  "\n\n" + icon + ": page 1 of 2\n", "\n\n" + icon + ": page 2 of 2\n"})
    EXPECT_NE(r.out.find(head), std::string::npos) << head << r.out;
  r = RunBmpf({"info", "--json", icon, source});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json described = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_EQ(described.size(), 3u) << r.out;
  EXPECT_EQ(described[1]["file"], icon);
  EXPECT_EQ(described[2]["file"], source);
  r = RunBmpf({"convert", "-", base + "von \xC3\xA9.png"}, sample);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PngPixels(base + "von \xC3\xA9.png"), pixels);
  r = RunBmpf({"convert", icon, base + "seite \xC3\x9F.png", "--all-pages"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* page : {"-1", "-2"})
    EXPECT_EQ(PngPixels(base + "seite \xC3\x9F" + page + ".png"), pixels) << page;

  r = RunBmpf({"convert", source, png, "--out-dir", base + "ziel \xC3\xA4", "--to", "bmp", "--jobs", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunBmpf({"convert", base + "ziel \xC3\xA4/aus \xC3\xB8 \xD0\xB6.bmp", base + "back.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(PngPixels(base + "back.png"), pixels);
  EXPECT_EQ(RunBmpf({"info", base + "ziel \xC3\xA4/bild \xC3\xA9\xC3\xBC \xE7\x94\xBB.bmp"}).status, 0);

  // A missing file is named as it was given.
  r = RunBmpf({"info", base + "fehlt \xC3\xA9.bmp"});
  EXPECT_EQ(r.err, "bmpf: " + base + "fehlt \xC3\xA9.bmp: no such file\n");
}

#if !defined(_WIN32)
// A Linux file name is bytes: one that is not UTF-8 is described, read and written all the same.
TEST(BmpfNames, NamesThatAreNotUtf8) {
  testsupport::TempDir dir("bmpf-bytes");
  const std::string source = dir / "latin1 caf\xE9 \xFF.bmp";
  CopySample("pal8.bmp", source);
  hosttest::RunResult r = RunBmpf({"info", source});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("format: BMP (6)"), std::string::npos) << r.out;
  const std::string png = dir / "out \xE9.png", bmp = dir / "out \xE9.bmp";
  ASSERT_EQ(RunBmpf({"convert", source, png}).status, 0);
  ASSERT_EQ(RunBmpf({"convert", png, bmp}).status, 0);
  ASSERT_EQ(RunBmpf({"convert", bmp, dir / "again.png"}).status, 0);
  EXPECT_FALSE(PngPixels(png).empty());
  EXPECT_EQ(PngPixels(dir / "again.png"), PngPixels(png));
}
#endif

}  // namespace

namespace {

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
  std::string err;  // the whole of stderr
};

class BmpfUsage : public testing::TestWithParam<UsageCase> {};

// Usage errors: one line in the program's words, the help to try, status 2.
TEST_P(BmpfUsage, SaysWhatIsWrongAndWhereHelpIs) {
  const UsageCase& c = GetParam();
  hosttest::RunResult r = RunBmpf(c.args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
}

const std::string kRle8 = std::string(BMPF_SOURCE_DIR) + "/samples/rle8.bmp";

INSTANTIATE_TEST_SUITE_P(
    Table, BmpfUsage,
    testing::Values(
        UsageCase{"missing_value", {"info", kRle8, "--page"}, "bmpf: option --page needs a value\nTry 'bmpf info --help'.\n"},
        UsageCase{"bad_number", {"info", "--page", "x", kRle8}, "bmpf: --page needs a number, not 'x'\nTry 'bmpf info --help'.\n"},
        UsageCase{"option_twice", {"info", "--page", "1", "--page", "2", kRle8}, "bmpf: unknown option --page\nTry 'bmpf info --help'.\n"},
        UsageCase{"flag_twice", {"info", "--json", "--json", kRle8}, "bmpf: unknown option --json\nTry 'bmpf info --help'.\n"},
        UsageCase{"word_after_dashes_is_a_file", {"convert", kRle8, "--", "-x", "y"}, "bmpf: OUT must end in .png, .bmp, .ico or .cur, or --format must say\nTry 'bmpf convert --help'.\n"},
        UsageCase{"filter_without_path_after_command", {"info", kRle8, "--filter"}, "bmpf: --filter needs a PATH\nTry 'bmpf --help'.\n"},
        UsageCase{"info_without_file", {"info", "--json"}, "bmpf: info needs a FILE\nTry 'bmpf info --help'.\n"},
        UsageCase{"completion_for_another_shell", {"completion", "zsh"}, "bmpf: completion is made for bash: 'bmpf completion bash'\nTry 'bmpf --help'.\n"},
        UsageCase{"unknown_option_before_command", {"--bogus", "info", kRle8}, "bmpf: unknown option --bogus\nTry 'bmpf --help'.\n"},
        UsageCase{"unknown_command", {"frob", kRle8}, "bmpf: unknown command 'frob'\nTry 'bmpf --help'.\n"},
        UsageCase{"help_for_an_unknown_command", {"help", "nope"}, "bmpf: unknown command 'nope'\nTry 'bmpf --help'.\n"},
        UsageCase{"filter_without_path", {"--filter"}, "bmpf: --filter needs a PATH\nTry 'bmpf --help'.\n"},
        UsageCase{"batch_with_a_single_file_option", {"convert", kRle8, "--out-dir", "d", "--page", "2"}, "bmpf: unknown option --page\nTry 'bmpf convert --help'.\n"},
        UsageCase{"single_file_with_a_batch_option", {"convert", kRle8, "a.png", "--jobs", "2"}, "bmpf: unknown option --jobs\nTry 'bmpf convert --help'.\n"},
        UsageCase{"pages_verb_arguments", {"pages", "delete", "a.ico"}, "bmpf: pages delete takes FILE and N\nTry 'bmpf pages --help'.\n"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Help and version go to stdout with status 0; a name that starts with '/' is a file, never an
// option (as it could be on Windows).
TEST(BmpfHelp, HelpVersionAndSlashNames) {
  hosttest::RunResult r = RunBmpf({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("bmpf ", 0), 0u) << r.out;
  const hosttest::RunResult help = RunBmpf({"convert", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--out-dir DIR"), std::string::npos);
  r = RunBmpf({"help", "convert"});
  EXPECT_EQ(r.out, help.out);
  // 'help' alone and 'help' of the commands without their own text give the main text.
  const std::string mainHelp = RunBmpf({"--help"}).out;
  for (const char* topic : {"", "help", "completion"}) {
    r = RunBmpf(*topic ? std::vector<std::string>{"help", topic} : std::vector<std::string>{"help"});
    EXPECT_EQ(r.status, 0) << topic;
    EXPECT_EQ(r.out, mainHelp) << topic;
  }
  r = RunBmpf({"info", "/nonexistent/a.bmp"});
  EXPECT_EQ(r.err, "bmpf: /nonexistent/a.bmp: no such file\n");
}

}  // namespace
