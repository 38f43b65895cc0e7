// The three front ends over one library: bmpf (the command), libbmpf (the C API) and the Python
// module describe every corpus file and every sample alike, PNG files included: the same pages,
// the same values, the same refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "bmpf.h"
#include "interface/Codes.h"
#include "support/FileBuilders.h"
#include "support/FileBytes.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

// The Python leg loads this build's libbmpf into the system's python, which cannot load a library
// built with a sanitizer; the Release tree runs it, the sanitizer trees compare the other two.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define BMPF_PYTHON_LEG 1
#else
// Defined as 0 here, not left undefined, so the later #if BMPF_PYTHON_LEG lines test a value in
// both builds. With 0, RunPython, the describe script and FromPython are not compiled, so their
// uses must stay under the same #if.
#define BMPF_PYTHON_LEG 0
#endif

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Every file of the corpus the filter is meant to read or refuse, and every sample.
std::vector<std::string> DescribedFiles(const std::string& extra) {
  // The corpus is optional: without its manifest the list is the samples plus `extra`, and the
  // tests still run.
  std::vector<std::string> files;
  auto add = [&](const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      // generic_string gives '/' between folders on Windows too, which the folder tests below and
      // the keys of the three descriptions rely on.
      const std::string name = e.path().generic_string();
      const std::string ext = e.path().extension().string();
      // The search is over the full path, so a folder of one of these names at any depth leaves
      // its files out. They hold reference pictures for comparing pixels, not inputs.
      if (name.find("/expected/") != std::string::npos || name.find("/peers/") != std::string::npos ||
          name.find("/ref/") != std::string::npos)
        continue;
      // The comparison is case-sensitive: a file named with .BMP is passed over.
      if (ext == ".bmp" || ext == ".ico" || ext == ".cur" || ext == ".png" || ext == ".dib") files.push_back(name);
    }
  };
  if (hosttest::CorpusMissing().empty()) add(hosttest::CorpusPath(""));
  add(fs::path(BMPF_SOURCE_DIR) / "samples");
  // A directory iterator promises no order, so sorting keeps the list the same from run to run.
  // `extra` is added afterwards and so stays last, whatever its name.
  std::sort(files.begin(), files.end());
  files.push_back(extra);
  return files;
}

// One page as the C API's bmpf_info holds it, or a failure's status, keyed by file and page.
using Described = std::map<std::string, json>;

// The three descriptions are joined on this text, and kPythonDescribe spells it again in Python (f
// + " #1"). A change here must be made there too, or no key matches.
std::string Key(const std::string& file, long long page) { return file + " #" + std::to_string(page); }

// bmpf info --json: its keys in the C API's terms (a bitmap's page and pages, null in the JSON,
// are 1 there; a hot spot the JSON leaves out is 0,0; the format name is spelled in lower case
// with '-'), and a failure's code (the filter's DESCRIBED_ONLY is the C API's BMPF_ERR_DESCRIBED_ONLY).
Described FromCommand(const std::vector<std::string>& files) {
  // One run of the program describes the whole list. Its exit status is not looked at, since
  // refused files are expected among the inputs and come back as objects with an "error" key;
  // output that is not JSON makes json::parse throw and fails the test.
  std::vector<std::string> args = {"info", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  const hosttest::RunResult r = hosttest::RunBmpf(args);
  Described out;
  const json array = json::parse(r.out);
  // The array holds one element per page, or one per file that failed, so it can be longer than
  // the list of files.
  for (std::size_t i = 0; i < array.size(); ++i) {
    const json& o = array[i];
    const std::string file = o["file"];
    if (o.contains("error")) {
      const int code = o["code"];
      // A failed file is filed under page 1, where FromCApi and the Python script put a failure to
      // describe the first page. Just the status is kept, as the wording of messages is not
      // compared here.
      out[Key(file, 1)] = json{{"status", code == DESCRIBED_ONLY ? BMPF_ERR_DESCRIBED_ONLY : code}};
      continue;
    }
    std::string format = o["format"];
    // A format spelled A_B becomes a-b. The cast to unsigned char is needed because std::tolower
    // is undefined for a negative char.
    for (char& c : format) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const long long page = o["page"].is_null() ? 1 : o["page"].get<long long>();
    // Whole objects are compared, so this set of keys must equal InfoJson and CheckJson together.
    // "truncated" and "faults" are copied as they stand, null included, because CheckJson gives
    // null for a page that does not load. json compares numbers by value, so a long long here
    // equals an int there.
    out[Key(file, page)] = json{{"width", o["width"]}, {"height", o["height"]}, {"bits_per_pixel", o["bits_per_pixel"]},
                                {"page", page}, {"pages", o["pages"].is_null() ? 1 : o["pages"].get<long long>()},
                                {"hotspot_x", o.value("hotspot_x", 0)}, {"hotspot_y", o.value("hotspot_y", 0)},
                                {"x_dpi", o["x_dpi"]}, {"y_dpi", o["y_dpi"]}, {"format", format},
                                {"compression", o["compression"]}, {"orientation", o["orientation"]},
                                {"format_code", o["format_code"]}, {"header_size", o["header_size"]},
                                {"truncated", o["truncated"]}, {"faults", o["faults"]}};
  }
  // A key that occurs twice would overwrite its first entry, so the result has one entry per
  // distinct file and page.
  return out;
}

// These are the C API's fields under the names FromCommand uses; "truncated" and "faults" are
// missing because they come from a second call, in CheckJson. A field added here must be added in
// FromCommand as well, or each page that loads is reported as different.
json InfoJson(const bmpf_info& i) {
  return json{{"width", i.width},       {"height", i.height},     {"bits_per_pixel", i.bits_per_pixel},
              {"page", i.page},         {"pages", i.pages},       {"hotspot_x", i.hotspot_x},
              {"hotspot_y", i.hotspot_y}, {"x_dpi", i.x_dpi},     {"y_dpi", i.y_dpi},
              {"format", i.format},     {"compression", i.compression}, {"orientation", i.orientation},
              {"format_code", i.format_code}, {"header_size", i.header_size}};
}

// What bmpf_check finds in the page's data, in the keys of `bmpf info --json`: truncated and the
// faults' names, null both when the page does not load.
json CheckJson(bmpf_context* ctx, const std::string& file, int page) {
  bmpf_read_report report{};
  // A failed check is not an error of the test: both values become null, which is distinct from
  // false and an empty list, the result for a page that loads and has nothing wrong.
  if (bmpf_check(ctx, file.c_str(), page, &report, sizeof report) != BMPF_OK)
    return json{{"truncated", nullptr}, {"faults", nullptr}};
  // Stays an empty array when no bit is set. JSON arrays compare in order, so the names must be
  // added in the order the command lists them.
  json faults = json::array();
  // The first pair alone spells its type: the braced list takes its element type from it, and the
  // two shorter ones convert to that.
  for (const auto& [bit, name] : {std::pair<std::uint32_t, const char*>{BMPF_FAULT_PAST_ROW_END, "past_row_end"},
                                  {BMPF_FAULT_PAST_LAST_ROW, "past_last_row"},
                                  {BMPF_FAULT_INDEX_PAST_PALETTE, "index_past_palette"}})
    if (report.faults & bit) faults.push_back(name);
  return json{{"truncated", report.truncated != 0}, {"faults", faults}};
}

// Page 1 is described first because its answer carries the number of pages. If that fails the file
// gets a single status entry; if a later page fails, that page alone gets a status and the loop
// goes on.
Described FromCApi(const std::vector<std::string>& files) {
  bmpf_context* ctx = bmpf_context_new(nullptr);
  Described out;
  for (const std::string& file : files) {
    bmpf_info info{};
    bmpf_status s = bmpf_describe(ctx, file.c_str(), 1, &info);
    if (s != BMPF_OK) {
      out[Key(file, 1)] = json{{"status", s}};
      continue;
    }
    // Copied out because the loop below reuses `info` for the later pages, which would overwrite
    // the count that bounds it.
    const int pages = info.pages;
    out[Key(file, 1)] = InfoJson(info);
    // update adds the two keys of CheckJson to the object just stored, which completes the set
    // FromCommand builds.
    out[Key(file, 1)].update(CheckJson(ctx, file, 1));
    for (int p = 2; p <= pages; ++p) {
      s = bmpf_describe(ctx, file.c_str(), p, &info);
      out[Key(file, p)] = s == BMPF_OK ? InfoJson(info) : json{{"status", s}};
      // A page with a status keeps that one key, just as the Python script writes it; adding the
      // check's nulls would make the two differ.
      if (s == BMPF_OK) out[Key(file, p)].update(CheckJson(ctx, file, p));
    }
  }
  bmpf_context_free(ctx);
  return out;
}

#if BMPF_PYTHON_LEG
// A script of the module from the source tree over the library of this build, through the
// system's python.
testsupport::ChildResult RunPython(const std::vector<std::string>& args) {
  // Both variables are set in this process before the child is started and removed after it has
  // ended. They are unset, not put back, so a value set outside the tests does not survive the
  // call.
  setenv("PYTHONPATH", (std::string(BMPF_SOURCE_DIR) + "/python").c_str(), 1);
  setenv("BMPF_LIBRARY", (std::string(BMPF_BIN_DIR) + "/libbmpf.so.2").c_str(), 1);
  testsupport::Child child("/usr/bin/python3", args);
  testsupport::ChildResult r = child.Wait();
  unsetenv("PYTHONPATH");
  unsetenv("BMPF_LIBRARY");
  return r;
}

// Takes the name of a list file and prints one JSON object, keyed as Key() writes its keys. It
// follows the steps of FromCApi: page 1 first, a lone status if that fails, then pages 2 to the
// count. The raw string matters, since "\n" has to reach Python as a backslash and an n.
constexpr const char* kPythonDescribe = R"py(
import json, sys
import bmpf
out = {}
for f in open(sys.argv[1]).read().split("\n"):
    if not f:
        continue
    try:
        first = bmpf.describe(f, 1)
    except bmpf.Error as e:
        out[f + " #1"] = {"status": e.code}
        continue
    out[f + " #1"] = first
    for p in range(2, first["pages"] + 1):
        try:
            out[f + " #" + str(p)] = bmpf.describe(f, p)
        except bmpf.Error as e:
            out[f + " #" + str(p)] = {"status": e.code}
print(json.dumps(out))
)py";

