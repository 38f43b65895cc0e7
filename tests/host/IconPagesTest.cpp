// The one-pass description of an icon's pages answers for every page what the filter answers
// when asked for that page of the whole file: real icons and cursors, and files built to stress
// what the rest of the file decides (a PNG or large page making the format, pages cut short by
// the end of the file, headers the filter only describes).
#include "IconPages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "Codes.h"
#include "Convert.h"
#include "Describe.h"
#include "Load.h"
#include "FilterCalls.h"
#include "Path.h"
#include "KernelFile.h"
#include "Records.h"
#include "Requests.h"
#include "support/FileBuilders.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "tests/host/HostFixtures.h"

namespace {

using hosttest::TheFilter;
using testsupport::IconBuilder;
using testsupport::IconPage;

void ExpectSameAsTheFilter(const std::string& path) {
  host::PageInfo first;
  if (host::Describe(TheFilter(), path, 1, &first) != SUCCESS || first.pages < 2) return;
  host::IconPageDescriber pages(TheFilter(), path, first);
  ASSERT_TRUE(pages.Ready()) << path;
  for (std::int32_t p = 2; p <= first.pages; ++p) {
    host::PageInfo want, got;
    const std::int32_t wantCode = host::Describe(TheFilter(), path, p, &want);
    const std::int32_t gotCode = pages.Describe(p, &got);
    ASSERT_EQ(gotCode, wantCode) << path << " page " << p;
    const auto fields = [](const host::PageInfo& i) {
      return std::tuple(i.format, i.width, i.height, i.bitsPerPixel, i.compression, i.viewPerspective, i.order, i.xDpi,
                        i.yDpi, i.imageSize, i.page, i.pages, i.flags);
    };
    EXPECT_EQ(fields(got), fields(want)) << path << " page " << p;
    // The whole record a load is handed, byte for byte.
    host::FileInfo wantRecord, gotRecord;
    std::int32_t wantClamped = 0, gotClamped = 0;
    const host::KernelFile whole(path);
    ASSERT_EQ(host::DescribeOpenFile(TheFilter(), whole.get(), p, &wantRecord, &wantClamped), wantCode);
    ASSERT_EQ(pages.DescribeRecord(p, &gotRecord, &gotClamped), wantCode) << path << " page " << p;
    EXPECT_EQ(gotClamped, wantClamped) << path << " page " << p;
    EXPECT_EQ(std::memcmp(gotRecord.get(), wantRecord.get(), rec::file_info::kSize), 0) << path << " page " << p;
  }
}

// Every page converted with the one-pass description as without it: the same answer, refusal,
// words, warnings and output bytes; and the same end of each page's data.
void ExpectSameConversions(const std::string& path, const std::string& outDir) {
  host::PageInfo first;
  if (host::Describe(TheFilter(), path, 1, &first) != SUCCESS || first.pages < 2) return;
  host::IconPageDescriber pages(TheFilter(), path, first);
  // Where each page's data ends, as bmpf info asks it.
  for (std::int32_t p = 1; p <= first.pages; ++p) {
    host::PageDescription d;
    if (host::DescribeImageFile(TheFilter(), path, p, &d) != SUCCESS) continue;
    host::DataEnd want, got;
    const std::int32_t wantCode = host::ReadPageDataEnd(TheFilter(), path, d, &want);
    ASSERT_EQ(host::ReadPageDataEnd(TheFilter(), path, d, &got, host::LoadSettingsHost::kDefaultMaxPixels, &pages),
              wantCode)
        << path << " page " << p;
    EXPECT_EQ(std::tuple(got.row, got.height, got.rle), std::tuple(want.row, want.height, want.rle)) << path << " page " << p;
  }
  for (std::int32_t format : {0, static_cast<std::int32_t>(FMT_BMP)}) {
    for (std::int32_t p = 1; p <= first.pages; ++p) {
      host::ConversionSettings settings;
      settings.format = format;
      settings.page = p;
      const std::string plain = outDir + "/plain.out", quick = outDir + "/quick.out";
      std::filesystem::remove(plain);
      std::filesystem::remove(quick);
      const host::ConversionResult want = host::ConvertFile(TheFilter(), path, plain, settings);
      settings.pages = &pages;
      const host::ConversionResult got = host::ConvertFile(TheFilter(), path, quick, settings);
      const std::string where = path + " page " + std::to_string(p) + " format " + std::to_string(format);
      ASSERT_EQ(got.code, want.code) << where;
      EXPECT_EQ(got.refusal.what, want.refusal.what) << where;
      EXPECT_EQ(got.refusal.actual, want.refusal.actual) << where;
      EXPECT_EQ(got.words, want.words) << where;
      ASSERT_EQ(got.dataEnds.size(), want.dataEnds.size()) << where;
      for (std::size_t i = 0; i < got.dataEnds.size(); ++i) {
        EXPECT_EQ(got.dataEnds[i].end.row, want.dataEnds[i].end.row) << where;
        EXPECT_EQ(got.dataEnds[i].end.height, want.dataEnds[i].end.height) << where;
        EXPECT_EQ(got.dataEnds[i].page, want.dataEnds[i].page) << where;
      }
      if (want.code == SUCCESS) {
        EXPECT_EQ(testsupport::ReadFileBytes(quick), testsupport::ReadFileBytes(plain)) << where;
      }
    }
  }
}

// Icons and cursors built to stress what the rest of the file decides, each written whole and
// with its last page cut short (inside its header or PNG data, before its signature ends, and in
// its palette or rows); then one of 300 pages. visit(path) is called for each file written.
template <class Visit>
void ForEachBuiltIcon(const testsupport::TempDir& dir, const Visit& visit) {
  IconPage png = IconPage::Png(testsupport::MinimalPng(32, 32));
  IconPage large = IconPage::Bitmap(256, 256, 8);
  IconPage onlyDescribed = IconPage::Bitmap(16, 16, 4);
  onlyDescribed.headerSize = 12;
  IconPage pastTheEnd = IconPage::Bitmap(16, 16, 8);
  pastTheEnd.entryImageOffset = 0x7FFFFFF0u;
  IconPage hugePng = IconPage::Png(testsupport::MinimalPng(8, 8));
  hugePng.entryBytesInRes = 0xFFFFFFF0u;
  IconPage tallHeader = IconPage::Bitmap(48, 48, 32);
  tallHeader.storedHeight = 512;
  IconPage shortPng = IconPage::Png(testsupport::MinimalPng(8, 8));
  const std::vector<std::pair<const char*, IconBuilder>> built = {
      {"mixed.ico", IconBuilder().Add(IconPage::Bitmap(16, 16, 4)).Add(png).Add(IconPage::Bitmap(32, 32, 24))
                        .Add(onlyDescribed).Add(pastTheEnd).Add(hugePng)},
      {"large-last.ico", IconBuilder().Add(IconPage::Bitmap(16, 16, 8)).Add(IconPage::Bitmap(48, 48, 32)).Add(large)},
      {"tall-header.ico", IconBuilder().Add(IconPage::Bitmap(16, 16, 1)).Add(tallHeader)},
      {"bitmaps.ico", IconBuilder().Add(IconPage::Bitmap(16, 16, 1)).Add(IconPage::Bitmap(24, 24, 4))
                          .Add(IconPage::Bitmap(32, 32, 8)).Add(IconPage::Bitmap(48, 48, 32))},
      {"look-fails.ico", IconBuilder().Add(IconPage::Bitmap(16, 16, 8)).Add(IconPage::Bitmap(32, 32, 4)).Add(pastTheEnd)},
      {"png-last.ico", IconBuilder().Add(IconPage::Bitmap(16, 16, 8)).Add(shortPng)},
      {"cursor.cur", IconBuilder(2).Add(IconPage::Bitmap(32, 32, 4)).Add(IconPage::Bitmap(16, 16, 8)).Add(png)},
  };
  for (const auto& [name, builder] : built) {
    const std::string path = dir / name;
    const testsupport::Bytes bytes = builder.Build();
    testsupport::WriteFileBytes(path, bytes);
    visit(path);
    for (std::size_t keep : {30u, 5u, 300u, 1100u}) {
      testsupport::Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(builder.ImageOffset(builder.Pages().size()) + keep));
      testsupport::WriteFileBytes(path, cut);
      visit(path);
    }
  }
  const std::string many = dir / "many.ico";
  testsupport::WriteFileBytes(many, testsupport::ManyPageIcon(300, 4));
  visit(many);
}

