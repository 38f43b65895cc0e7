// The three front ends over one library: bmpf (the command), libbmpf (the C API) and the Python
// module describe every corpus file and every sample alike, PNG files included: the same pages,
// the same values, the same refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bmpf.h"
#include "interface/Codes.h"
#include "support/FileBytes.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

// The Python leg loads this build's libbmpf into the system's python, which cannot load a library
// built with a sanitizer; the Release tree runs it, the sanitizer trees compare the other two.
#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define BMPF_PYTHON_LEG 1
#else
#define BMPF_PYTHON_LEG 0
#endif

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Every file of the corpus the filter is meant to read or refuse, and every sample.
std::vector<std::string> DescribedFiles(const std::string& extra) {
  std::vector<std::string> files;
  auto add = [&](const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().generic_string();
      const std::string ext = e.path().extension().string();
      if (name.find("/expected/") != std::string::npos || name.find("/peers/") != std::string::npos ||
          name.find("/ref/") != std::string::npos)
        continue;
      if (ext == ".bmp" || ext == ".ico" || ext == ".cur" || ext == ".png" || ext == ".dib") files.push_back(name);
    }
  };
  if (hosttest::CorpusMissing().empty()) add(hosttest::CorpusPath(""));
  add(fs::path(BMPF_SOURCE_DIR) / "samples");
  std::sort(files.begin(), files.end());
  files.push_back(extra);
  return files;
}

// One page as the C API's bmpf_info holds it, or a failure's status, keyed by file and page.
using Described = std::map<std::string, json>;

std::string Key(const std::string& file, long long page) { return file + " #" + std::to_string(page); }

// bmpf info --json: its keys in the C API's terms (a bitmap's page and pages, null in the JSON,
// are 1 there; a hot spot the JSON leaves out is 0,0; the format name is spelled in lower case
// with '-'), and a failure's code (the filter's DESCRIBED_ONLY is the C API's BMPF_ERR_DESCRIBED_ONLY).
Described FromCommand(const std::vector<std::string>& files) {
  std::vector<std::string> args = {"info", "--json"};
  args.insert(args.end(), files.begin(), files.end());
  const hosttest::RunResult r = hosttest::RunBmpf(args);
  Described out;
  const json array = json::parse(r.out);
  for (std::size_t i = 0; i < array.size(); ++i) {
    const json& o = array[i];
    const std::string file = o["file"];
    if (o.contains("error")) {
      const int code = o["code"];
      out[Key(file, 1)] = json{{"status", code == DESCRIBED_ONLY ? BMPF_ERR_DESCRIBED_ONLY : code}};
      continue;
    }
    std::string format = o["format"];
    for (char& c : format) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const long long page = o["page"].is_null() ? 1 : o["page"].get<long long>();
    out[Key(file, page)] = json{{"width", o["width"]}, {"height", o["height"]}, {"bits_per_pixel", o["bits_per_pixel"]},
                                {"page", page}, {"pages", o["pages"].is_null() ? 1 : o["pages"].get<long long>()},
                                {"hotspot_x", o.value("hotspot_x", 0)}, {"hotspot_y", o.value("hotspot_y", 0)},
                                {"x_dpi", o["x_dpi"]}, {"y_dpi", o["y_dpi"]}, {"format", format},
                                {"compression", o["compression"]}, {"orientation", o["orientation"]}};
  }
  return out;
}

json InfoJson(const bmpf_info& i) {
  return json{{"width", i.width},       {"height", i.height},     {"bits_per_pixel", i.bits_per_pixel},
              {"page", i.page},         {"pages", i.pages},       {"hotspot_x", i.hotspot_x},
              {"hotspot_y", i.hotspot_y}, {"x_dpi", i.x_dpi},     {"y_dpi", i.y_dpi},
              {"format", i.format},     {"compression", i.compression}, {"orientation", i.orientation}};
}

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
    const int pages = info.pages;
    out[Key(file, 1)] = InfoJson(info);
    for (int p = 2; p <= pages; ++p) {
      s = bmpf_describe(ctx, file.c_str(), p, &info);
      out[Key(file, p)] = s == BMPF_OK ? InfoJson(info) : json{{"status", s}};
    }
  }
  bmpf_context_free(ctx);
  return out;
}

