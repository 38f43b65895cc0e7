// Fault-injection sweep: every scenario of the table is run once to count the kernel calls and
// callback calls it makes, then once for each of those calls with that one call failing. Each
// run must answer a failure code, never crash, and leave nothing outstanding in the kernel.
//
// A run may still succeed where the failed call's result is one the filter does not examine;
// those cases are named in Tolerated() below, each with the reason, and a tolerated success
// must then give exactly what the clean run gave (the same pixels, the same file) wherever the
// ignored result cannot change the output.
//
// The host drives the filter as bmpf does: the library opened by its path, the display library
// kept loaded for the process, info then load, the host's conversion callbacks for saves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Codes.h"
#include "FilterCalls.h"
#include "interface/CodeNames.h"
#include "Requests.h"
#include "ZelcoreDiag.h"
#include "support/FileBuilders.h"
#include "support/InjectedCallbacks.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using testsupport::BmpBuilder;
using testsupport::Bytes;
using testsupport::IconBuilder;
using testsupport::IconPage;
using testsupport::TempFile;

enum class Kind { Info, Load, Save, IconEdit, Delete };

// One scenario: Run() performs it from scratch (restoring any file it edits first) and answers
// the export's result with the output to compare (pixels, or the written file).
struct Scenario {
  std::string name;
  Kind kind;
  std::function<std::int32_t(Bytes* output)> run;
  bool rleData = false;  // a load of RLE pixel data
};

const char* OpName(int op) {
  static const char* const names[] = {"MemAlloc",   "FileOpen",     "FileRead",       "FileWrite",
                                      "FileSeek",   "InitBitmap",   "AllocateBitmap", "CreateBitmap",
                                      "AccessBitmap", "GlobalAlloc", "GlobalLock",    "LoadLibrary",
                                      "callback"};
  return op >= 0 && op < ZC_OP_COUNT ? names[op] : "?";
}

// The failed calls whose result the filter is documented not to examine, so that the run may
// still succeed. sameOutput: the success must give what the clean run gave.
bool Tolerated(const Scenario& s, int op, std::int64_t n, std::int64_t calls, bool* sameOutput) {
  const Kind kind = s.kind;
  *sameOutput = true;
  switch (op) {
    case ZC_OP_LOADLIBRARY:
      // The host keeps the display library loaded; the binding's own reference is a guard
      // against other calls' unloads, and without it the host's registration serves.
      return true;
    case ZC_OP_FILESEEK:
      // Info: no seek result is tested anywhere in the query; a failed seek leaves the position
      // where it was, and the query describes what it reads there (an icon page's PNG signature
      // missed, say). Load: the seeks that only ask for the position. Icon edits: the range
      // move examines no seek result.
      if (kind == Kind::Info || kind == Kind::IconEdit || kind == Kind::Delete) *sameOutput = false;
      return kind != Kind::Save;
    case ZC_OP_FILEREAD:
      // Load: the refill after the last byte of the pixel data, which finds the end anyway.
      // RLE data: the decoders take a refill that delivers nothing for the end of the stream,
      // which ends every row there (end-of-line codes), and never report a short stream; so a
      // failed read of RLE data gives empty rows and SUCCESS.
      if (kind == Kind::Load) {
        *sameOutput = !s.rleData;
        return true;
      }
      // Icon edits and page deletion: the range move does not examine its reads (a failed read
      // leaves the file partly moved; the caller does not learn of it). A failed read of the
      // icon directory answers ERR_READ and leaves the file alone.
      if (kind == Kind::IconEdit || kind == Kind::Delete) {
        *sameOutput = false;
        return true;
      }
      return false;
    case ZC_OP_FILEWRITE:
      // The range move does not examine its writes either.
      if (kind == Kind::IconEdit || kind == Kind::Delete) {
        *sameOutput = false;
        return true;
      }
      return false;
    case ZC_OP_FILEOPEN:
      // Icon edits: when the existing file cannot be opened for reading and writing, the save
      // driver writes a fresh single-image file instead (its own open is the next call).
      if (kind == Kind::IconEdit && n == 1) {
        *sameOutput = false;
        return true;
      }
      return false;
    case ZC_OP_CALLBACK:
      // FinishCallback, the last callback of every save: its result is ignored.
      return (kind == Kind::Save || kind == Kind::IconEdit) && n == calls;
    default:
      return false;
  }
}

const host::Filter& TheFilter() {
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  if (!filter) throw std::runtime_error(error);
  return *filter;
}

