// The one-pass description of an icon's pages answers for every page what the filter answers
// when asked for that page of the whole file: real icons and cursors, and files built to stress
// what the rest of the file decides (a PNG or large page making the format, pages cut short by
// the end of the file, headers the filter only describes).
#include "IconPages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "Codes.h"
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
  }
}

TEST(IconPageDescriber, AnswersAsTheFilterForTheWholeFile) {
  for (const char* folder : {"icons", "bmp-extra"}) {
    const std::filesystem::path root = std::filesystem::path(BMPF_CORPUS_DIR) / folder;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec)) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".ico" || ext == ".cur" || ext == ".ICO" || ext == ".CUR") ExpectSameAsTheFilter(entry.path().string());
    }
  }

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
  testsupport::TempDir dir("bmpf-icon-pages");
  for (const auto& [name, builder] : built) {
    const std::string path = dir / name;
    const testsupport::Bytes bytes = builder.Build();
    testsupport::WriteFileBytes(path, bytes);
    ExpectSameAsTheFilter(path);
    // The last page cut short: inside its header (or PNG data), and before its signature ends.
    for (std::size_t keep : {30u, 5u}) {
      testsupport::Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(builder.ImageOffset(builder.Pages().size()) + keep));
      testsupport::WriteFileBytes(path, cut);
      ExpectSameAsTheFilter(path);
    }
  }
  const std::string many = dir / "many.ico";
  testsupport::WriteFileBytes(many, testsupport::ManyPageIcon(300, 4));
  ExpectSameAsTheFilter(many);
}

}  // namespace