template <class Visit>
void ForEachCorpusIcon(const Visit& visit) {
  for (const char* folder : {"icons", "bmp-extra"}) {
    const std::filesystem::path root = std::filesystem::path(BMPF_CORPUS_DIR) / folder;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".ico" || ext == ".cur" || ext == ".ICO" || ext == ".CUR") visit(entry.path().string());
    }
  }
}

TEST(IconPageDescriber, AnswersAsTheFilterForTheWholeFile) {
  ForEachCorpusIcon([](const std::string& path) { ExpectSameAsTheFilter(path); });
  testsupport::TempDir dir("bmpf-icon-pages");
  ForEachBuiltIcon(dir, [](const std::string& path) { ExpectSameAsTheFilter(path); });
}

// Each page asked for in turn through the cache: what DescribeImageFile answers, for pages the
// file has and for those it does not.
void ExpectSameDescriptions(host::PageDescriptionCache& cache, const std::string& path) {
  host::PageDescription first;
  host::DescribeImageFile(TheFilter(), path, 1, &first);
  for (std::int32_t p = 0; p <= std::max(first.pages, 1) + 1; ++p) {
    host::PageDescription want, got;
    const std::int32_t wantCode = host::DescribeImageFile(TheFilter(), path, p, &want);
    ASSERT_EQ(cache.Describe(TheFilter(), path, p, &got), wantCode) << path << " page " << p;
    const auto fields = [](const host::PageDescription& d) {
      return std::tuple(d.info.format, d.info.width, d.info.height, d.info.bitsPerPixel, d.info.compression,
                        d.info.page, d.info.pages, d.page, d.pages, d.form, d.headerSize, d.bytes, d.png,
                        std::string(d.compression), d.refused.what, d.hotspot.has_value());
    };
    EXPECT_EQ(fields(got), fields(want)) << path << " page " << p;
  }
}