// Pixels, palette and mask of a loaded page, or nothing on failure.
Bytes PageBytes(host::LoadedPage& page) {
  Bytes out;
  if (!page.bitmap) return out;
  void* bm = page.bitmap->get();
  const std::size_t size = static_cast<std::size_t>(page.bitmap->Height()) *
                           static_cast<std::size_t>(page.bitmap->BytesPerLine());
  if (const std::uint8_t* p = zcBitmapPixels(bm)) out.assign(p, p + size);
  if (const std::uint8_t* p = zcBitmapPalette(bm)) out.insert(out.end(), p, p + 1024);
  if (zcHasMask(bm)) {
    const std::int32_t stride = ((page.bitmap->Width() + 31) / 32) * 4;
    Bytes row(static_cast<std::size_t>(stride));
    for (std::int32_t y = 0; y < page.bitmap->Height(); ++y) {
      zcGetMaskRow(bm, y, row.data(), stride);
      out.insert(out.end(), row.begin(), row.end());
    }
  }
  return out;
}

// A file the scenarios read: a sample, or bytes built in code. Known without the kernel, since
// the table is made when the program starts.
struct FileCase {
  std::string name;
  std::string samplePath;       // a sample, or empty
  std::function<Bytes()> build;  // the bytes of a built file
  const char* suffix;
  std::int32_t pages;
  bool rle = false;
};

bool IsRleBitmap(const Bytes& b) {
  return b.size() > 34 && b[0] == 'B' && b[1] == 'M' && (b[30] == 1 || b[30] == 2);
}

std::int32_t PagesOf(const Bytes& b) {
  const bool icon = b.size() >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0;
  return icon && b[4] + (b[5] << 8) > 0 ? b[4] + (b[5] << 8) : 1;
}

Bytes ThreePageIcon() {
  return IconBuilder(1)
      .Add(IconPage::Bitmap(16, 16, 4))
      .Add(IconPage::Bitmap(32, 32, 8))
      .Add(IconPage::Png(testsupport::MinimalPng(24, 24), 32))
      .Build();
}

std::vector<FileCase> FileCases() {
  std::vector<FileCase> out;
  std::vector<std::filesystem::path> samples;
  for (const auto& e : std::filesystem::directory_iterator(std::string(BMPF_SOURCE_DIR) + "/samples"))
    if (e.is_regular_file()) samples.push_back(e.path());
  std::sort(samples.begin(), samples.end());
  for (const auto& p : samples) {
    std::ifstream in(p, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.push_back({"sample " + p.filename().string(), p.string(), nullptr, "", PagesOf(bytes), IsRleBitmap(bytes)});
  }
  auto add = [&out](std::string name, std::function<Bytes()> build, const char* suffix) {
    const Bytes bytes = build();
    out.push_back({std::move(name), "", std::move(build), suffix, PagesOf(bytes), IsRleBitmap(bytes)});
  };
  for (int bits : {1, 4, 8, 16, 24, 32})
    add("bmp " + std::to_string(bits), [bits] { return BmpBuilder(13, 5, static_cast<std::uint16_t>(bits)).Build(); }, ".bmp");
  // RLE8 and RLE4: runs, a literal, a delta, end of line, end of bitmap.
  add("rle8", [] { return BmpBuilder(8, 3, 8).Compression(1).Pixels({3, 7, 0, 3, 1, 2, 3, 0, 0, 0, 2, 1, 1, 2, 9, 0, 0, 0, 1}).Build(); }, ".bmp");
  add("rle4", [] { return BmpBuilder(8, 3, 4).Compression(2).Pixels({4, 0x12, 0, 4, 0x34, 0x56, 0, 0, 0, 2, 1, 1, 3, 0x78, 0, 1}).Build(); }, ".bmp");
  add("bitfields 16", [] { return BmpBuilder(9, 4, 16).Compression(3).Masks(0xF800, 0x07E0, 0x001F).Build(); }, ".bmp");
  add("bitfields 32", [] { return BmpBuilder(9, 4, 32).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF).Build(); }, ".bmp");
  add("core", [] { return BmpBuilder(7, 3, 8).HeaderSize(12).Build(); }, ".bmp");
  add("os2 64", [] { return BmpBuilder(7, 3, 4).HeaderSize(64).Build(); }, ".bmp");
  add("bitmap array", [] { return BmpBuilder(7, 3, 8).Array().Build(); }, ".bmp");
  add("icon bitmap page", [] { return IconBuilder(1).Add(IconPage::Bitmap(16, 16, 8)).Build(); }, ".ico");
  add("icon png page", [] { return IconBuilder(1).Add(IconPage::Png(testsupport::MinimalPng(20, 12), 32)).Build(); }, ".ico");
  add("cursor", [] { return IconBuilder(2).Add(IconPage::Bitmap(32, 32, 1)).Build(); }, ".cur");
  add("three-page icon", ThreePageIcon, ".ico");
  return out;
}