// The module from the source tree over the library of this build, through the system's python.
std::optional<Described> FromPython(const std::vector<std::string>& files, const std::string& dir) {
  // The file names travel in a text file, one per line, so a name that holds a line break would be
  // read as two. The script skips the empty string that the last "\n" leaves behind.
  const std::string list = dir + "/files.txt", script = dir + "/describe.py";
  std::string text;
  for (const std::string& f : files) text += f + "\n";
  testsupport::WriteFileBytes(list, std::vector<std::uint8_t>(text.begin(), text.end()));
  const std::string code = kPythonDescribe;
  testsupport::WriteFileBytes(script, std::vector<std::uint8_t>(code.begin(), code.end()));
  setenv("PYTHONPATH", (std::string(BMPF_SOURCE_DIR) + "/python").c_str(), 1);
  setenv("BMPF_LIBRARY", (std::string(BMPF_BIN_DIR) + "/libbmpf.so.2").c_str(), 1);
  testsupport::Child child("/usr/bin/python3", {script, list});
  const testsupport::ChildResult r = child.Wait();
  unsetenv("PYTHONPATH");
  unsetenv("BMPF_LIBRARY");
  // The failure is recorded here, so the caller can simply leave out the comparison when it gets
  // nullopt.
  if (r.status != 0) {
    ADD_FAILURE() << "python: " << r.err;
    return std::nullopt;
  }
  const json object = json::parse(r.out);
  Described out;
  // The script has already written its keys in the form of Key(), so they are taken over
  // unchanged.
  for (auto it = object.begin(); it != object.end(); ++it) out[it.key()] = it.value();
  return out;
}
#endif

// Two passes, so that a page missing on either side is reported. The failures are not fatal: one
// run lists all the differences between the two descriptions.
void ExpectSame(const Described& a, const char* aName, const Described& b, const char* bName) {
  for (const auto& [key, value] : a) {
    const auto it = b.find(key);
    if (it == b.end()) {
      ADD_FAILURE() << key << ": " << aName << " " << value.dump() << ", nothing from " << bName;
      continue;
    }
    EXPECT_EQ(value, it->second) << key << ": " << aName << " vs " << bName;
  }
  // Values were compared in the first pass; this one looks just for keys that `a` lacks, so a
  // differing page is not reported twice.
  for (const auto& [key, value] : b)
    if (!a.count(key)) ADD_FAILURE() << key << ": " << bName << " " << value.dump() << ", nothing from " << aName;
}