#if BMPF_PYTHON_LEG
// A script of the module from the source tree over the library of this build, through the
// system's python.
testsupport::ChildResult RunPython(const std::vector<std::string>& args) {
  setenv("PYTHONPATH", (std::string(BMPF_SOURCE_DIR) + "/python").c_str(), 1);
  setenv("BMPF_LIBRARY", (std::string(BMPF_BIN_DIR) + "/libbmpf.so.1").c_str(), 1);
  testsupport::Child child("/usr/bin/python3", args);
  testsupport::ChildResult r = child.Wait();
  unsetenv("PYTHONPATH");
  unsetenv("BMPF_LIBRARY");
  return r;
}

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
  const std::string list = dir + "/files.txt", script = dir + "/describe.py";
  std::string text;
  for (const std::string& f : files) text += f + "\n";
  testsupport::WriteFileBytes(list, std::vector<std::uint8_t>(text.begin(), text.end()));
  const std::string code = kPythonDescribe;
  testsupport::WriteFileBytes(script, std::vector<std::uint8_t>(code.begin(), code.end()));
  setenv("PYTHONPATH", (std::string(BMPF_SOURCE_DIR) + "/python").c_str(), 1);
  setenv("BMPF_LIBRARY", (std::string(BMPF_BIN_DIR) + "/libbmpf.so.1").c_str(), 1);
  testsupport::Child child("/usr/bin/python3", {script, list});
  const testsupport::ChildResult r = child.Wait();
  unsetenv("PYTHONPATH");
  unsetenv("BMPF_LIBRARY");
  if (r.status != 0) {
    ADD_FAILURE() << "python: " << r.err;
    return std::nullopt;
  }
  const json object = json::parse(r.out);
  Described out;
  for (auto it = object.begin(); it != object.end(); ++it) out[it.key()] = it.value();
  return out;
}
#endif

void ExpectSame(const Described& a, const char* aName, const Described& b, const char* bName) {
  for (const auto& [key, value] : a) {
    const auto it = b.find(key);
    if (it == b.end()) {
      ADD_FAILURE() << key << ": " << aName << " " << value.dump() << ", nothing from " << bName;
      continue;
    }
    EXPECT_EQ(value, it->second) << key << ": " << aName << " vs " << bName;
  }
  for (const auto& [key, value] : b)
    if (!a.count(key)) ADD_FAILURE() << key << ": " << bName << " " << value.dump() << ", nothing from " << aName;
}

