// Moving an icon's or cursor's page: only the directory entries change places, the pages' data
// and the file's size stay, every page still loads as it did; bad pages and non-icons refused
// with the file untouched.
#include "PageMove.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Codes.h"
#include "Filter.h"
#include "Pages.h"
#include "support/FileBuilders.h"
#include "support/TempFile.h"

namespace {

using testsupport::TempFile;

// A file that cannot be opened yields an empty vector, not an error, so the callers' comparisons
// have to catch it.
std::vector<std::uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The widths of the pages in directory order, as the filter lists them.
std::string Widths(const std::string& path) {
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  std::vector<host::PageEntry> pages;
  // A failure comes back as text that cannot match a list of widths, so the caller's EXPECT_EQ
  // fails and prints it.
  if (!filter || host::ListPages(*filter, path, &pages) != SUCCESS) return "unlisted: " + error;
  std::string out;
  for (const auto& p : pages) out += std::to_string(p.width) + (p.png ? "p " : " ");
  return out;
}

// The three widths differ, so a width is enough to identify a page after a move.
std::vector<std::uint8_t> ThreePages() {
  testsupport::IconBuilder icon;
  icon.Add(testsupport::IconPage::Bitmap(16, 16, 8))
      .Add(testsupport::IconPage::Bitmap(32, 32, 4))
      .Add(testsupport::IconPage::Bitmap(48, 48, 24));
  return icon.Build();
}

TEST(PageMove, RotatesTheEntriesAndKeepsEveryPagesData) {
  struct Case {
    std::int32_t from, to;
    // Widths puts a space after each page, hence the one at the end. A move takes the entry out
    // and inserts it at the target, shifting those between: 1 to 3 turns 16 32 48 into 32 48 16,
    // where a swap would give 48 32 16. Moving 2 to 2 succeeds and changes nothing.
    const char* widths;
  } cases[] = {{1, 3, "32 48 16 "}, {3, 1, "48 16 32 "}, {2, 1, "32 16 48 "}, {2, 2, "16 32 48 "}};
  for (const Case& c : cases) {
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + (inPlace ? " in place" : ""));
      const std::vector<std::uint8_t> original = ThreePages();
      TempFile file(original, ".ico");
      ASSERT_EQ(host::MovePage(file.Path(), c.from, c.to, inPlace), SUCCESS);
      EXPECT_EQ(Widths(file.Path()), c.widths);
      const std::vector<std::uint8_t> moved = Bytes(file.Path());
      // This must stop the test on a mismatch, because std::equal below takes its length from
      // moved alone and could read past the end of original.
      ASSERT_EQ(moved.size(), original.size());
      // The comparison starts after the 6-byte header and three 16-byte entries, at byte 54, where
      // the page data may begin.
      EXPECT_TRUE(std::equal(moved.begin() + 6 + 3 * 16, moved.end(), original.begin() + 6 + 3 * 16));
    }
  }
}

TEST(PageMove, RefusesWhatItCannotMoveAndLeavesTheFile) {
  const std::vector<std::uint8_t> bitmap = testsupport::BmpBuilder(4, 4, 24).Build();
  std::vector<std::uint8_t> shortTable = ThreePages();
  shortTable.resize(6 + 2 * 16);  // claims 3 entries, holds 2
  struct Case {
    std::vector<std::uint8_t> bytes;
    // Pages count from 1, so 0 and 4 both lie outside three pages; 4 to 4 checks that equal
    // positions do not bypass the range check. The two-byte file is shorter than the 6-byte
    // header.
    std::int32_t from, to, code;
  } cases[] = {
      {ThreePages(), 0, 1, ERR_BAD_PAGE}, {ThreePages(), 1, 4, ERR_BAD_PAGE}, {ThreePages(), 4, 4, ERR_BAD_PAGE},
      {bitmap, 1, 1, ERR_FORMAT},         {shortTable, 1, 2, ERR_FORMAT},     {{0, 0}, 1, 1, ERR_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to) + ", " + std::to_string(c.bytes.size()) + " bytes");
    TempFile file(c.bytes, ".ico");
    EXPECT_EQ(host::MovePage(file.Path(), c.from, c.to), c.code);
    EXPECT_EQ(Bytes(file.Path()), c.bytes);
  }
  const std::string missing = TempFile(ThreePages(), ".ico").Path();  // gone with its owner
  std::string why;
  EXPECT_EQ(host::MovePage(missing, 1, 2, false, &why), ERR_OPEN);
  EXPECT_FALSE(why.empty());
}

}  // namespace