TEST(FrontEnds, DescribeEveryFileAlike) {
  testsupport::TempDir dir("bmpf-front-ends");
  const std::string png = dir / "made.png";
  // Made on the spot so that a PNG file is in the comparison even when the corpus is not there.
  ASSERT_EQ(hosttest::RunBmpf({"convert", std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico", png}).status, 0);
  const std::vector<std::string> files = DescribedFiles(png);
  // Two empty descriptions would agree with each other, so a list that is too short must stop the
  // test.
  ASSERT_GT(files.size(), 10u);

  const Described command = FromCommand(files);
  const Described capi = FromCApi(files);
  // Each file gives at least one key and an icon of several pages gives more, so fewer keys than
  // files means the command skipped some.
  ASSERT_GE(command.size(), files.size());
  // `command` is const, so the entry is read with at(), which throws if the made PNG is missing,
  // not with a [] that would insert it.
  EXPECT_EQ(command.at(Key(png, 1))["compression"], "png");
  ExpectSame(command, "bmpf info --json", capi, "bmpf_describe");
#if BMPF_PYTHON_LEG
  // Python is compared with the C API alone. As the C API was compared with the command above,
  // agreement in both means that all three agree.
  if (const std::optional<Described> python = FromPython(files, dir.Path().string()))
    ExpectSame(capi, "bmpf_describe", *python, "bmpf.describe");
#endif
}

// Whole files written the three ways: each operation the command has (a conversion that keeps
// every page, one page, a cursor's hot spot, an icon of several pictures or of several sizes of
// one) gives the same bytes through bmpf, libbmpf and the Python module, and the page lists of
// `bmpf pages --json`, bmpf_pages and bmpf.pages agree.
TEST(FrontEnds, WriteWholeFilesAlike) {
  testsupport::TempDir dir("bmpf-whole-files");
  const std::string samples = std::string(BMPF_SOURCE_DIR) + "/samples/";
  const std::string multi = samples + "multi.ico", arrow = samples + "arrow.cur", pal8 = samples + "pal8.bmp";
  // Two pictures as PNG files (the command's inputs) and as pixels (the others').
  const std::string a = dir / "a.png", b = dir / "b.png";
  // Pages 1 and 3 are stored as PNG files, and `pixels` below loads those same files, so the
  // library starts from the pictures the command reads.
  ASSERT_EQ(hosttest::RunBmpf({"convert", multi, a, "--page", "1"}).status, 0);
  ASSERT_EQ(hosttest::RunBmpf({"convert", multi, b, "--page", "3"}).status, 0);

  // One operation in three spellings. `command` carries the extension in its OUT argument, while
  // `capi` and `python` append it themselves; the three must name the same one, because the
  // comparison looks for all the files under the command's extension.
  struct Case {
    const char* name;
    std::vector<std::string> command;  // with OUT for the output
    std::function<bmpf_status(bmpf_context*, const std::string& out)> capi;
    std::string python;  // with OUT
  };
  bmpf_context* ctx = bmpf_context_new(nullptr);
  // Loads in two calls: the first has no buffer, must answer BMPF_ERR_BUFFER and leaves the size
  // in w and h; the second fills a buffer of w * h * 4 bytes with rows of w * 4. The checks are
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto pixels = [&](const std::string& png, std::vector<std::uint8_t>* rgba) {
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(bmpf_load_rgba_sized(ctx, png.c_str(), 1, nullptr, 0, 0, &w, &h), BMPF_ERR_BUFFER);
    rgba->resize(static_cast<std::size_t>(w) * h * 4);
    EXPECT_EQ(bmpf_load_rgba_sized(ctx, png.c_str(), 1, rgba->data(), static_cast<std::size_t>(w) * 4, rgba->size(),
                                   &w, &h),
              BMPF_OK);
    // The picture only points into `rgba`, so the caller's vector must outlive it and must not be
    // resized.
    return bmpf_picture{rgba->data(), w, h, static_cast<std::size_t>(w) * 4};
  };
  // These own the memory `pictures` points to and live to the end of the test, as the cases below
  // use `pictures` by reference when they are run.
  std::vector<std::uint8_t> pa, pb;
  const bmpf_picture pictures[] = {pixels(a, &pa), pixels(b, &pb)};
  bmpf_save_options hot;
  bmpf_save_options_init(&hot);
  // The same 20,10 is written in the --hotspot arguments and the Python calls below; change them
  // together.
  hot.hotspot_x = 20, hot.hotspot_y = 10;
  const std::int32_t sizes[] = {16, 24, 32};
  const std::vector<Case> cases = {
      {"icon to icon, every page",
       {"convert", multi, "OUT.ico"},
       [&](bmpf_context* c, const std::string& out) {
         // The two numbers after the format are the page and the depth. 0, 0 stands where the
         // command is given neither --page nor --bits; the next two cases pass 2, 0 for --page 2
         // and 0, 8 for --bits 8.
         return bmpf_convert(c, multi.c_str(), (out + ".ico").c_str(), "ico", 0, 0, nullptr);
       },
       "bmpf.convert(MULTI, OUT + '.ico')"},
      {"one page to PNG",
       {"convert", multi, "OUT.png", "--page", "2"},
       [&](bmpf_context* c, const std::string& out) {
         return bmpf_convert(c, multi.c_str(), (out + ".png").c_str(), "png", 2, 0, nullptr);
       },
       "bmpf.convert(MULTI, OUT + '.png', page=2)"},
      {"palette bitmap to RLE8",
       {"convert", pal8, "OUT.bmp", "--format", "bmp-rle", "--bits", "8"},
       [&](bmpf_context* c, const std::string& out) {
         return bmpf_convert(c, pal8.c_str(), (out + ".bmp").c_str(), "bmp-rle", 0, 8, nullptr);
       },
       "bmpf.convert(PAL8, OUT + '.bmp', format='bmp-rle', bits=8)"},
      {"cursor with another hot spot",
       {"convert", arrow, "OUT.cur", "--hotspot", "20,10"},
       [&](bmpf_context* c, const std::string& out) {
         return bmpf_convert(c, arrow.c_str(), (out + ".cur").c_str(), "cur", 0, 0, &hot);
       },
       "bmpf.convert(ARROW, OUT + '.cur', hotspot=(20, 10))"},
      {"icon of two pictures",
       {"convert", a, b, "OUT.ico"},
       [&](bmpf_context* c, const std::string& out) {
         // A null list and a count of 0 go with a command that has no --sizes: the icon gets its
         // pages from the two pictures as they are.
         return bmpf_make_icon(c, (out + ".ico").c_str(), "ico", 0, pictures, 2, nullptr, 0, nullptr);
       },
       "bmpf.make_icon(OUT + '.ico', [bmpf.load(A), bmpf.load(B)])"},
      {"cursor of three sizes",
       {"convert", b, "OUT.cur", "--sizes", "16,24,32", "--hotspot", "20,10"},
       [&](bmpf_context* c, const std::string& out) {
         // &pictures[1] with a count of 1 is the picture of b.png alone, the command's single
         // input, from which the three sizes are made.
         return bmpf_make_icon(c, (out + ".cur").c_str(), "cur", 0, &pictures[1], 1, sizes, 3, &hot);
       },
       "bmpf.make_icon(OUT + '.cur', bmpf.load(B), sizes=[16, 24, 32], hotspot=(20, 10))"},
  };
  // Works on its own copy of the arguments, leaving the case as it was for extension() later. With
  // `out` ending in case0-command, "OUT.ico" becomes a path ending in case0-command.ico.
  const auto named = [](std::vector<std::string> args, const std::string& out) {
    for (std::string& arg : args)
      if (arg.rfind("OUT", 0) == 0) arg = out + arg.substr(3);
    return args;
  };
  // Gives what follows OUT in the first argument that starts with it, ".ico" for "OUT.ico", or an
  // empty string when there is none.
  const auto extension = [](const std::vector<std::string>& args) {
    for (const std::string& arg : args)
      if (arg.rfind("OUT", 0) == 0) return arg.substr(3);
    return std::string();
  };
  // dump() writes each path as a quoted JSON string with its backslashes and quotes escaped, which
  // Python reads as a string literal of the same value.
  std::string python = "import bmpf\nMULTI, ARROW, PAL8, A, B = " + json(multi).dump() + ", " + json(arrow).dump() +
                       ", " + json(pal8).dump() + ", " + json(a).dump() + ", " + json(b).dump() + "\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string base = dir / ("case" + std::to_string(i));
    const hosttest::RunResult r = hosttest::RunBmpf(named(c.command, base + "-command"));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ASSERT_EQ(c.capi(ctx, base + "-capi"), BMPF_OK) << c.name << ": " << bmpf_last_error(ctx);
    // The Python calls are gathered into one script and run after the loop, so the interpreter is
    // started once for all the cases. OUT is set anew before each call.
    python += "OUT = " + json(base + "-python").dump() + "\n" + c.python + "\n";
  }
#if BMPF_PYTHON_LEG
  const std::string script = dir / "whole.py";
  testsupport::WriteFileBytes(script, std::vector<std::uint8_t>(python.begin(), python.end()));
  const testsupport::ChildResult run = RunPython({script});
  EXPECT_EQ(run.status, 0) << run.err;
#endif
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string base = dir / ("case" + std::to_string(i)), ext = extension(cases[i].command);
    // The command's file is the reference for the other two. It must hold something first, since
    // two empty results would compare equal.
    const std::vector<std::uint8_t> command = testsupport::ReadFileBytes(base + "-command" + ext);
    ASSERT_FALSE(command.empty()) << cases[i].name;
    EXPECT_EQ(testsupport::ReadFileBytes(base + "-capi" + ext), command) << cases[i].name << ": libbmpf";
#if BMPF_PYTHON_LEG
    EXPECT_EQ(testsupport::ReadFileBytes(base + "-python" + ext), command) << cases[i].name << ": Python";
#endif
  }

  // The page lists, of the samples and of what was written.
  std::vector<std::string> listed = {multi, arrow};
  // Only icons and cursors have page lists: cases 0, 3, 4 and 5 add a file and the PNG and BMP
  // cases do not. With the two samples that makes six files.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string ext = extension(cases[i].command);
    if (ext == ".ico" || ext == ".cur") listed.push_back(dir / ("case" + std::to_string(i) + "-command" + ext));
  }
  // The hot spot keys are written only for a page that has one, as in the C API list below. A hot
  // spot at (0, 0) still counts, because a pair is true in Python whatever it holds.
  std::string pyPages = "import json, sys, bmpf\nprint(json.dumps([[{'page': p.page, 'width': p.width, 'height': "
                        "p.height, 'bits_per_pixel': p.bits_per_pixel, 'kind': p.kind, 'bytes': p.bytes, **({"
                        "'hotspot_x': p.hotspot[0], 'hotspot_y': p.hotspot[1]} if p.hotspot else {})} for p in "
                        "bmpf.pages(f)] for f in sys.argv[1:]]))\n";
  json fromCApi = json::array();
  for (const std::string& file : listed) {
    const hosttest::RunResult r = hosttest::RunBmpf({"pages", "--json", file});
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    std::size_t count = 0;
    // The loop below reads as many entries as `count` says, so a listed file has to stay within
    // these 16 pages; a sample with more needs a larger vector.
    std::vector<bmpf_page_entry> entries(16);
    ASSERT_EQ(bmpf_pages(ctx, file.c_str(), entries.data(), entries.size(), sizeof(bmpf_page_entry), &count), BMPF_OK)
        << bmpf_last_error(ctx);
    json list = json::array();
    for (std::size_t k = 0; k < count; ++k) {
      const bmpf_page_entry& e = entries[k];
      json o = {{"page", e.page},   {"width", e.width}, {"height", e.height}, {"bits_per_pixel", e.bits_per_pixel},
                {"kind", e.kind}, {"bytes", e.bytes}};
      // The comma keeps both assignments under the one `if`. A page without a hot spot gets
      // neither key, not zeros.
      if (e.has_hotspot) o["hotspot_x"] = e.hotspot_x, o["hotspot_y"] = e.hotspot_y;
      list.push_back(o);
    }
    // Objects compare whatever the order of their keys, but the pages are an array and must come
    // in the same order.
    EXPECT_EQ(json::parse(r.out), list) << file;
    // Collected in the order of `listed`, the order in which the Python script gets the files as
    // arguments and prints their lists.
    fromCApi.push_back(list);
  }
  bmpf_context_free(ctx);
#if BMPF_PYTHON_LEG
  const std::string pagesScript = dir / "pages.py";
  testsupport::WriteFileBytes(pagesScript, std::vector<std::uint8_t>(pyPages.begin(), pyPages.end()));
  std::vector<std::string> args = {pagesScript};
  args.insert(args.end(), listed.begin(), listed.end());
  const testsupport::ChildResult pagesRun = RunPython(args);
  ASSERT_EQ(pagesRun.status, 0) << pagesRun.err;
  EXPECT_EQ(json::parse(pagesRun.out), fromCApi);
#endif
}

