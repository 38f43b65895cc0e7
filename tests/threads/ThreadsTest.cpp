// Loads, info queries and saves of different files on 16 threads at once give the same bytes
// and pixels as one at a time: once with the display library kept loaded by the host, and once
// without, so that every load and save loads and unloads the library itself while other calls
// are using it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Codes.h"
#include "Display.h"
#include "FilterCalls.h"
#include "ZelcoreDiag.h"
#include "support/FileBuilders.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using testsupport::Bytes;
using testsupport::TempFile;

constexpr int kThreads = 16;
constexpr int kRounds = 3;

// What a load produced, in full: the page description, the pixels, the palette and the mask.
struct LoadResult {
  std::int32_t code = 0;
  std::int32_t format = 0, width = 0, height = 0, bits = 0;
  Bytes pixels, palette, mask;
  bool operator==(const LoadResult&) const = default;
};

// What an info query produced.
struct InfoResult {
  std::int32_t code = 0;
  std::int32_t format = 0, width = 0, height = 0, bits = 0, pages = 0, page = 0;
  std::string compression;
  bool operator==(const InfoResult&) const = default;
};

struct SaveResult {
  std::int32_t code = 0;
  Bytes file;
  bool operator==(const SaveResult&) const = default;
};

LoadResult DoLoad(const host::Filter& filter, const std::string& path, std::int32_t page) {
  LoadResult out;
  host::LoadedPage loaded;
  out.code = host::LoadPage(filter, path, page, nullptr, &loaded);
  if (out.code != SUCCESS || !loaded.bitmap) return out;
  out.format = loaded.info.format;
  out.width = loaded.bitmap->Width();
  out.height = loaded.bitmap->Height();
  out.bits = loaded.bitmap->Bits();
  void* bm = loaded.bitmap->get();
  const std::int32_t height = loaded.bitmap->Height(), stride = loaded.bitmap->BytesPerLine();
  if (const std::uint8_t* p = zcBitmapPixels(bm))
    out.pixels.assign(p, p + static_cast<std::size_t>(height) * static_cast<std::size_t>(stride));
  if (const std::uint8_t* p = zcBitmapPalette(bm)) out.palette.assign(p, p + 1024);
  if (zcHasMask(bm)) {
    const std::int32_t maskStride = ((loaded.bitmap->Width() + 31) / 32) * 4;
    Bytes row(static_cast<std::size_t>(maskStride));
    for (std::int32_t y = 0; y < height; ++y) {
      zcGetMaskRow(bm, y, row.data(), maskStride);
      out.mask.insert(out.mask.end(), row.begin(), row.end());
    }
  }
  return out;
}

InfoResult DoInfo(const host::Filter& filter, const std::string& path, std::int32_t page) {
  InfoResult out;
  host::PageInfo info;
  out.code = host::Describe(filter, path, page, &info);
  out.format = info.format;
  out.width = info.width;
  out.height = info.height;
  out.bits = info.bitsPerPixel;
  out.pages = info.pages;
  out.page = info.page;
  out.compression = info.compression;
  return out;
}

// A bitmap source for saves: a page loaded from a file built in code.
struct SaveJob {
  std::string name;
  std::shared_ptr<host::LoadedPage> source;
  host::SaveOptions saveOptions;
  std::string suffix;
};

SaveResult DoSave(const host::Filter& filter, const SaveJob& job) {
  SaveResult out;
  TempFile file = TempFile::Unused(job.suffix);
  out.code = host::SaveBitmap(filter, *job.source->bitmap, file.Path(), job.saveOptions);
  out.file = file.Read();
  return out;
}

// The files every run reads: the samples, and files built here of the kinds the samples lack
// (an icon with a PNG page, a cursor with a mask, RLE4, bitfields, a core header).
class Files {
 public:
  Files() {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(BMPF_SOURCE_DIR) + "/samples"))
      if (entry.is_regular_file()) paths_.push_back(entry.path().string());
    std::sort(paths_.begin(), paths_.end());
    using testsupport::BmpBuilder;
    using testsupport::IconBuilder;
    using testsupport::IconPage;
    Add(BmpBuilder(37, 21, 24).Build(), ".bmp");
    Add(BmpBuilder(33, 17, 16).Compression(3).Masks(0xF800, 0x07E0, 0x001F).Build(), ".bmp");
    Add(BmpBuilder(19, 11, 8).HeaderSize(12).Build(), ".bmp");
    Add(BmpBuilder(23, 9, 4).HeaderSize(64).Build(), ".bmp");
    Add(IconBuilder(1)
            .Add(IconPage::Bitmap(16, 16, 4))
            .Add(IconPage::Bitmap(32, 32, 8))
            .Add(IconPage::Png(testsupport::MinimalPng(24, 24), 32))
            .Build(),
        ".ico");
    Add(IconBuilder(2).Add(IconPage::Bitmap(32, 32, 1)).Build(), ".cur");
  }
  const std::vector<std::string>& Paths() const { return paths_; }

 private:
  void Add(const Bytes& bytes, const char* suffix) {
    temps_.push_back(std::make_unique<TempFile>(bytes, suffix));
    paths_.push_back(temps_.back()->Path());
  }
  std::vector<std::unique_ptr<TempFile>> temps_;
  std::vector<std::string> paths_;
};