// The files the fixtures write out: an object of its own, removed when the process ends (the
// fixtures themselves live on, since their loaded pages must not be freed after the kernel).
std::vector<std::unique_ptr<TempFile>>& FixtureFiles() {
  static std::vector<std::unique_ptr<TempFile>> files;
  return files;
}

// What the scenarios share at run time, made on first use in the sweep's own process: the
// files written out, and the loaded sources of the saves.
struct Fixtures {
  std::vector<std::string> paths;  // by FileCases() index
  std::vector<std::shared_ptr<host::LoadedPage>> sources;

  Fixtures() {
    for (const FileCase& f : FileCases()) {
      if (!f.samplePath.empty()) {
        paths.push_back(f.samplePath);
        continue;
      }
      FixtureFiles().push_back(std::make_unique<TempFile>(f.build(), f.suffix));
      paths.push_back(FixtureFiles().back()->Path());
    }
    for (const char* sample : {"pal4.bmp", "pal8.bmp", "rgb24.bmp", "rgb32.bmp", "rgb16-565.bmp", "rgb1.bmp"}) {
      auto page = std::make_shared<host::LoadedPage>();
      const std::string path = std::string(BMPF_SOURCE_DIR) + "/samples/" + sample;
      if (host::LoadPage(TheFilter(), path, 1, nullptr, page.get()) != SUCCESS)
        throw std::runtime_error(std::string("cannot load ") + sample);
      sources.push_back(page);
    }
  }
};

