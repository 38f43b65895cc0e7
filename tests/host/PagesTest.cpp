// Page editing as a kernel does it through the loaded filter: list, add bitmap and PNG pages,
// replace, delete down to one page, and the refusal to delete the last one.
#include "Pages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Codes.h"
#include "Filter.h"
#include "support/FileBuilders.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using testsupport::TempFile;

class Pages : public testsupport::KernelCheck {
 protected:
  // GTEST_SKIP returns from SetUp and keeps the test body from running, so tests can dereference
  // filter_ without checking it.
  void SetUp() override {
    std::string error;
    filter_ = host::DefaultFilter(&error);
    if (!filter_) GTEST_SKIP() << error;
    host::KeepDisplayLoaded();
    KernelCheck::SetUp();
  }
  const host::Filter* filter_ = nullptr;
};

// Joining the fields into one string lets a single comparison check the whole listing and print it
// on failure.
std::string Forms(const std::vector<host::PageEntry>& pages) {
  std::string out;
  for (const auto& p : pages)
    out += std::to_string(p.number) + ":" + std::to_string(p.width) + "x" + std::to_string(p.height) + "/" +
           std::to_string(p.bitsPerPixel) + (p.png ? "png " : "bmp ");
  return out;
}

TEST_F(Pages, AddReplaceAndDeleteDownToOnePage) {
  testsupport::IconBuilder icon;
  icon.Add(testsupport::IconPage::Bitmap(16, 16, 8)).Add(testsupport::IconPage::Bitmap(32, 32, 4));
  TempFile file(icon.Build(), ".ico");
  std::vector<host::PageEntry> pages;
  ASSERT_EQ(host::ListPages(*filter_, file.Path(), &pages), SUCCESS);
  EXPECT_EQ(Forms(pages), "1:16x16/8bmp 2:32x32/4bmp ");

  host::Bitmap image;
  ASSERT_EQ(image.Create(48, 48, 24), SUCCESS);
  // Inserting at 1 pushes the 16 and 32 pixel pages to 2 and 3, and position -1 appends the PNG as
  // page 4. Page 3, replaced next, is therefore the old 32x32 one.
  ASSERT_EQ(host::AddPage(*filter_, file.Path(), image, 1, 8, false), SUCCESS);
  ASSERT_EQ(host::AddPage(*filter_, file.Path(), image, -1, 32, true), SUCCESS);
  ASSERT_EQ(host::ReplacePage(*filter_, file.Path(), 3, image, 24, false), SUCCESS);
  // The vector still holds the two entries of the first listing, so the size check also requires
  // ListPages to replace them, not append.
  ASSERT_EQ(host::ListPages(*filter_, file.Path(), &pages), SUCCESS);
  ASSERT_EQ(pages.size(), 4u);
  EXPECT_EQ(pages[0].width, 48);
  EXPECT_EQ(pages[1].width, 16);
  EXPECT_EQ(pages[2].bitsPerPixel, 24);
  EXPECT_TRUE(pages[3].png);

  // Later pages move up after each removal, so deleting page 1 three times takes the three bitmap
  // pages and leaves the PNG, which the refused fourth call must keep.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(host::RemovePage(*filter_, file.Path(), 1), SUCCESS);
  EXPECT_EQ(host::RemovePage(*filter_, file.Path(), 1), ERR_ONLY_PAGE);
  ASSERT_EQ(host::ListPages(*filter_, file.Path(), &pages), SUCCESS);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(pages[0].png);
}

}  // namespace
