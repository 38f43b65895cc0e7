// The three front ends over one library: bmpf (the command), libbmpf (the C API) and the Python
// module describe every corpus file and every sample alike, PNG files included: the same pages,
// the same values, the same refusals.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bmpf.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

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
// with '-'), and a failure's code (the filter's DESCRIBED_ONLY is the C API's BMPF_ERR_UNSUPPORTED).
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
      out[Key(file, 1)] = json{{"status", code == 0 ? BMPF_ERR_UNSUPPORTED : code}};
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

#if !defined(_WIN32)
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
#if !defined(_WIN32)
  if (const std::optional<Described> python = FromPython(files, dir.Path().string()))
    ExpectSame(capi, "bmpf_describe", *python, "bmpf.describe");
#endif
}

}  // namespace