TEST(FrontEnds, DescribeEveryFileAlike) {
  testsupport::TempDir dir("bmpf-front-ends");
  const std::string png = dir / "made.png";
  ASSERT_EQ(hosttest::RunBmpf({"convert", std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico", png}).status, 0);
  const std::vector<std::string> files = DescribedFiles(png);
  ASSERT_GT(files.size(), 10u);

  const Described command = FromCommand(files);
  const Described capi = FromCApi(files);
  ASSERT_GE(command.size(), files.size());
  EXPECT_EQ(command.at(Key(png, 1))["compression"], "png");
  ExpectSame(command, "bmpf info --json", capi, "bmpf_describe");
#if BMPF_PYTHON_LEG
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
  ASSERT_EQ(hosttest::RunBmpf({"convert", multi, a, "--page", "1"}).status, 0);
  ASSERT_EQ(hosttest::RunBmpf({"convert", multi, b, "--page", "3"}).status, 0);

  struct Case {
    const char* name;
    std::vector<std::string> command;  // with OUT for the output
    std::function<bmpf_status(bmpf_context*, const std::string& out)> capi;
    std::string python;  // with OUT
  };
  bmpf_context* ctx = bmpf_context_new(nullptr);
  const auto pixels = [&](const std::string& png, std::vector<std::uint8_t>* rgba) {
    std::int32_t w = 0, h = 0;
    EXPECT_EQ(bmpf_load_rgba_sized(ctx, png.c_str(), 1, nullptr, 0, 0, &w, &h), BMPF_ERR_BUFFER);
    rgba->resize(static_cast<std::size_t>(w) * h * 4);
    EXPECT_EQ(bmpf_load_rgba_sized(ctx, png.c_str(), 1, rgba->data(), static_cast<std::size_t>(w) * 4, rgba->size(),
                                   &w, &h),
              BMPF_OK);
    return bmpf_picture{rgba->data(), w, h, static_cast<std::size_t>(w) * 4};
  };
  std::vector<std::uint8_t> pa, pb;
  const bmpf_picture pictures[] = {pixels(a, &pa), pixels(b, &pb)};
  bmpf_save_options hot;
  bmpf_save_options_init(&hot);
  hot.hotspot_x = 20, hot.hotspot_y = 10;
  const std::int32_t sizes[] = {16, 24, 32};
  const std::vector<Case> cases = {
      {"icon to icon, every page",
       {"convert", multi, "OUT.ico"},
       [&](bmpf_context* c, const std::string& out) {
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
         return bmpf_make_icon(c, (out + ".ico").c_str(), "ico", 0, pictures, 2, nullptr, 0, nullptr);
       },
       "bmpf.make_icon(OUT + '.ico', [bmpf.load(A), bmpf.load(B)])"},
      {"cursor of three sizes",
       {"convert", b, "OUT.cur", "--sizes", "16,24,32", "--hotspot", "20,10"},
       [&](bmpf_context* c, const std::string& out) {
         return bmpf_make_icon(c, (out + ".cur").c_str(), "cur", 0, &pictures[1], 1, sizes, 3, &hot);
       },
       "bmpf.make_icon(OUT + '.cur', bmpf.load(B), sizes=[16, 24, 32], hotspot=(20, 10))"},
  };
  const auto named = [](std::vector<std::string> args, const std::string& out) {
    for (std::string& arg : args)
      if (arg.rfind("OUT", 0) == 0) arg = out + arg.substr(3);
    return args;
  };
  const auto extension = [](const std::vector<std::string>& args) {
    for (const std::string& arg : args)
      if (arg.rfind("OUT", 0) == 0) return arg.substr(3);
    return std::string();
  };
  std::string python = "import bmpf\nMULTI, ARROW, PAL8, A, B = " + json(multi).dump() + ", " + json(arrow).dump() +
                       ", " + json(pal8).dump() + ", " + json(a).dump() + ", " + json(b).dump() + "\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string base = dir / ("case" + std::to_string(i));
    const hosttest::RunResult r = hosttest::RunBmpf(named(c.command, base + "-command"));
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    ASSERT_EQ(c.capi(ctx, base + "-capi"), BMPF_OK) << c.name << ": " << bmpf_last_error(ctx);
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
    const std::vector<std::uint8_t> command = testsupport::ReadFileBytes(base + "-command" + ext);
    ASSERT_FALSE(command.empty()) << cases[i].name;
    EXPECT_EQ(testsupport::ReadFileBytes(base + "-capi" + ext), command) << cases[i].name << ": libbmpf";
#if BMPF_PYTHON_LEG
    EXPECT_EQ(testsupport::ReadFileBytes(base + "-python" + ext), command) << cases[i].name << ": Python";
#endif
  }

  // The page lists, of the samples and of what was written.
  std::vector<std::string> listed = {multi, arrow};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string ext = extension(cases[i].command);
    if (ext == ".ico" || ext == ".cur") listed.push_back(dir / ("case" + std::to_string(i) + "-command" + ext));
  }
  std::string pyPages = "import json, sys, bmpf\nprint(json.dumps([[{'page': p.page, 'width': p.width, 'height': "
                        "p.height, 'bits_per_pixel': p.bits_per_pixel, 'kind': p.kind, 'bytes': p.bytes, **({"
                        "'hotspot_x': p.hotspot[0], 'hotspot_y': p.hotspot[1]} if p.hotspot else {})} for p in "
                        "bmpf.pages(f)] for f in sys.argv[1:]]))\n";
  json fromCApi = json::array();
  for (const std::string& file : listed) {
    const hosttest::RunResult r = hosttest::RunBmpf({"pages", "--json", file});
    ASSERT_EQ(r.status, 0) << file << ": " << r.err;
    std::size_t count = 0;
    std::vector<bmpf_page_entry> entries(16);
    ASSERT_EQ(bmpf_pages(ctx, file.c_str(), entries.data(), entries.size(), sizeof(bmpf_page_entry), &count), BMPF_OK)
        << bmpf_last_error(ctx);
    json list = json::array();
    for (std::size_t k = 0; k < count; ++k) {
      const bmpf_page_entry& e = entries[k];
      json o = {{"page", e.page},   {"width", e.width}, {"height", e.height}, {"bits_per_pixel", e.bits_per_pixel},
                {"kind", e.kind}, {"bytes", e.bytes}};
      if (e.has_hotspot) o["hotspot_x"] = e.hotspot_x, o["hotspot_y"] = e.hotspot_y;
      list.push_back(o);
    }
    EXPECT_EQ(json::parse(r.out), list) << file;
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
  const std::string out = dir / "out";

  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> command;  // each with its exit status
    std::vector<int> exits;
    std::string words;  // in every refusal of the command
    int status;         // libbmpf's and Python's; 0: neither can ask it
    std::function<bmpf_status(bmpf_context*, const std::uint8_t*)> capi;
    std::string python;
  };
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
         return bmpf_save_rgba(c, (out + ".bmp").c_str(), "bmp", 5, px, 16, 16, 64, nullptr);
       },
       "bmpf.save(OUT + '.bmp', PX, format='bmp', bits=5, width=16, height=16)"},
      {"dither 2",
       {{"convert", bmp, out + ".bmp", "--bits", "8", "--dither", "2"}, {"pages", "add", icon, small, "--dither", "2"}},
       {2, 2}, "--dither needs a number from 0 to 1", BMPF_ERR_ARGUMENT,
       [&](bmpf_context* c, const std::uint8_t* px) {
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
      {"page out of range, converting",
       {{"convert", multi, out + ".png", "--page", "9"}},
       {2}, "page 9 asked, the file has 3 pages", BMPF_ERR_BAD_PAGE,
       [&](bmpf_context* c, const std::uint8_t*) {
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
         const bmpf_picture two[] = {{px, 16, 16, 64}, {px, 16, 16, 64}};
         const std::int32_t sizes[] = {16, 32};
         return bmpf_make_icon(c, (out + ".ico").c_str(), "ico", 0, two, 2, sizes, 2, nullptr);
       },
       "bmpf.make_icon(OUT + '.ico', [bmpf.load(SMALL)] * 2, sizes=[16, 32])"},
  };

  bmpf_context* ctx = bmpf_context_new(nullptr);
  const std::vector<std::uint8_t> pixels(16 * 16 * 4, 0x80);
  std::string python = "import json, bmpf\nOUT = " + json(out).dump() + "\nMULTI = " + json(multi).dump() + "\nSMALL = " + json(small).dump() +
                       "\nPX = bytes([0x80]) * 1024\ncodes = []\n";
  for (const Case& c : cases) {
    for (std::size_t i = 0; i < c.command.size(); ++i) {
      const hosttest::RunResult r = hosttest::RunBmpf(c.command[i]);
      EXPECT_EQ(r.status, c.exits[i]) << c.name << " #" << i << ": " << r.err;
      EXPECT_NE(r.err.find(c.words), std::string::npos) << c.name << " #" << i << ": " << r.err;
    }
    if (c.status != 0) {
      EXPECT_EQ(c.capi(ctx, pixels.data()), c.status) << c.name << ": " << bmpf_last_error(ctx);
      python += "try:\n    " + c.python + "\n    codes.append(0)\nexcept bmpf.Error as e:\n    codes.append(e.code)\n";
    }
    for (const char* ext : {".bmp", ".ico", ".cur", ".png"}) EXPECT_FALSE(fs::exists(out + ext)) << c.name << ext;
  }
  bmpf_context_free(ctx);
  EXPECT_EQ(testsupport::ReadFileBytes(icon), iconBefore) << "the icon the bad edits named";
#if BMPF_PYTHON_LEG
  python += "print(json.dumps(codes))\n";
  const std::string script = dir / "bad.py";
  testsupport::WriteFileBytes(script, std::vector<std::uint8_t>(python.begin(), python.end()));
  setenv("PYTHONPATH", (std::string(BMPF_SOURCE_DIR) + "/python").c_str(), 1);
  setenv("BMPF_LIBRARY", (std::string(BMPF_BIN_DIR) + "/libbmpf.so.1").c_str(), 1);
  testsupport::Child child("/usr/bin/python3", {script});
  const testsupport::ChildResult r = child.Wait();
  unsetenv("PYTHONPATH");
  unsetenv("BMPF_LIBRARY");
  ASSERT_EQ(r.status, 0) << r.err;
  const json codes = json::parse(r.out);
  std::size_t k = 0;
  for (const Case& c : cases) {
    if (c.status != 0) {
      EXPECT_EQ(codes.at(k++), c.status) << c.name << " through Python";
    }
  }
#endif
}

}  // namespace