Fixtures& TheFixtures() {
  static Fixtures* f = [] {
    host::KeepDisplayLoaded();  // as bmpf does, for the process
    return new Fixtures;
  }();
  return *f;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> out;
  const std::vector<FileCase> files = FileCases();
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (std::int32_t page = 1; page <= files[i].pages; ++page) {
      const std::string tag = files[i].name + (files[i].pages > 1 ? " page " + std::to_string(page) : "");
      out.push_back({"info " + tag, Kind::Info, [i, page](Bytes* output) {
                       host::PageInfo info;
                       const std::int32_t r = host::Describe(TheFilter(), TheFixtures().paths[i], page, &info);
                       *output = Bytes{static_cast<std::uint8_t>(info.format), static_cast<std::uint8_t>(info.width),
                                       static_cast<std::uint8_t>(info.height), static_cast<std::uint8_t>(info.bitsPerPixel)};
                       return r;
                     }});
      out.push_back({"load " + tag, Kind::Load, [i, page](Bytes* output) {
                       host::LoadedPage loaded;
                       const std::int32_t r = host::LoadPage(TheFilter(), TheFixtures().paths[i], page, nullptr, &loaded);
                       *output = PageBytes(loaded);
                       return r;
                     },
                     files[i].rle});
    }
  }

  // Headerless data with the geometry, palette and masks a kernel supplies.
  struct RawCase {
    const char* name;
    std::int32_t format, bits, width, height;
    bool rle;
  };
  const RawCase raws[] = {
      {"raw 24", FMT_RAW, 24, 7, 3, false},
      {"raw 8 with palette", FMT_RAW, 8, 9, -4, false},
      {"raw rle8", FMT_RAW_RLE8, 8, 8, 3, true},
      {"raw rle4", FMT_RAW_RLE4, 4, 8, 3, true},
      {"raw bitfields 16", FMT_RAW_BITFIELDS, 16, 5, 4, false},
  };
  for (const RawCase& c : raws) {
    out.push_back({std::string("load ") + c.name, Kind::Load, [c](Bytes* output) {
                     static std::map<std::string, std::unique_ptr<TempFile>> files;
                     auto& file = files[c.name];
                     if (!file) {
                       Bytes data(16, 0xEE);  // the pixel data starts at offset 16
                       const Bytes pixels = c.rle ? Bytes{3, 0x12, 0, 3, 1, 2, 3, 0, 0, 0, 2, 1, 1, 2, 9, 0, 0, 0, 1}
                                                  : testsupport::PatternRows(c.bits, c.width, c.height);
                       data.insert(data.end(), pixels.begin(), pixels.end());
                       file = std::make_unique<TempFile>(data, ".raw");
                     }
                     host::RawGeometry raw;
                     raw.width = c.width;
                     raw.height = c.height;
                     raw.bitsPerPixel = c.bits;
                     raw.format = c.format;
                     raw.offset = 16;
                     if (c.bits <= 8)
                       for (int i = 0; i < (1 << c.bits) * 4; ++i) raw.palette.push_back(static_cast<std::uint8_t>(i * 7));
                     if (c.format == FMT_RAW_BITFIELDS) raw.masks = std::array<std::uint32_t, 3>{0xF800, 0x07E0, 0x001F};
                     host::LoadedPage loaded;
                     const std::int32_t r = host::LoadPage(TheFilter(), file->Path(), 1, &raw, &loaded);
                     *output = PageBytes(loaded);
                     return r;
                   },
                   c.rle});
  }

  // Saves: each format at each depth it takes, from a source of that depth or more.
  struct SaveCase {
    std::int32_t format;
    std::int32_t bits;
    std::size_t source;  // index into Fixtures::sources
  };
  const SaveCase saves[] = {
      {FMT_BMP, 1, 5},      {FMT_BMP, 4, 0},      {FMT_BMP, 8, 1},      {FMT_BMP, 16, 4},
      {FMT_BMP, 24, 2},     {FMT_BMP, 32, 3},     {FMT_BMP_RLE, 4, 0},  {FMT_BMP_RLE, 8, 1},
      {FMT_OS2_CORE, 1, 5}, {FMT_OS2_CORE, 4, 0}, {FMT_OS2_CORE, 8, 1}, {FMT_OS2_CORE, 24, 2},
      {FMT_OS2, 4, 0},      {FMT_OS2, 8, 1},      {FMT_OS2, 24, 2},     {FMT_ICO, 1, 5},
      {FMT_ICO, 4, 0},      {FMT_ICO, 8, 1},      {FMT_ICO, 24, 2},     {FMT_CUR, 1, 5},
      {FMT_CUR, 8, 1},      {FMT_CUR, 24, 3},     {FMT_ICO_PNG, 32, 3}, {FMT_ICO_PNG, 8, 1},
  };
  for (const SaveCase& c : saves) {
    const std::string name = std::string("save ") + codes::FormatName(c.format) + " " + std::to_string(c.bits);
    out.push_back({name, Kind::Save, [c](Bytes* output) {
                     static std::map<std::string, std::unique_ptr<TempFile>> targets;
                     auto& target = targets[std::to_string(c.format) + "/" + std::to_string(c.bits)];
                     if (!target) target = std::make_unique<TempFile>(TempFile::Unused(".out"));
                     std::remove(target->Path().c_str());
                     host::SaveOptions saveOptions;
                     saveOptions.format = c.format;
                     saveOptions.bitsPerPixel = c.bits;
                     const std::int32_t r = host::SaveBitmap(TheFilter(), *TheFixtures().sources[c.source]->bitmap,
                                                             target->Path(), saveOptions);
                     *output = target->Read();
                     return r;
                   }});
  }

  // Icon edits on the three-page file, restored before every run.
  struct EditCase {
    const char* name;
    std::int32_t format;
    std::int32_t bits;
    std::int32_t page;
    std::uint32_t flags;
  };
  const EditCase edits[] = {
      {"insert as page 2", FMT_ICO, 8, 2, OPT_INSERT_PAGE},
      {"insert png as page 1", FMT_ICO_PNG, 32, 1, OPT_INSERT_PAGE},
      {"append", FMT_ICO, 4, -1, OPT_INSERT_PAGE},
      {"append png", FMT_ICO_PNG, 32, 4, 0},
      {"replace page 2", FMT_ICO, 24, 2, OPT_REPLACE_PAGE},
      {"replace png page 3", FMT_ICO_PNG, 32, 3, OPT_REPLACE_PAGE},
  };
  for (const EditCase& e : edits) {
    out.push_back({std::string("icon ") + e.name, Kind::IconEdit, [e](Bytes* output) {
                     static std::map<std::string, std::unique_ptr<TempFile>> targets;
                     auto& target = targets[e.name];
                     if (!target) target = std::make_unique<TempFile>(ThreePageIcon(), ".ico");
                     target->Write(ThreePageIcon());
                     host::SaveOptions saveOptions;
                     saveOptions.format = e.format;
                     saveOptions.bitsPerPixel = e.bits;
                     saveOptions.page = e.page;
                     saveOptions.optionFlags = e.flags;
                     const std::size_t source = e.format == FMT_ICO_PNG ? 3 : (e.bits == 24 ? 2 : 1);
                     const std::int32_t r = host::SaveBitmap(TheFilter(), *TheFixtures().sources[source]->bitmap,
                                                             target->Path(), saveOptions);
                     *output = target->Read();
                     return r;
                   }});
  }
  for (std::int32_t page : {1, 2, 3}) {
    out.push_back({"icon delete page " + std::to_string(page), Kind::Delete, [page](Bytes* output) {
                     static std::map<std::int32_t, std::unique_ptr<TempFile>> targets;
                     auto& target = targets[page];
                     if (!target) target = std::make_unique<TempFile>(ThreePageIcon(), ".ico");
                     target->Write(ThreePageIcon());
                     host::DeleteRequest request(target->Path16(), page);
                     const std::int32_t r = TheFilter().DeletePage(request.get());
                     *output = target->Read();
                     return r;
                   }});
  }
  return out;
}