// A table of bad requests that every front end can make: each refuses it before anything is
// written, the command naming the option (a usage error, or a refusal once the picture's size is
// known), libbmpf and the Python module with the same status.
TEST(FrontEnds, RefuseBadOptionsAlike) {
  testsupport::TempDir dir("bmpf-bad-options");
  const std::string multi = std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico";
  const std::string bmp = std::string(BMPF_SOURCE_DIR) + "/samples/rgb24.bmp";
  const std::string small = dir / "small.png";  // 16 x 16
  ASSERT_EQ(hosttest::RunBmpf({"convert", multi, small, "--page", "1"}).status, 0);
  const std::string icon = dir / "icon.ico", cursor = dir / "cursor.cur";
  ASSERT_EQ(hosttest::RunBmpf({"convert", small, icon}).status, 0);
  ASSERT_EQ(hosttest::RunBmpf({"convert", small, cursor}).status, 0);
  const std::vector<std::uint8_t> iconBefore = testsupport::ReadFileBytes(icon);
  // Has no extension: each request adds its own, and the check after each case looks for this name
  // with the four extensions used.
  const std::string out = dir / "out";
  // The pages of a three-page icon that the edits must not reach (its last page among them).
  const std::string three = dir / "three.ico";
  // The edits are aimed at a copy, so one that wrongly succeeds cannot change the sample in the
  // source tree.
  testsupport::WriteFileBytes(three, testsupport::ReadFileBytes(multi));
  const std::vector<std::uint8_t> threeBefore = testsupport::ReadFileBytes(three);
  const std::string large = dir / "large.png";  // 256 x 256: only a PNG page holds it
  testsupport::WriteFileBytes(large, testsupport::MinimalPng(256, 256));
  const std::string rle24 = dir / "rle24.bmp";  // OS/2 RLE24, which the filter hands out unread
  testsupport::WriteFileBytes(
      rle24, testsupport::BmpBuilder(4, 2, 24).HeaderSize(64).Compression(4).Pixels(testsupport::Bytes(8, 0)).Build());

  // `command` and `exits` run in parallel, so both need the same length; both are empty where the
  // command has no counterpart to the call. A status of 0 goes with an empty `capi` and `python`,
  // which are then not run.
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> command;  // each with its exit status
    std::vector<int> exits;
    std::string words;  // in every refusal of the command
    int status;         // libbmpf's and Python's; 0: neither can ask it
    std::function<bmpf_status(bmpf_context*, const std::uint8_t*)> capi;
    std::string python;
  };
  // Starts from the library's own defaults and changes just what `set` touches, so the value under
  // test is the only reason for a refusal.
  const auto options = [](auto set) {
    bmpf_save_options o;
    bmpf_save_options_init(&o);
    set(o);
    return o;
  };
  const std::vector<Case> cases = {
      {"bits 0x8",
       {{"convert", bmp, out + ".bmp", "--bits", "0x8"},
        {"convert", bmp, "--out-dir", out, "--to", "bmp", "--bits", "0x8"},
        {"pages", "add", icon, small, "--bits", "0x8"}},
       {2, 2, 2}, "--bits needs a depth", 0, {}, {}},
      {"bits 5",
       {{"convert", bmp, out + ".bmp", "--bits", "5"},
        {"convert", bmp, "--out-dir", out, "--to", "bmp", "--bits", "5"},
        {"pages", "add", icon, small, "--bits", "5"}},
       {2, 2, 2}, "--bits needs a depth", BMPF_ERR_BAD_BPP,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // The picture passed is sound, 16 x 16 pixels in rows of 64 bytes (16 * 4), which leaves
         // the depth of 5 as the one thing to refuse.
         return bmpf_save_rgba(c, (out + ".bmp").c_str(), "bmp", 5, px, 16, 16, 64, nullptr);
       },
       "bmpf.save(OUT + '.bmp', PX, format='bmp', bits=5, width=16, height=16)"},
      {"dither 2",
       {{"convert", bmp, out + ".bmp", "--bits", "8", "--dither", "2"}, {"pages", "add", icon, small, "--dither", "2"}},
       {2, 2}, "--dither needs a number from 0 to 1", BMPF_ERR_ARGUMENT,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // The command takes a fraction and the library a percentage: --dither 2 is 200 here,
         // beyond the 100 that corresponds to 1.
         const bmpf_save_options o = options([](bmpf_save_options& v) { v.dither_percent = 200; });
         return bmpf_save_rgba(c, (out + ".bmp").c_str(), "bmp", 8, px, 16, 16, 64, &o);
       },
       "bmpf.save(OUT + '.bmp', PX, format='bmp', bits=8, width=16, height=16, dither_percent=200)"},
      {"alpha threshold 300",
       {{"convert", small, out + ".ico", "--alpha-threshold", "300"},
        {"pages", "add", icon, small, "--alpha-threshold", "300"}},
       {2, 2}, "--alpha-threshold needs a number from 0 to 256", BMPF_ERR_ARGUMENT,
       [&](bmpf_context* c, const std::uint8_t* px) {
         const bmpf_save_options o = options([](bmpf_save_options& v) { v.alpha_threshold = 300; });
         return bmpf_save_rgba(c, (out + ".ico").c_str(), "ico", 0, px, 16, 16, 64, &o);
       },
       "bmpf.save(OUT + '.ico', PX, format='ico', bits=0, width=16, height=16, alpha_threshold=300)"},
      {"hot spot outside the page",
       {{"convert", small, out + ".cur", "--hotspot", "40,3"}, {"pages", "add", cursor, small, "--hotspot", "3,16"}},
       {1, 1}, "is outside the page of 16 x 16 pixels", BMPF_ERR_ARGUMENT,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // A 16 x 16 page has columns and rows 0 to 15. 40,3 is outside by its column, while the
         // 3,16 of the second command is the nearest row outside, so both coordinates and the
         // exact limit are tried.
         const bmpf_save_options o = options([](bmpf_save_options& v) { v.hotspot_x = 40, v.hotspot_y = 3; });
         return bmpf_save_rgba(c, (out + ".cur").c_str(), "cur", 0, px, 16, 16, 64, &o);
       },
       "bmpf.save(OUT + '.cur', PX, format='cur', bits=0, width=16, height=16, hotspot=(40, 3))"},
      {"page out of range",
       {{"info", multi, "--page", "9"}, {"convert", multi, out + ".png", "--page", "9"}},
       {2, 2}, "page 9 asked, the file has 3 pages", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t*) {
         bmpf_info info;
         return bmpf_describe(c, multi.c_str(), 9, &info);
       },
       "bmpf.describe(MULTI, 9)"},
      {"a compression the filter does not decode", {{"convert", rle24, out + ".png"}, {"convert", rle24, out + ".bmp"}},
       {1, 1}, "compression 4 (JPEG or OS/2 RLE24) at 24 bits is not supported", BMPF_ERR_UNSUPPORTED,
       [&](bmpf_context* c, const std::uint8_t*) { return bmpf_load_rgba(c, rle24.c_str(), 1, nullptr, 0, 0); },
       "bmpf.load(RLE24)"},
      {"a bitmap page of 256 pixels", {{"pages", "add", icon, large, "--bits", "24"}},
       {1}, "a page of 256 pixels is for PNG data, not a bitmap page: add it with --png", BMPF_ERR_ARGUMENT,
       [&](bmpf_context* c, const std::uint8_t*) {
         // 256 * 256 * 4 is 262144 bytes, the full size of the picture, so the refusal is about
         // the page's dimensions and not a short buffer. The -1 is the position passed where the
         // command has no --at.
         const std::vector<std::uint8_t> big(256 * 256 * 4, 0x80);
         return bmpf_page_insert(c, icon.c_str(), -1, big.data(), 256, 256, 256 * 4, 24, nullptr);
       },
       "bmpf.insert_page(ICON, bytes(256 * 256 * 4), bits=24, width=256, height=256)"},
      // Past the last page: every command that takes a page refuses it, naming the count.
      {"replace page 4 of 3",
       {{"pages", "replace", three, "4", small}, {"pages", "replace", three, "2147483647", small}},
       {2, 2}, "asked, the file has 3 pages", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // 4 is the first number past the three pages, so an error of one in the range check would
         // show here.
         return bmpf_page_replace(c, three.c_str(), 4, px, 16, 16, 64, 0, nullptr);
       },
       "bmpf.replace_page(THREE, 4, PX, width=16, height=16)"},
      {"delete page 4 of 3", {{"pages", "delete", three, "4"}}, {2}, "page 4 asked, the file has 3 pages",
       BMPF_ERR_BAD_PAGE, [&](bmpf_context* c, const std::uint8_t*) { return bmpf_page_delete(c, three.c_str(), 4); },
       "bmpf.delete_page(THREE, 4)"},
      {"insert before page 5 of 3", {{"pages", "add", three, small, "--at", "5"}}, {2},
       "page 5 asked, the file has 3 pages", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // Inserting before page 4 would mean directly after the last of the three pages; 5 would
         // leave a gap, which no icon can hold.
         return bmpf_page_insert(c, three.c_str(), 5, px, 16, 16, 64, 0, nullptr);
       },
       "bmpf.insert_page(THREE, PX, at=5, width=16, height=16)"},
      {"load page 4 of 3", {{"convert", three, out + ".png", "--page", "4"}, {"convert", small, out + ".png", "--page", "2"}},
       {2, 2}, "asked, the file has", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t*) { return bmpf_load_rgba(c, three.c_str(), 4, nullptr, 0, 0); },
       "bmpf.load(THREE, 4)"},
      // Numbers below 1, and the extremes, in the C API and Python (the command's are usage errors).
      {"replace page 0", {{"pages", "replace", three, "0", small}, {"pages", "delete", three, "0"}}, {2, 2},
       "needs a page number from 1", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t* px) {
         return bmpf_page_replace(c, three.c_str(), 0, px, 16, 16, 64, 0, nullptr);
       },
       "bmpf.replace_page(THREE, 0, PX, width=16, height=16)"},
      {"replace page -1", {}, {}, "", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // The empty lists mean the command is not run for this case. -1 names no page to replace,
         // although the insert of the 256-pixel picture passes it as a position and is refused for
         // another reason.
         return bmpf_page_replace(c, three.c_str(), -1, px, 16, 16, 64, 0, nullptr);
       },
       "bmpf.replace_page(THREE, -1, PX, width=16, height=16)"},
      {"replace page INT_MAX", {}, {}, "", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // The largest int, for which a range check that first adds 1 to the page would overflow.
         return bmpf_page_replace(c, three.c_str(), INT_MAX, px, 16, 16, 64, 0, nullptr);
       },
       "bmpf.replace_page(THREE, 2147483647, PX, width=16, height=16)"},
      {"delete page INT_MIN", {}, {}, "", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t*) { return bmpf_page_delete(c, three.c_str(), INT_MIN); },
       "bmpf.delete_page(THREE, -2147483648)"},
      {"insert at 0", {{"pages", "add", three, small, "--at", "0"}}, {2}, "--at needs a page number from 1",
       BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t* px) {
         return bmpf_page_insert(c, three.c_str(), 0, px, 16, 16, 64, 0, nullptr);
       },
       "bmpf.insert_page(THREE, PX, at=0, width=16, height=16)"},
      {"page out of range, converting",
       {{"convert", multi, out + ".png", "--page", "9"}},
       {2}, "page 9 asked, the file has 3 pages", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t*) {
         // The same page 9 of 3 as above, this time through the call that reads and writes in one
         // step, so the refusal has to come before the output file is made.
         return bmpf_convert(c, multi.c_str(), (out + ".png").c_str(), "png", 9, 0, nullptr);
       },
       "bmpf.convert(MULTI, OUT + '.png', page=9)"},
      {"hot spot outside the page, converting",
       {{"convert", small, out + ".cur", "--hotspot", "40,3"}},
       {1}, "is outside the page of 16 x 16 pixels", BMPF_ERR_ARGUMENT,
       [&](bmpf_context* c, const std::uint8_t*) {
         const bmpf_save_options o = options([](bmpf_save_options& v) { v.hotspot_x = 40, v.hotspot_y = 3; });
         return bmpf_convert(c, small.c_str(), (out + ".cur").c_str(), "cur", 0, 0, &o);
       },
       "bmpf.convert(SMALL, OUT + '.cur', hotspot=(40, 3))"},
      {"sizes from two pictures",
       {{"convert", small, small, out + ".ico", "--sizes", "16,32"}},
       {2}, "--sizes makes every page from one IN", BMPF_ERR_ARGUMENT,
       [&](bmpf_context* c, const std::uint8_t* px) {
         // Both entries point at the same pixels, as the command names small.png twice: the number
         // of pictures combined with a list of sizes is what is refused.
         const bmpf_picture two[] = {{px, 16, 16, 64}, {px, 16, 16, 64}};
         const std::int32_t sizes[] = {16, 32};
         return bmpf_make_icon(c, (out + ".ico").c_str(), "ico", 0, two, 2, sizes, 2, nullptr);
       },
       "bmpf.make_icon(OUT + '.ico', [bmpf.load(SMALL)] * 2, sizes=[16, 32])"},
  };

  bmpf_context* ctx = bmpf_context_new(nullptr);
  // 16 * 16 * 4 is 1024 bytes of 0x80, the same picture as PX in the Python script, and large
  // enough for the 16 x 16 calls with rows of 64 bytes.
  const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
  std::string python = "import json, bmpf\nOUT = " + json(out).dump() + "\nMULTI = " + json(multi).dump() +
                       "\nTHREE = " + json(three).dump() + "\nICON = " + json(icon).dump() + "\nRLE24 = " + json(rle24).dump() + "\nSMALL = " + json(small).dump() +
                       "\nPX = bytes([0x80]) * 1024\ncodes = []\n";
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < c.command.size(); ++i) {
      // A case may hold several commands for one rule; each must give its own exit status, and the
      // words of the case must appear in all their messages.
      const hosttest::RunResult r = hosttest::RunBmpf(c.command[i]);
      EXPECT_EQ(r.status, c.exits[i]) << c.name << " #" << i << ": " << r.err;
      EXPECT_NE(r.err.find(c.words), std::string::npos) << c.name << " #" << i << ": " << r.err;
    }
    // An empty std::function throws when called, so the cases without a status must not get past
    // this test.
    if (c.status != 0) {
      EXPECT_EQ(c.capi(ctx, pixels.data()), c.status) << c.name << ": " << bmpf_last_error(ctx);
      // Each call appends exactly one number, 0 when it wrongly succeeds, so the list stays in
      // step with the cases that have a status.
      python += "try:\n    " + c.python + "\n    codes.append(0)\nexcept bmpf.Error as e:\n    codes.append(e.code)\n";
    }
    // Checked after each case, not at the end, so the first failure names the request that wrote a
    // file.
    for (const char* ext : {".bmp", ".ico", ".cur", ".png"}) EXPECT_FALSE(fs::exists(out + ext)) << c.name << ext;
  }
  bmpf_context_free(ctx);
  EXPECT_EQ(testsupport::ReadFileBytes(icon), iconBefore) << "the icon the bad edits named";
  EXPECT_EQ(testsupport::ReadFileBytes(three), threeBefore) << "the icon of three pages";
