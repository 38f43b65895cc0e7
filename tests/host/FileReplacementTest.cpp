// Replacing a user's file: a save or an edit that fails leaves the file as it was and no
// temporary file beside it; one that succeeds leaves exactly the new contents.
#include "host/lib/FileReplacement.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/lib/Convert.h"
#include "host/lib/Pages.h"
#include "host/lib/Path.h"
#include "interface/Codes.h"
#include "support/TempDir.h"
#include "tests/host/HostFixtures.h"

namespace {

using hosttest::Sample;
using hosttest::TheFilter;

std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  host::ReadWholeFile(path, &bytes);
  return bytes;
}

void Write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = host::Path(path).Open("wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::size_t Entries(const testsupport::TempDir& dir) {
  std::size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) n += entry.is_regular_file();
  return n;
}

// Over a longer file, a save leaves exactly what a save to a new name writes, as PNG and as a
// bitmap the filter writes; a failed save leaves the old bytes.
TEST(FileReplacement, SavesReplaceWholeFilesOrNothing) {
  testsupport::TempDir dir("bmpf-replace");
  const std::vector<std::uint8_t> junk(100000, 0xA5);
  host::ConversionSettings bmp;
  bmp.format = FMT_BMP;
  for (const char* extension : {".png", ".bmp"}) {
    const host::ConversionSettings& settings = extension[1] == 'b' ? bmp : host::ConversionSettings{};
    const std::string fresh = dir / (std::string("fresh") + extension);
    const std::string old = dir / (std::string("old") + extension);
    Write(old, junk);
    ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), fresh, settings).code, SUCCESS);
    ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), old, settings).code, SUCCESS);
    EXPECT_EQ(Bytes(old), Bytes(fresh)) << extension;
  }
  EXPECT_EQ(Entries(dir), 4u);

  const std::string kept = dir / "kept.ico";
  Write(kept, junk);
  host::ConversionSettings badDepth;
  badDepth.format = FMT_ICO;
  badDepth.bits = 16;
  EXPECT_NE(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), kept, badDepth).code, SUCCESS);
  EXPECT_EQ(Bytes(kept), junk);
  EXPECT_EQ(Entries(dir), 5u);  // no temporary file left
}

// Page edits work on a copy: one the filter refuses leaves the icon as it was.
TEST(FileReplacement, RefusedPageEditsLeaveTheIcon) {
  testsupport::TempDir dir("bmpf-replace");
  const std::string icon = dir / "one.ico";
  host::ConversionSettings ico;
  ico.format = FMT_ICO;
  ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), icon, ico).code, SUCCESS);
  const std::vector<std::uint8_t> before = Bytes(icon);
  EXPECT_EQ(host::RemovePage(TheFilter(), icon, 1), ERR_ONLY_PAGE);
  EXPECT_EQ(host::RemovePage(TheFilter(), icon, 7), ERR_BAD_PAGE);
  host::PageEdit edit;
  edit.page = 1;
  edit.replace = true;
  edit.bits = 16;  // icons hold no 16-bit pages
  EXPECT_NE(host::EditPageFromImage(TheFilter(), icon, Sample("rgb24.bmp"), edit).code, SUCCESS);
  EXPECT_EQ(Bytes(icon), before);
  EXPECT_EQ(Entries(dir), 1u);

  // Edits that succeed are in place under the same name.
  std::vector<host::PageEntry> pages;
  edit = host::PageEdit{};
  ASSERT_EQ(host::EditPageFromImage(TheFilter(), icon, Sample("rgb24.bmp"), edit).code, SUCCESS);
  ASSERT_EQ(host::ListPages(TheFilter(), icon, &pages), SUCCESS);
  EXPECT_EQ(pages.size(), 2u);
  ASSERT_EQ(host::RemovePage(TheFilter(), icon, 1), SUCCESS);
  ASSERT_EQ(host::ListPages(TheFilter(), icon, &pages), SUCCESS);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0].bitsPerPixel, 24);
  EXPECT_EQ(Entries(dir), 1u);
}

#if !defined(_WIN32)
TEST(FileReplacement, TheReplacedFileKeepsItsPermissions) {
  testsupport::TempDir dir("bmpf-replace");
  const std::string out = dir / "out.png";
  Write(out, {1, 2, 3});
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), out, {}).code, SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

}  // namespace