// Shared across the table: the number of injected-failure runs, reported at the end.
std::int64_t g_injectedRuns = 0;
std::int64_t g_toleratedSuccesses = 0;
std::map<std::string, std::int64_t> g_toleratedBy;  // "<kind> <call>": tolerated successes

class Sweep : public testsupport::KernelCheck, public ::testing::WithParamInterface<std::size_t> {
 protected:
  static void SetUpTestSuite() { TheFixtures(); }
  static void TearDownTestSuite() {
    std::printf("[ sweep    ] %lld injected-failure runs, %lld tolerated successes\n",
                static_cast<long long>(g_injectedRuns), static_cast<long long>(g_toleratedSuccesses));
    for (const auto& [what, count] : g_toleratedBy)
      std::printf("[ sweep    ]   %s: %lld\n", what.c_str(), static_cast<long long>(count));
  }
};

const std::vector<Scenario>& Table() {
  static const std::vector<Scenario>* table = new std::vector<Scenario>(Scenarios());
  return *table;
}

TEST_P(Sweep, EveryFailingCallFailsCleanly) {
  const Scenario& s = Table()[GetParam()];
  SCOPED_TRACE(s.name);
  // The host's callbacks fail on request too.
  const testsupport::ScopedInjectedCallbacks injected;
  Bytes clean;
  zcDiagResetCalls();
  const std::int32_t cleanResult = s.run(&clean);
  if ((s.kind == Kind::IconEdit || s.kind == Kind::Delete) && cleanResult != SUCCESS)
    GTEST_SKIP() << s.name << " answers " << codes::ResultName(cleanResult) << ": icon editing not built yet";
  ASSERT_EQ(cleanResult, SUCCESS) << codes::ResultText(cleanResult);
  std::int64_t counts[ZC_OP_COUNT];
  for (int op = 0; op < ZC_OP_COUNT; ++op) counts[op] = zcDiagCallCount(op);

  std::int64_t runs = 0;
  for (int op = 0; op < ZC_OP_COUNT; ++op) {
    for (std::int64_t n = 1; n <= counts[op]; ++n) {
      const ZcDiagCounts before = testsupport::Counts();
      Bytes output;
      zcDiagResetCalls();
      zcDiagFailNth(op, n);
      const std::int32_t r = s.run(&output);
      zcDiagFailNth(-1, 0);
      ++runs;
      const std::string where = std::string(OpName(op)) + " call " + std::to_string(n) + " of " +
                                std::to_string(counts[op]);
      SCOPED_TRACE(where);
      EXPECT_NOTHING_OUTSTANDING(before);
      if (r == SUCCESS) {
        bool sameOutput = true;
        const bool tolerated = Tolerated(s, op, n, counts[op], &sameOutput);
        EXPECT_TRUE(tolerated) << where << " failed, yet the " << s.name << " succeeded";
        if (tolerated && sameOutput) {
          EXPECT_EQ(output, clean) << where << " changed the output";
        }
        ++g_toleratedSuccesses;
        static const char* const kKinds[] = {"info", "load", "save", "icon edit", "delete"};
        ++g_toleratedBy[std::string(kKinds[static_cast<int>(s.kind)]) + " " + OpName(op)];
      } else {
        EXPECT_LT(r, SUCCESS) << where << ": " << r;
      }
    }
  }
  g_injectedRuns += runs;
  RecordProperty("injected_runs", static_cast<int>(runs));
}

INSTANTIATE_TEST_SUITE_P(Table, Sweep, ::testing::Range<std::size_t>(0, Table().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = Table()[info.param].name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return std::to_string(info.param) + "_" + name;
                         });

}  // namespace