#if BMPF_PYTHON_LEG
  python += "print(json.dumps(codes))\n";
  const std::string script = dir / "bad.py";
  testsupport::WriteFileBytes(script, std::vector<std::uint8_t>(python.begin(), python.end()));
  setenv("PYTHONPATH", (std::string(BMPF_SOURCE_DIR) + "/python").c_str(), 1);
  setenv("BMPF_LIBRARY", (std::string(BMPF_BIN_DIR) + "/libbmpf.so.2").c_str(), 1);
  testsupport::Child child("/usr/bin/python3", {script});
  const testsupport::ChildResult r = child.Wait();
  unsetenv("PYTHONPATH");
  unsetenv("BMPF_LIBRARY");
  ASSERT_EQ(r.status, 0) << r.err;
  const json codes = json::parse(r.out);
  // `k` moves on only for cases with a status, since the script holds no call for the others; the
  // index of the case itself would drift from the list.
  std::size_t k = 0;
  for (const Case& c : cases) {
    if (c.status != 0) {
      EXPECT_EQ(codes.at(k++), c.status) << c.name << " through Python";
    }
  }
#endif
}

// Pages read whose data ends early or has faults: the command's warning line is the C API's
// bmpf_last_warning and the text of Python's DataWarning; strict reading refuses them through all
// three (exit 1, BMPF_ERR_READ, bmpf.Error -7) with the same problem named; sound data warns of
// nothing.
TEST(FrontEnds, WarnOfDamagedDataAlike) {
  testsupport::TempDir dir("bmpf-damaged");
  using testsupport::Bytes;
  // Builds an 8 x 4 bitmap of 8 bits a pixel whose pixel data is the given RLE8 stream: a pair n,
  // v is a run of n pixels of index v, 0, 0 ends a row and 0, 1 ends the bitmap.
  const auto rle8 = [](Bytes stream) { return testsupport::BmpBuilder(8, 4, 8).Compression(1).Pixels(std::move(stream)).Build(); };
  // 32 bytes are 4 rows of 8, with no padding as 8 is a multiple of 4. Byte 9 is therefore the
  // second pixel of row 1, and its index 7 is past the stored colours 0 to 3.
  Bytes rows(32, 1);
  rows[9] = 7;  // row 1 indexes past the 4 colours stored
  // Rows are counted from 0 in stored order. "cut" holds rows 0 and 1 and stops, so the data ends
  // at row 2. "wide" has a run of 12 in row 1, 4 more than the 8 pixels of a row. "sound" has four
  // full rows and the end mark, so any warning for it is wrong.
  const struct {
    const char* name;
    Bytes file;
    std::string problem;  // "" for sound data
  } cases[] = {
      {"cut", rle8({8, 1, 0, 0, 8, 2, 0, 0}), "the RLE data ends at row 2 of 4"},
      {"wide", rle8({8, 1, 0, 0, 12, 2, 0, 0, 8, 3, 0, 0, 8, 4, 0, 1}), "the RLE data runs past the right edge of row 1 of 4"},
      {"index", testsupport::BmpBuilder(8, 4, 8).ClrUsed(4).Pixels(rows).Build(),
       "row 1 of 4 uses palette indices past the 4 colours stored"},
      {"sound", rle8({8, 1, 0, 0, 8, 2, 0, 0, 8, 3, 0, 0, 8, 4, 0, 1}), ""},
  };
  bmpf_context* ctx = bmpf_context_new(nullptr);
  // Prints exactly two lines per file: the warnings of an ordinary load joined together, empty if
  // there were none, then "read" or the error of a strict load. The 'always' filter keeps Python
  // from dropping a repeated warning. FILES is put in front once the files exist.
  std::string python = "import warnings, bmpf\nwarnings.simplefilter('always')\n"
                       "for f in FILES:\n"
                       "    with warnings.catch_warnings(record=True) as seen:\n"
                       "        bmpf.load(f)\n"
                       "    print(''.join(str(w.message) for w in seen if w.category is bmpf.DataWarning))\n"
                       "    try:\n        bmpf.load(f, strict=True)\n        print('read')\n"
                       "    except bmpf.Error as e:\n        print(e.code, e)\n";
  std::vector<std::string> files;
  for (const auto& c : cases) {
    const std::string file = dir / (std::string(c.name) + ".bmp");
    testsupport::WriteFileBytes(file, c.file);
    files.push_back(file);
  }
  python = "FILES = " + json(files).dump() + "\n" + python;
  // Built from what the C API says in the loop below, so the Python output is compared with the
  // library's real texts and not with a second copy of them.
  std::vector<std::string> expectedPython;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& c = cases[i];
    const std::string& file = files[i];
    const bool damaged = !c.problem.empty();
    // Damage alone does not fail an ordinary conversion: exit status 0 is expected for all four
    // files, and the difference shows in the warning.
    const hosttest::RunResult command = hosttest::RunBmpf({"convert", file, dir / "out.png"});
    EXPECT_EQ(command.status, 0) << c.name;
    // 8 * 4 pixels of 4 bytes are 128 bytes, in rows of 32. The strict load below uses the same
    // buffer.
    std::vector<std::uint8_t> rgba(8 * 4 * 4);
    EXPECT_EQ(bmpf_load_rgba(ctx, file.c_str(), 1, rgba.data(), 32, rgba.size()), BMPF_OK) << c.name;
    // Kept as a string because the strict load below uses the same context, while this text is
    // still needed for the Python lines.
    const std::string warning = bmpf_last_warning(ctx);
    // Compared as a whole: the warning is one line with nothing around it, and a sound file leaves
    // standard error empty.
    EXPECT_EQ(command.err, damaged ? "bmpf: " + warning + "\n" : "") << c.name;
    // rfind from position 0 tests for a prefix. For sound data the prefix is the file name and ":
    // ", which an empty warning does not start with, so the result is false and equals `damaged`.
    EXPECT_EQ(warning.rfind(file + ": " + c.problem, 0) == 0, damaged) << c.name << ": " << warning;
    bmpf_read_report report{};
    // The report belongs to the last load, so it must be read before the strict load below.
    ASSERT_EQ(bmpf_last_report(ctx, &report, sizeof report), BMPF_OK);
    EXPECT_EQ(report.truncated != 0 || report.faults != 0, damaged) << c.name;

    const hosttest::RunResult strict = hosttest::RunBmpf({"convert", "--strict", file, dir / "strict.png"});
    EXPECT_EQ(strict.status, damaged ? 1 : 0) << c.name;
    bmpf_set_strict(ctx, 1);
    const bmpf_status s = bmpf_load_rgba(ctx, file.c_str(), 1, rgba.data(), 32, rgba.size());
    // Switched off straight after the one strict load; the context is shared, and the next file's
    // ordinary load would otherwise be refused.
    bmpf_set_strict(ctx, 0);
    EXPECT_EQ(s, damaged ? BMPF_ERR_READ : BMPF_OK) << c.name;
    if (damaged) {
      // The file and the problem are worded alike in both messages; after them the command names
      // its option and the library speaks of strict reading, so just the prefixes are compared.
      EXPECT_EQ(strict.err.rfind("bmpf: " + file + ": " + c.problem + ": --strict refuses ", 0), 0u) << strict.err;
      const std::string error = bmpf_last_error(ctx);
      EXPECT_EQ(error.rfind(file + ": " + c.problem + ": strict reading refuses ", 0), 0u) << error;
      expectedPython.push_back(warning);
      // The script prints the code, a space and the message, so the line is the library's own
      // error text behind the number.
      expectedPython.push_back("-7 " + error);
    } else {
      // A sound file also gives two lines, an empty one for no warning and "read"; leaving out the
      // empty one would shift the lines after it.
      expectedPython.push_back("");
      expectedPython.push_back("read");
    }
  }
  bmpf_context_free(ctx);