// One piece of work and the check of its answer against the one-at-a-time answer.
struct Job {
  std::string name;
  std::function<bool()> runAndCompare;
};

class Threads : public testsupport::KernelCheck, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Before the kernel's counts are taken: the host's reference lasts for the process.
    if (GetParam()) host::KeepDisplayLoaded();
    std::string error;
    filter_ = host::DefaultFilter(&error);
    ASSERT_NE(filter_, nullptr) << error;
    KernelCheck::SetUp();
  }
  const host::Filter* filter_ = nullptr;
};

bool DisplayRegistered() {
  void* table[bmp::kDisplaySlots] = {};
  return BindDisplay(table) == SUCCESS;
}

TEST_P(Threads, SixteenThreadsGiveWhatOneThreadGives) {
  const bool keepDisplay = GetParam();
  if (keepDisplay) {
    ASSERT_TRUE(DisplayRegistered());
  } else if (DisplayRegistered()) {
    GTEST_SKIP() << "the display library is kept loaded by an earlier test in this process";
  }
  const host::Filter& filter = *filter_;
  {
    Files files;
    std::vector<Job> jobs;
    std::vector<SaveJob> saveJobs;
    // References, one at a time: every page of every file loaded and described.
    for (const std::string& path : files.Paths()) {
      const InfoResult first = DoInfo(filter, path, 1);
      const std::int32_t pages = first.pages > 0 ? first.pages : 1;
      for (std::int32_t page = 1; page <= pages; ++page) {
        const LoadResult loaded = DoLoad(filter, path, page);
        const InfoResult info = DoInfo(filter, path, page);
        ASSERT_EQ(loaded.code, SUCCESS) << path << " page " << page;
        const std::string name = std::filesystem::path(path).filename().string() + "#" + std::to_string(page);
        jobs.push_back({"load " + name, [&filter, path, page, loaded] { return DoLoad(filter, path, page) == loaded; }});
        jobs.push_back({"info " + name, [&filter, path, page, info] { return DoInfo(filter, path, page) == info; }});
      }
    }
    // Saves of loaded pages in every format, at depths that keep the conversion exact.
    struct SaveCase {
      const char* sample;
      host::SaveOptions saveOptions;
      const char* suffix;
    };
    const SaveCase saveCases[] = {
        {"rgb24.bmp", {FMT_BMP, 24}, ".bmp"},     {"rgb24.bmp", {FMT_BMP, 32}, ".bmp"},
        {"rgb32.bmp", {FMT_BMP, 16}, ".bmp"},     {"pal8.bmp", {FMT_BMP_RLE, 8}, ".bmp"},
        {"pal4.bmp", {FMT_BMP_RLE, 4}, ".bmp"},   {"pal8.bmp", {FMT_OS2_CORE, 8}, ".bmp"},
        {"pal4.bmp", {FMT_OS2, 4}, ".bmp"},       {"rgb1.bmp", {FMT_BMP, 1}, ".bmp"},
        {"multi.ico", {FMT_ICO, 8}, ".ico"},      {"multi.ico", {FMT_ICO, 24}, ".ico"},
        {"arrow.cur", {FMT_CUR, 1}, ".cur"},      {"rgb32.bmp", {FMT_ICO_PNG, 32}, ".ico"},
    };
    for (const SaveCase& c : saveCases) {
      auto source = std::make_shared<host::LoadedPage>();
      const std::string path = std::string(BMPF_SOURCE_DIR) + "/samples/" + c.sample;
      ASSERT_EQ(host::LoadPage(filter, path, 1, nullptr, source.get()), SUCCESS) << c.sample;
      SaveJob job{std::string("save ") + c.sample + " as " + std::to_string(c.saveOptions.format) + "/" +
                      std::to_string(c.saveOptions.bitsPerPixel),
                  source, c.saveOptions, c.suffix};
      const SaveResult reference = DoSave(filter, job);
      ASSERT_EQ(reference.code, SUCCESS) << job.name;
      jobs.push_back({job.name, [&filter, job, reference] { return DoSave(filter, job) == reference; }});
    }

    // Everything again on 16 threads, each starting at a different job, every thread through
    // every job kRounds times.
    std::atomic<int> mismatches{0};
    std::vector<std::string> failed(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round)
          for (std::size_t k = 0; k < jobs.size(); ++k) {
            const Job& job = jobs[(k + static_cast<std::size_t>(t) * 7) % jobs.size()];
            if (!job.runAndCompare()) {
              ++mismatches;
              if (failed[t].empty()) failed[t] = job.name;
            }
          }
      });
    }
    go = true;
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_TRUE(failed[t].empty()) << "thread " << t << ": " << failed[t];
    }
    RecordProperty("jobs", static_cast<int>(jobs.size()));
    RecordProperty("calls", static_cast<int>(jobs.size()) * kThreads * kRounds);
  }
  // Without a host that keeps it, no reference of the display library outlives the calls.
  if (!keepDisplay) {
    EXPECT_FALSE(DisplayRegistered());
  }
}

INSTANTIATE_TEST_SUITE_P(Display, Threads, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("KeptByHost") : std::string("LoadedByEachCall");
                         });

}  // namespace