TEST(PageDescriptionCache, AnswersAsEachPageDescribedAloneAndFollowsTheFileUnderTheName) {
  host::PageDescriptionCache cache;
  ForEachCorpusIcon([&](const std::string& path) { ExpectSameDescriptions(cache, path); });
  testsupport::TempDir dir("bmpf-icon-pages");
  ForEachBuiltIcon(dir, [&](const std::string& path) { ExpectSameDescriptions(cache, path); });
  // The held file replaced under its name, by one of fewer pages and then by a bitmap: the
  // answers are the new file's.
  const std::string path = dir / "replaced.ico";
  testsupport::WriteFileBytes(path, testsupport::ManyPageIcon(40, 4));
  host::PageDescription d;
  ASSERT_EQ(cache.Describe(TheFilter(), path, 30, &d), SUCCESS);
  EXPECT_EQ(d.pages, 40);
  testsupport::WriteFileBytes(path, IconBuilder().Add(IconPage::Bitmap(16, 16, 4)).Add(IconPage::Bitmap(32, 32, 8)).Build());
  EXPECT_EQ(cache.Describe(TheFilter(), path, 30, &d), ERR_BAD_PAGE);
  EXPECT_EQ(d.pages, 2);
  ASSERT_EQ(cache.Describe(TheFilter(), path, 2, &d), SUCCESS);
  EXPECT_EQ(d.info.width, 32);
  EXPECT_EQ(d.info.bitsPerPixel, 8);
  ExpectSameDescriptions(cache, path);
  testsupport::WriteFileBytes(path, testsupport::BmpBuilder(5, 3, 24).Build());
  ASSERT_EQ(cache.Describe(TheFilter(), path, 1, &d), SUCCESS);
  EXPECT_FALSE(d.iconPage);
  EXPECT_EQ(d.info.width, 5);
  EXPECT_EQ(cache.PagesOf(TheFilter(), path, true), nullptr);
}

TEST(IconPageDescriber, ConvertsEveryPageAsEachPageAlone) {
  testsupport::TempDir out("bmpf-icon-pages-out");
  const std::string outDir = out.Path().string();
  ForEachCorpusIcon([&](const std::string& path) { ExpectSameConversions(path, outDir); });
  testsupport::TempDir dir("bmpf-icon-pages");
  ForEachBuiltIcon(dir, [&](const std::string& path) { ExpectSameConversions(path, outDir); });
}

// The bytes a describer holds are opened by a name of the kernel's own: no real file, not even
// one whose name is that name or one of its earlier form, is read as the held icon, or the
// other way round.
TEST(IconPageDescriber, HeldBytesTakeTheNameOfNoRealFile) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names hold no control characters";
#else
  testsupport::TempDir dir("bmpf-icon-held-name");
  const std::string icon = dir / "held.ico";
  testsupport::WriteFileBytes(icon, testsupport::ManyPageIcon(3, 4));
  host::PageInfo first;
  ASSERT_EQ(host::Describe(TheFilter(), icon, 1, &first), SUCCESS);
  host::IconPageDescriber pages(TheFilter(), icon, first);
  ASSERT_NE(pages.HeldName(), nullptr);
  const std::string held(pages.HeldName()->begin(), pages.HeldName()->end());  // ASCII
  const testsupport::Bytes bitmap = testsupport::BmpBuilder(5, 3, 24).Build();
  struct BackHome {  // the relative names are the folder's: the test's own folder after
    std::filesystem::path cwd = std::filesystem::current_path();
    ~BackHome() { std::filesystem::current_path(cwd); }
  } home;
  std::filesystem::current_path(dir.Path());
  for (const std::string& name : {held, std::string("\x01held icon bytes 1")}) {
    SCOPED_TRACE(host::Shown(name));
    testsupport::WriteFileBytes(dir / name, bitmap);
    host::PageInfo info;
    EXPECT_EQ(host::Describe(TheFilter(), name, 1, &info), SUCCESS);
    EXPECT_FALSE(host::IsIconFormat(info.format));
    EXPECT_EQ(info.width, 5);
  }
  // The held bytes are still the icon's.
  host::PageInfo page;
  EXPECT_EQ(pages.Describe(2, &page), SUCCESS);
  EXPECT_EQ(page.pages, 3);
#endif
}

}  // namespace