#if BMPF_PYTHON_LEG
  const std::string script = dir / "damaged.py";
  testsupport::WriteFileBytes(script, std::vector<std::uint8_t>(python.begin(), python.end()));
  const testsupport::ChildResult run = RunPython({script});
  ASSERT_EQ(run.status, 0) << run.err;
  std::string want;
  for (const std::string& line : expectedPython) want += line + "\n";
  // The whole output is compared, eight lines for the four files, so an extra or missing line
  // fails as well as a different text.
  EXPECT_EQ(run.out, want);
#endif
}

#if !defined(_WIN32)
// A file that is there but may not be read is said to be so by every front end, never only
// "cannot open the file". Run as another user when the tests run as root (who reads anything).
TEST(FrontEnds, AnUnreadableFileSaysPermissionDenied) {
  // Stays empty for an ordinary user, for whom removing the file's permissions is enough.
  std::vector<std::string> as;  // the words that start a program as a user who cannot read it
  if (geteuid() == 0) {
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "root, and no setpriv to drop the privilege";
    as = {"--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  testsupport::TempDir dir("bmpf-unreadable");
  // The programs may run as another user, who has to be able to enter this folder and would have
  // to write out.png in it.
  fs::permissions(dir.Path(), fs::perms::all);
  const std::string file = dir / "locked.bmp";
  fs::copy_file(std::string(BMPF_SOURCE_DIR) + "/samples/pal8.bmp", file);
  // Locked only after the copy is made. Since this takes the owner's right to read as well, the
  // test also works when it is not run as root.
  fs::permissions(file, fs::perms::none);
  // Runs the program directly, or as the command of setpriv: its options come first, then the
  // program, then the program's arguments.
  const auto run = [&](const std::string& program, std::vector<std::string> args) {
    if (as.empty()) return testsupport::Child(program, args).Wait();
    std::vector<std::string> words = as;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    return testsupport::Child("/usr/bin/setpriv", words).Wait();
  };
  const std::string bmpf = std::string(BMPF_BIN_DIR) + "/bmpf";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"info", file}, {"convert", file, dir / "out.png"}, {"pages", file}}) {
    // The locked file is the input of all three commands, and the message must be the same
    // complete line for each, with exit status 1.
    const testsupport::ChildResult r = run(bmpf, args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "bmpf: " + file + ": permission denied\n") << args[0];
  }
#if BMPF_PYTHON_LEG
  const std::string script = dir / "read.py";
  // Catches AccessError alone: a plain bmpf.Error or any other exception would end the script with
  // a traceback, and the output compared below would be short.
  const std::string code = "import sys, bmpf\nfor call in (bmpf.describe, bmpf.load):\n    try:\n        call(sys.argv[1])\n"
                           "    except bmpf.AccessError as e:\n        print(e.code, e)\n";
  testsupport::WriteFileBytes(script, std::vector<std::uint8_t>(code.begin(), code.end()));
  // The script was written by the user who runs the tests, so the other user needs the read right
  // for others to start it.
  fs::permissions(script, fs::perms::owner_all | fs::perms::others_read);
  // Set in this process so that they reach Python through setpriv too, which passes the
  // environment on unless told to reset it.
  setenv("PYTHONPATH", (std::string(BMPF_SOURCE_DIR) + "/python").c_str(), 1);
  setenv("BMPF_LIBRARY", (std::string(BMPF_BIN_DIR) + "/libbmpf.so.2").c_str(), 1);
  const testsupport::ChildResult r = run("/usr/bin/python3", {script, file});
  unsetenv("PYTHONPATH");
  unsetenv("BMPF_LIBRARY");
  // The code appears twice, first printed by the script from e.code and then inside the message
  // itself.
  const std::string line = "-10 " + file + ": cannot open the file: permission denied (ERR_OPEN -10)\n";
  // The line is expected twice, once for describe and once for load. Standard error is shown on
  // failure, as that is where a Python traceback goes.
  EXPECT_EQ(r.out, line + line) << r.err;
#endif
}
#endif

}  // namespace
