// Icon and cursor files edited in place: the mode and page table, the directory checks, the
// slot and offset fix-ups of inserts, replaces and deletions on 1, 2 and many pages (compared
// byte for byte with the file that moving first and fixing the entries up one by one gives), the
// order of the deletion's checks, and failed writes at every point, after which the file must be
// as it was, readable by the filter's info query and by Pillow, with nothing left outstanding.
#include "Bmp/IconEdit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Bitmap.h"
#include "Bmp/Drivers.h"
#include "KernelCallbacks.h"
#include "Codes.h"
#include "Records.h"
#include "Requests.h"
#include "SaveCallbacks.h"
#include "ZelcoreDiag.h"
#include "support/FileBuilders.h"
#include "support/InjectedCallbacks.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using bmp::PageEdit;
using testsupport::IconBuilder;
using testsupport::IconPage;
using testsupport::TempFile;

// Reads a little-endian 32-bit field at byte `o`, with no bounds check, so `o + 3` must lie inside
// the buffer. The top byte is widened to unsigned before its shift: as a plain int, a byte of 0x80
// or more shifted by 24 would reach the sign bit.
std::uint32_t U32(const Bytes& b, std::size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<std::uint32_t>(b[o + 3]) << 24);
}
std::uint16_t U16(const Bytes& b, std::size_t o) { return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8)); }
// Overwrites four existing bytes, low byte first, and never grows the buffer. 0x36 becomes 36 00
// 00 00.
void SetU32(Bytes& b, std::size_t o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// ---------------------------------------------------------------------------------------------
// The mode and page table.

struct ChooseCase {
  const char* name;
  std::uint32_t saveFlags, optionFlags;
  std::int32_t page;
  // Pages in the file before the edit; 0 is allowed.
  std::uint32_t count;
  PageEdit mode;
  // Expected page, counted from 1. An insert at the end gives count + 1, a slot that does not
  // exist yet.
  std::uint32_t chosen;
};

class ChoosePageTable : public ::testing::TestWithParam<ChooseCase> {};

TEST_P(ChoosePageTable, GivesTheModeAndPage) {
  const ChooseCase& c = GetParam();
  const bmp::PagePlan plan = bmp::ChoosePage(c.saveFlags, c.optionFlags, c.page, c.count);
  EXPECT_EQ(plan.mode, c.mode);
  EXPECT_EQ(plan.page, c.chosen);
}

constexpr auto kIns = PageEdit::kInsert;
constexpr auto kRep = PageEdit::kReplace;
// The two modes resolve the same request differently at the end. With 3 pages, -1 and 9 both mean
// 4 for an insert, one past the last page, but 3 for a replace. Page 0 and anything below -1 mean
// page 1 in both. With no flag set, page 1 is replaced, while page 2 of 5 is not touched: the new
// page goes in as page 6.
const ChooseCase kChoose[] = {
    {"SaveInsertPage2", SAVE_INSERT_PAGE, 0, 2, 3, kIns, 2},
    {"OptionInsertPage3", 0, OPT_INSERT_PAGE, 3, 3, kIns, 3},
    {"InsertPage0IsFirst", 0, OPT_INSERT_PAGE, 0, 3, kIns, 1},
    {"InsertPageMinus1Appends", 0, OPT_INSERT_PAGE, -1, 3, kIns, 4},
    {"InsertPage9Appends", 0, OPT_INSERT_PAGE, 9, 3, kIns, 4},
    {"InsertBelowMinus1IsFirst", 0, OPT_INSERT_PAGE, -7, 3, kIns, 1},
    {"SaveInsertWinsOverReplace", SAVE_INSERT_PAGE, OPT_REPLACE_PAGE, 2, 3, kIns, 2},
    {"OptionInsertWinsOverReplace", 0, OPT_INSERT_PAGE | OPT_REPLACE_PAGE, 2, 3, kIns, 2},
    {"ReplacePage2", 0, OPT_REPLACE_PAGE, 2, 3, kRep, 2},
    {"ReplacePage0IsFirst", 0, OPT_REPLACE_PAGE, 0, 3, kRep, 1},
    {"ReplacePageMinus1IsLast", 0, OPT_REPLACE_PAGE, -1, 3, kRep, 3},
    {"ReplacePage9IsLast", 0, OPT_REPLACE_PAGE, 9, 3, kRep, 3},
    {"ReplaceBelowMinus1IsFirst", 0, OPT_REPLACE_PAGE, -100, 3, kRep, 1},
    {"NoBitPage1Replaces", 0, 0, 1, 3, kRep, 1},
    {"NoBitPage2Appends", 0, 0, 2, 5, kIns, 6},
    {"InsertIntoNoPages", 0, OPT_INSERT_PAGE, 1, 0, kIns, 1},
};
// The row's name becomes part of the test's name, so GoogleTest needs it unique in the table and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, ChoosePageTable, ::testing::ValuesIn(kChoose),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Edits through the save driver with the host's callbacks.

std::unique_ptr<host::Bitmap> MakeSource(std::int32_t w, std::int32_t h, std::int32_t bits) {
  // Builds a bitmap whose content depends only on its size and depth, so two saves of it can be
  // compared byte for byte. Each byte is r × 13 + i × 7 + 1 modulo 256: row 2, byte 3 holds 26 +
  // 21 + 1 = 48. The differing factors make swapped rows or shifted bytes show up.
  auto b = std::make_unique<host::Bitmap>();
  EXPECT_EQ(b->Create(w, h, bits), SUCCESS);
  rec::Set<rec::bitmap::ViewPerspective>(b->get(), VIEW_BOTTOM_UP);
  Bytes row(static_cast<std::size_t>(b->BytesPerLine()));
  for (std::int32_t r = 0; r < h; ++r) {
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(r * 13 + i * 7 + 1);
    PutBitmapRow(b->get(), row.data(), r, static_cast<std::int32_t>(row.size()));
  }
  // Only indexed depths get a palette. The buffer has room for 256 four-byte entries whatever the
  // depth, and the count passed limits what is used: 1 << 4 = 16 entries for 4 bits.
  if (bits <= 8) {
    Bytes pal(4 * 256);
    for (std::size_t i = 0; i < pal.size(); ++i) pal[i] = static_cast<std::uint8_t>(i * 5);
    SetBitmapPalette(b->get(), pal.data(), 1 << bits);
  }
  return b;
}

// One save request. The tables fill it by position, as in {FMT_ICO, 8, 2, OPT_INSERT_PAGE}, so
// reordering the fields would change the meaning of those rows. `page` is the raw request, which
// may be -1 or past the end; an empty {} asks for page 1 with no flags.
struct Edit {
  std::int32_t format = FMT_ICO;
  std::int32_t bits = 8;
  std::int32_t page = 1;
  std::uint32_t optionFlags = 0;
};

// Runs one save from start to finish with settings built anew, so nothing carries over from one
// call to the next. The result code is returned unchecked because many callers expect a failure.
std::int32_t SaveWith(const std::u16string& name, host::Bitmap& source, const Edit& e) {
  host::SaveSettings s;
  s.format = e.format;
  s.bitsPerPixel = e.bits;
  s.page = e.page;
  s.optionFlags = e.optionFlags;
  s.prepare = &testsupport::InjectedPrepare;
  s.finish = &testsupport::InjectedFinish;
  s.fetchRow = &testsupport::InjectedFetch;
  s.encodePng = &testsupport::InjectedEncode;
  host::SaveRequest request(name, source.get(), s);
  return bmp::SaveImage(request.get());
}

// Deletion has its own entry point and needs no source bitmap. The page goes through as given, 0
// and -1 included, so that the range check under test sees it.
std::int32_t Delete(const TempFile& file, std::int32_t page) {
  host::DeleteRequest request(file.Path16(), page);
  return bmp::DeletePage(request.get());
}

// The image the save writes for `source`: the bytes behind the directory of a fresh icon, and
// the fresh entry (its offset field to be set).
struct Image {
  Bytes entry;
  Bytes data;
};
// Gets the expected image by saving the same source to an unused path. Page and flags are reset
// first, so the edit's own page request plays no part and the result is a one-page icon: 6 bytes
// of header, the 16-byte entry at 6 to 21, and the image from byte 22 to the end. The entry still
// carries the offset for that file until ModelEdit sets another.
Image ImageOf(host::Bitmap& source, const Edit& e) {
  auto fresh = TempFile::Unused(".ico");
  Edit single = e;
  single.page = 1;
  single.optionFlags = 0;
  EXPECT_EQ(SaveWith(fresh.Path16(), source, single), SUCCESS);
  const Bytes bytes = fresh.Read();
  return {Bytes(bytes.begin() + 6, bytes.begin() + 22), Bytes(bytes.begin() + 22, bytes.end())};
}

// What the text's order gives: insert moves everything from the slot 16 bytes on, raises every
// other entry's offset by 16 and the count by 1; both modes write the entry pointing at the
// image appended at the end.
Bytes ModelEdit(const Bytes& before, PageEdit mode, std::uint32_t page, Image image) {
  Bytes after = before;
  // Pages count from 1 and entries are 16 bytes behind a 6-byte header, so page 2 has its slot at
  // 22.
  const std::size_t slot = 6 + 16 * (page - 1);
  const std::uint16_t count = U16(before, 4);
  if (mode == PageEdit::kInsert) {
    // The offsets are raised while the entries still stand at their old places. After the
    // insertion below, the same loop would touch the blank slot and miss the last entry. With two
    // pages the directory ends at 38, so an image at 38 moves to 54.
    for (std::uint32_t p = 0; p < count; ++p) SetU32(after, 6 + 16 * p + 12, U32(after, 6 + 16 * p + 12) + 16);
    after.insert(after.begin() + static_cast<std::ptrdiff_t>(slot), 16, 0);
    after[4] = static_cast<std::uint8_t>(count + 1);
    after[5] = static_cast<std::uint8_t>((count + 1) >> 8);
  }
  // The size is taken after the directory has grown and before the image is appended, which makes
  // it exactly where the image will start. In a replace nothing moves: the old image's bytes stay
  // in the file with no entry pointing at them.
  SetU32(image.entry, 12, static_cast<std::uint32_t>(after.size()));
  std::copy(image.entry.begin(), image.entry.end(), after.begin() + static_cast<std::ptrdiff_t>(slot));
  after.insert(after.end(), image.data.begin(), image.data.end());
  return after;
}

// Takes out just the 16-byte entry; the deleted page's image bytes stay in the file. Whatever lies
// behind the slot moves down by 16, so the surviving offsets drop by 16 too.
Bytes ModelDelete(const Bytes& before, std::uint32_t page) {
  Bytes after = before;
  const std::size_t slot = 6 + 16 * (page - 1);
  after.erase(after.begin() + static_cast<std::ptrdiff_t>(slot), after.begin() + static_cast<std::ptrdiff_t>(slot) + 16);
  const std::uint16_t count = static_cast<std::uint16_t>(U16(before, 4) - 1);
  after[4] = static_cast<std::uint8_t>(count);
  after[5] = static_cast<std::uint8_t>(count >> 8);
  // Runs after the erase with the lowered count, so it visits the surviving entries and nothing
  // beyond them.
  for (std::uint32_t p = 0; p < count; ++p) SetU32(after, 6 + 16 * p + 12, U32(after, 6 + 16 * p + 12) - 16);
  return after;
}

// Gives each page its own size, so that a page in the wrong place can be told by its width: 8 × 8,
// 12 × 10, 16 × 12 and so on. Depths alternate between 8 and 4 bits. `type` is 1 for an icon and 2
// for a cursor.
Bytes IconOf(std::size_t pages, std::uint16_t type = 1) {
  IconBuilder icon(type);
  for (std::size_t i = 0; i < pages; ++i) {
    IconPage p = IconPage::Bitmap(8 + 4 * static_cast<std::int32_t>(i), 8 + 2 * static_cast<std::int32_t>(i),
                                  i % 2 ? 4 : 8);
    icon.Add(p);
  }
  return icon.Build();
}

// Describes every page with the filter's info query: their widths in page order, empty when a
// page cannot be described.
std::vector<std::int32_t> DescribedWidths(const TempFile& file) {
  const std::int64_t h = FileOpen(file.Name16(), ZC_OPEN_READ, ZC_PERM_READ);
  std::vector<std::int32_t> widths;
  for (std::int32_t page = 1;; ++page) {
    host::InfoRequest request(h, page, &testsupport::InjectedInfo);
    // One page that cannot be described empties the whole list, so a partly readable file cannot
    // pass for a shorter good one. Leaving by break still reaches the FileClose below.
    if (bmp::QueryInfo(request.get()) != SUCCESS) {
      widths.clear();
      break;
    }
    widths.push_back(rec::Get<rec::file_info::Width>(request.Info().get()));
    // The page total comes with each answer and is not known before the first query, which is why
    // the loop itself has no bound and tests it here.
    if (page >= rec::Get<rec::file_info::TotalPages>(request.Info().get())) break;
  }
  FileClose(h);
  return widths;
}

// The system's Python, where Debian's Pillow lives, before whatever python3 the PATH names first.
std::string Python() { return std::system("test -x /usr/bin/python3") == 0 ? "/usr/bin/python3" : "python3"; }

#if defined(_WIN32)
// Pillow is a Linux program: on Windows the edited files are checked by the filter's reading alone.
bool HavePillow() { return false; }
#else
// Judged by the exit status of an import, with the output thrown away. This starts a process on
// each call, so the failure test asks once and keeps the answer.
bool HavePillow() { return std::system((Python() + " -c 'import PIL' >/dev/null 2>&1").c_str()) == 0; }
#endif

// Pillow's reading of every page: "W1xH1 W2xH2 ...", or its error text.
std::string PillowPages(const TempFile& file) {
  // frame(i) makes Pillow open each page through its directory entry, so a wrong offset can
  // surface as an error and not just as a wrong size. Error output is merged into the text, which
  // lets a traceback take part in the comparison as a difference.
  const std::string command =
      Python() + " -c \"import sys; from PIL import IcoImagePlugin as I\n"
      "f = I.IcoFile(open(sys.argv[1], 'rb'))\n"
      "print(' '.join('%dx%d' % f.frame(i).size for i in range(len(f.entry))))\" '" +
      file.Path() + "' 2>&1";
  std::string out;
  // If the process cannot be started the result is an empty string. Output longer than the buffer
  // arrives in pieces that are joined here.
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

class IconEdit : public testsupport::KernelCheck {};

// ---------------------------------------------------------------------------------------------
// Fix-ups on 1, 2 and many pages, each edit compared with the model.

struct EditCase {
  const char* name;
  // Pages in the file before the edit.
  std::size_t pages;
  Edit edit;
  PageEdit mode;
  std::uint32_t page;  // the page the model edits
};

class IconEditFixUps : public testsupport::KernelCheck, public ::testing::WithParamInterface<EditCase> {};

TEST_P(IconEditFixUps, GiveTheBytesOfMovingFirst) {
  const EditCase& c = GetParam();
  // PNG pages are made 256 by 256 and the others 20 by 12. `newWidth` further down repeats this
  // choice, so the two must change together.
  auto source = MakeSource(c.edit.format == FMT_ICO_PNG ? 256 : 20, c.edit.format == FMT_ICO_PNG ? 256 : 12, c.edit.bits);
  const Bytes before = IconOf(c.pages);
  TempFile file(before, ".ico");
  // The expected image comes from a separate save of the same source, not from the edited file, so
  // the comparison also covers the image bytes. A PNG page is handled after the edit instead.
  const Image image = c.edit.format == FMT_ICO_PNG ? Image{} : ImageOf(*source, c.edit);
  ASSERT_EQ(SaveWith(file.Path16(), *source, c.edit), SUCCESS);
  const Bytes after = file.Read();
  if (c.edit.format == FMT_ICO_PNG) {
    // The PNG data is the host's: take it from the file and check the rest against the model.
    const std::size_t slot = 6 + 16 * (c.page - 1);
    const Bytes entry(after.begin() + static_cast<std::ptrdiff_t>(slot), after.begin() + static_cast<std::ptrdiff_t>(slot) + 16);
    const std::uint32_t offset = U32(entry, 12);
    // The new image must run exactly to the end of the file. This has to stop the test when it
    // fails, because the next line uses `offset` as an iterator position and would otherwise step
    // outside the buffer.
    ASSERT_EQ(offset + U32(entry, 8), after.size());
    EXPECT_EQ(after, ModelEdit(before, c.mode, c.page, {entry, Bytes(after.begin() + offset, after.end())}));
  } else {
    EXPECT_EQ(after, ModelEdit(before, c.mode, c.page, image));
  }
  // Builds the expected page order from IconOf's width rule. Inserting page 2 into two pages turns
  // 8, 12 into 8, 20, 12; replacing page 2 turns it into 8, 20.
  std::vector<std::int32_t> widths;
  for (std::size_t i = 0; i < c.pages; ++i) widths.push_back(8 + 4 * static_cast<std::int32_t>(i));
  const std::int32_t newWidth = c.edit.format == FMT_ICO_PNG ? 256 : 20;
  if (c.mode == PageEdit::kInsert) {
    widths.insert(widths.begin() + (c.page - 1), newWidth);
  } else {
    widths[c.page - 1] = newWidth;
  }
  EXPECT_EQ(DescribedWidths(file), widths);
}

// The page inside the braces is what the caller asks for and the last number is the page it must
// resolve to. With 9 pages, an insert at -1 becomes page 10 and a replace at 40 becomes page 9;
// with 3 pages, an insert at -5 becomes page 1.
const EditCase kEdits[] = {
    {"InsertFrontOfOne", 1, {FMT_ICO, 8, 1, OPT_INSERT_PAGE}, PageEdit::kInsert, 1},
    {"AppendToOne", 1, {FMT_ICO, 4, 2, 0}, PageEdit::kInsert, 2},
    {"ReplaceOnlyPage", 1, {FMT_ICO, 24, 1, OPT_REPLACE_PAGE}, PageEdit::kReplace, 1},
    {"InsertMiddleOfTwo", 2, {FMT_ICO, 1, 2, OPT_INSERT_PAGE}, PageEdit::kInsert, 2},
    {"ReplaceSecondOfTwo", 2, {FMT_ICO, 8, 2, OPT_REPLACE_PAGE}, PageEdit::kReplace, 2},
    {"InsertMiddleOfMany", 9, {FMT_ICO, 8, 5, OPT_INSERT_PAGE}, PageEdit::kInsert, 5},
    {"AppendToMany", 9, {FMT_ICO, 8, -1, OPT_INSERT_PAGE}, PageEdit::kInsert, 10},
    {"ReplaceLastOfMany", 9, {FMT_ICO, 4, 40, OPT_REPLACE_PAGE}, PageEdit::kReplace, 9},
    {"InsertBelowMinus1IsFirst", 3, {FMT_ICO, 8, -5, OPT_INSERT_PAGE}, PageEdit::kInsert, 1},
    {"PngInsertFrontOfTwo", 2, {FMT_ICO_PNG, 32, 1, OPT_INSERT_PAGE}, PageEdit::kInsert, 1},
    {"PngReplaceMiddleOfThree", 3, {FMT_ICO_PNG, 32, 2, OPT_REPLACE_PAGE}, PageEdit::kReplace, 2},
};
INSTANTIATE_TEST_SUITE_P(Pages, IconEditFixUps, ::testing::ValuesIn(kEdits),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IconEdit, ACursorStaysACursorWithItsHotSpotAtTheOrigin) {
  auto source = MakeSource(16, 16, 4);
  TempFile file(IconOf(2, 2), ".cur");
  ASSERT_EQ(SaveWith(file.Path16(), *source, {FMT_CUR, 4, 2, OPT_INSERT_PAGE}), SUCCESS);
  const Bytes after = file.Read();
  EXPECT_EQ(U16(after, 2), 2);
  EXPECT_EQ(U16(after, 4), 3);
  // The new page 2 has its entry at 6 + 16 = 22. In a cursor these four bytes hold the hot spot's
  // x and y, so zero puts it at the origin; in an icon the same bytes hold planes and bit depth.
  EXPECT_EQ(U32(after, 22 + 4), 0u);  // wPlanes and wBitCount of the new entry
  EXPECT_EQ(after[22 + 2], 16);       // 16 colours
}

TEST_F(IconEdit, DeletionRemovesTheEntryAndLowersTheOffsets) {
  for (const std::size_t pages : {2u, 3u, 9u}) {
    // Takes each page of the small files, and pages 1, 5 and 9 of the nine-page one: first, middle
    // and last. No file here has fewer than two pages, since removing the only page is refused.
    for (std::uint32_t page = 1; page <= pages; page += (pages > 3 ? 4 : 1)) {
      const Bytes before = IconOf(pages);
      TempFile file(before, ".ico");
      ASSERT_EQ(Delete(file, static_cast<std::int32_t>(page)), SUCCESS) << pages << " pages, page " << page;
      EXPECT_EQ(file.Read(), ModelDelete(before, page)) << pages << " pages, page " << page;
      EXPECT_EQ(DescribedWidths(file).size(), pages - 1);
    }
  }
}

TEST_F(IconEdit, DeletionKeepsACursorType) {
  TempFile file(IconOf(2, 2), ".cur");
  ASSERT_EQ(Delete(file, 1), SUCCESS);
  EXPECT_EQ(U16(file.Read(), 2), 2);
}

// ---------------------------------------------------------------------------------------------
// The checks before anything is edited.

TEST_F(IconEdit, DeletionChecksInOrderAndWritesNothing) {
  const Bytes two = IconOf(2);
  Bytes notIcon = two;
  notIcon[2] = 3;
  Bytes reserved = two;
  reserved[0] = 1;
  Bytes tableOut = two;
  // A count of 200 needs a table of 6 + 16 × 200 = 3206 bytes, more than this file holds.
  tableOut[4] = 200;
  struct Case {
    const char* name;
    Bytes bytes;
    bool exists;
    std::int32_t page, result;
  };
  const Bytes one = IconOf(1);
  // The rows pin which check answers first. A file too short for a header is a bad page, not a bad
  // format. With one page, asking for page 1 gives ERR_ONLY_PAGE but page 2 gives ERR_BAD_PAGE, so
  // the range decides before the rule about the last remaining page.
  for (const Case& c : {
           Case{"missing file", {}, false, 1, ERR_CREATE},
           Case{"empty file", {}, true, 1, ERR_BAD_PAGE},
           Case{"five bytes", {0, 0, 1, 0, 1}, true, 1, ERR_BAD_PAGE},
           Case{"type 3", notIcon, true, 1, ERR_FORMAT},
           Case{"reserved 1", reserved, true, 1, ERR_FORMAT},
           Case{"table past the end", tableOut, true, 1, ERR_FORMAT},
           Case{"only page", one, true, 1, ERR_ONLY_PAGE},
           Case{"page 2 of one", one, true, 2, ERR_BAD_PAGE},
           Case{"page 0", two, true, 0, ERR_BAD_PAGE},
           Case{"page -1", two, true, -1, ERR_BAD_PAGE},
           Case{"page 3 of two", two, true, 3, ERR_BAD_PAGE},
       }) {
    auto file = TempFile::Unused(".ico");
    if (c.exists) file.Write(c.bytes);
    // Counting starts here, so the write count below belongs to the deletion. Zero writes shows
    // that the refusal comes before any change, which comparing the bytes alone could not tell
    // from a change that was undone.
    zcDiagResetCalls();
    EXPECT_EQ(Delete(file, c.page), c.result) << c.name;
    EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEWRITE), 0) << c.name;
    EXPECT_EQ(file.Read(), c.bytes) << c.name;
  }
}

TEST_F(IconEdit, UpdateRefusesWhatIsNoDirectoryAndLeavesItAlone) {
  auto source = MakeSource(8, 8, 8);
  const Bytes two = IconOf(2);
  Bytes notIcon = two;
  notIcon[2] = 0;
  Bytes tableOut = two;
  tableOut[4] = 200;
  // A well-formed icon header with a page count of zero.
  Bytes noPages{0, 0, 1, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes bytes;
    Edit edit;
    std::int32_t result;
  };
  // These files have enough bytes for a header but no usable directory, so the save refuses them,
  // whether it was asked to insert, replace or append.
  for (const Case& c : {
           Case{"type 0", notIcon, {FMT_ICO, 8, 2, OPT_INSERT_PAGE}, ERR_FORMAT},
           Case{"table past the end", tableOut, {FMT_ICO, 8, 1, OPT_REPLACE_PAGE}, ERR_FORMAT},
           Case{"a bitmap", testsupport::BmpBuilder(4, 4, 8).Build(), {FMT_ICO_PNG, 8, 2, 0}, ERR_FORMAT},
       }) {
    TempFile file(c.bytes, ".ico");
    EXPECT_EQ(SaveWith(file.Path16(), *source, c.edit), c.result) << c.name;
    EXPECT_EQ(file.Read(), c.bytes) << c.name;
  }
  // No directory to edit: a fresh one-page file takes its place.
  for (const Bytes& bytes : {Bytes{}, Bytes{0, 0, 1}, noPages}) {
    // An empty file, a cut-off header and a directory without pages do not fail, even though a
    // replace is asked for and there is no page to replace.
    TempFile file(bytes, ".ico");
    ASSERT_EQ(SaveWith(file.Path16(), *source, {FMT_ICO, 8, 1, OPT_REPLACE_PAGE}), SUCCESS);
    const Bytes after = file.Read();
    EXPECT_EQ(U16(after, 4), 1);
    // The first entry's offset field lies at 6 + 12 = 18. In a one-page file the image follows the
    // directory directly, at 6 + 16 = 22.
    EXPECT_EQ(U32(after, 18), 22u);
  }
}

TEST_F(IconEdit, A65535PageDirectoryTakesNoInsert) {
  auto source = MakeSource(8, 8, 8);
  // The page count is a 16-bit field, so 65535 is the most a directory can state and one more
  // would wrap to 0. The table alone takes 6 + 16 × 65535 = 1,048,566 bytes; its entries can stay
  // zero because the count is enough for the refusal.
  Bytes full(6 + 16 * 65535, 0);
  full[2] = 1;
  full[4] = full[5] = 0xFF;
  TempFile file(full, ".ico");
  EXPECT_EQ(SaveWith(file.Path16(), *source, {FMT_ICO, 8, 2, OPT_INSERT_PAGE}), ERR_TOO_LARGE);
  EXPECT_EQ(file.Read().size(), full.size());
}

// ---------------------------------------------------------------------------------------------
// A file that opened but whose directory cannot be read or positioned is there: the failure is
// the answer, and neither an edit nor a fresh file replaces it.

struct UnreadableCase {
  const char* name;
  Edit edit;               // page 0 marks a deletion of page `deletePage`
  // The test goes by this field: nonzero deletes that page, and `edit` then supplies just the
  // depth of the source bitmap; 0 runs the save that `edit` describes.
  std::int32_t deletePage;
  std::uint16_t type;      // 1 icon, 2 cursor
};

class IconEditUnreadable : public testsupport::KernelCheck,
                           public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(IconEditUnreadable, FirstReadOrSeekFailingIsTheAnswerAndTheFileStays) {
  const UnreadableCase& c = GetParam();
  auto source = MakeSource(24, 24, c.edit.bits);
  const Bytes before = IconOf(3, c.type);
  // Taken once the source bitmap exists, so that its own memory is not mistaken for something the
  // failed edit left behind.
  const ZcDiagCounts outstanding = testsupport::Counts();
  for (const auto& [op, expected] : {std::pair{ZC_OP_FILEREAD, ERR_READ}, std::pair{ZC_OP_FILESEEK, ERR_SEEK}}) {
    TempFile file(before, c.type == 2 ? ".cur" : ".ico");
    // The counters restart after the file is in place, so call number 1 below is the first one the
    // edit itself makes.
    zcDiagResetCalls();
    zcDiagFailNth(op, 1);
    const std::int32_t result =
        c.deletePage != 0 ? Delete(file, c.deletePage) : SaveWith(file.Path16(), *source, c.edit);
    // Disarms the failure before the checks, so that it cannot strike a later call if the edit
    // never reached it.
    zcDiagFailNth(-1, 0);
    EXPECT_EQ(result, expected) << (op == ZC_OP_FILEREAD ? "first read" : "first seek");
    EXPECT_EQ(zcDiagCallCount(ZC_OP_FILEWRITE), 0) << "nothing is written";
    EXPECT_EQ(file.Read(), before);
    EXPECT_NOTHING_OUTSTANDING(outstanding);
  }
}

// Each row works on a three-page file. A save with no flag and a page other than 1 appends, so the
// rows asking for page 2 or 5 that way both aim at page 4. The deletions pass {} and so use Edit's
// defaults.
const UnreadableCase kUnreadable[] = {
    {"InsertFirst", {FMT_ICO, 8, 1, OPT_INSERT_PAGE}, 0, 1},
    {"InsertSecond", {FMT_ICO, 8, 2, OPT_INSERT_PAGE}, 0, 1},
    {"InsertLast", {FMT_ICO, 4, 3, OPT_INSERT_PAGE}, 0, 1},
    {"Append", {FMT_ICO, 24, 2, 0}, 0, 1},
    {"AppendAtMinusOne", {FMT_ICO, 1, -1, OPT_INSERT_PAGE}, 0, 1},
    {"Replace", {FMT_ICO, 8, 2, OPT_REPLACE_PAGE}, 0, 1},
    {"PngInsert", {FMT_ICO_PNG, 32, 1, OPT_INSERT_PAGE}, 0, 1},
    {"PngAppend", {FMT_ICO_PNG, 32, 5, 0}, 0, 1},
    {"PngReplace", {FMT_ICO_PNG, 24, 3, OPT_REPLACE_PAGE}, 0, 1},
    {"CursorInsert", {FMT_CUR, 4, 2, OPT_INSERT_PAGE}, 0, 2},
    {"CursorReplace", {FMT_CUR, 1, 1, OPT_REPLACE_PAGE}, 0, 2},
    {"DeleteFirst", {}, 1, 1},
    {"DeleteLast", {}, 3, 1},
    {"CursorDelete", {}, 2, 2},
};
INSTANTIATE_TEST_SUITE_P(Edits, IconEditUnreadable, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

// A conversion that answers ERR_CREATE on its own account is the edit's answer, not a sign that
// there is no icon: the existing file stays, and no fresh file takes its place (the second
// preparation, which a fresh file would ask for, would succeed).
int g_preparesAnsweringCreate = 0;
// Stands in for the prepare callback and fails as many times as the counter says. Set to 1, the
// first call answers ERR_CREATE and leaves 0; later calls go through to InjectedPrepare. The
// counter is global because the callback's signature is fixed, so a test must set it before its
// save.
std::int32_t PrepareAnsweringCreateOnce(void* source, void** converted, std::int32_t bits, std::uint32_t* flags,
                                        void** row, std::int32_t one, void* data, void* data2, void** palette) {
  if (g_preparesAnsweringCreate-- > 0) return ERR_CREATE;
  return testsupport::InjectedPrepare(source, converted, bits, flags, row, one, data, data2, palette);
}

TEST_F(IconEdit, ACallbacksOwnCreateFailureLeavesTheIconAlone) {
  auto source = MakeSource(8, 8, 8);
  const Bytes before = IconOf(3);
  TempFile file(before, ".ico");
  // Built by hand because SaveWith fixes the prepare callback.
  host::SaveSettings s;
  s.format = FMT_ICO;
  s.bitsPerPixel = 8;
  s.page = 2;
  s.optionFlags = OPT_INSERT_PAGE;
  s.prepare = &PrepareAnsweringCreateOnce;
  g_preparesAnsweringCreate = 1;
  s.finish = &testsupport::InjectedFinish;
  s.fetchRow = &testsupport::InjectedFetch;
  host::SaveRequest request(file.Path16(), source->get(), s);
  // ERR_CREATE is also what deleting from a missing file answers, so the code alone does not say
  // where it came from. If the save took it for a missing icon and started afresh, the second
  // preparation would succeed and this would be SUCCESS.
  EXPECT_EQ(bmp::SaveImage(request.get()), ERR_CREATE);
  EXPECT_EQ(file.Read(), before);
}

// ---------------------------------------------------------------------------------------------
// Failures at every point: a failed edit leaves the file as it was.

struct FailCase {
  const char* name;
  Edit edit;       // page 0 marks a deletion of page `deletePage`
  // Nonzero deletes this page; 0 runs the save in `edit`.
  std::int32_t deletePage;
  // The kind of kernel call that is made to fail, one occurrence per run.
  ZcOperation op;
};

class IconEditFailures : public testsupport::KernelCheck, public ::testing::WithParamInterface<FailCase> {};

TEST_P(IconEditFailures, LeaveTheFileAsItWasAndReadable) {
  const FailCase& c = GetParam();
  auto source = MakeSource(24, 24, c.edit.bits);
  const Bytes before = IconOf(3);
  const bool deletion = c.deletePage != 0;
  const auto run = [&](const TempFile& file) {
    return deletion ? Delete(file, c.deletePage) : SaveWith(file.Path16(), *source, c.edit);
  };
  // A run without failures on a scratch copy counts how many calls of this kind the edit makes.
  // The loop below then repeats the edit that many times, failing call 1, then call 2, up to the
  // last.
  std::int64_t calls = 0;
  {
    TempFile probe(before, ".ico");
    zcDiagResetCalls();
    ASSERT_EQ(run(probe), SUCCESS);
    calls = zcDiagCallCount(c.op);
  }
  // With no calls the loop would have no rounds and the case would pass without testing anything.
  ASSERT_GT(calls, 0);
  const bool pillow = HavePillow();
  // Pillow's reading of the untouched file serves as the reference, so the test depends on no
  // particular wording of its output.
  const std::string pillowBefore = [&] {
    TempFile f(before, ".ico");
    return pillow ? PillowPages(f) : std::string();
  }();
  for (std::int64_t n = 1; n <= calls; ++n) {
    // Each round starts from a new copy, so a file damaged in one round cannot affect the next.
    TempFile file(before, ".ico");
    zcDiagResetCalls();
    zcDiagFailNth(c.op, n);
    const std::int32_t result = run(file);
    zcDiagFailNth(-1, 0);
    if (result == SUCCESS) continue;  // a failure the edit does not depend on (the undo's own calls)
    EXPECT_EQ(file.Read(), before) << "call " << n << " answered " << result;
    // The widths of IconOf(3), in page order. This goes through the filter's own reading, in
    // addition to the comparison of bytes.
    EXPECT_EQ(DescribedWidths(file), (std::vector<std::int32_t>{8, 12, 16})) << "call " << n;
    if (pillow) {
      EXPECT_EQ(PillowPages(file), pillowBefore) << "call " << n;
    }
  }
#if !defined(_WIN32)
  // Comes after the loop, so the checks that do not need Pillow have already run.
  if (!pillow) GTEST_SKIP() << "python3-pil is not installed: Pillow's reading was not checked";
#endif
}

// The lock and global memory rows use PNG pages. The deletions cover the first, middle and last
// page, since each leaves a different number of entries behind the slot to move.
const FailCase kFailures[] = {
    {"InsertWrites", {FMT_ICO, 8, 2, OPT_INSERT_PAGE}, 0, ZC_OP_FILEWRITE},
    {"InsertReads", {FMT_ICO, 8, 1, OPT_INSERT_PAGE}, 0, ZC_OP_FILEREAD},
    {"InsertSeeks", {FMT_ICO, 4, 3, OPT_INSERT_PAGE}, 0, ZC_OP_FILESEEK},
    {"InsertCallbacks", {FMT_ICO, 8, 2, OPT_INSERT_PAGE}, 0, ZC_OP_CALLBACK},
    {"InsertMemory", {FMT_ICO, 8, 2, OPT_INSERT_PAGE}, 0, ZC_OP_MEMALLOC},
    {"ReplaceWrites", {FMT_ICO, 24, 2, OPT_REPLACE_PAGE}, 0, ZC_OP_FILEWRITE},
    {"PngInsertWrites", {FMT_ICO_PNG, 32, 1, OPT_INSERT_PAGE}, 0, ZC_OP_FILEWRITE},
    {"PngInsertLocks", {FMT_ICO_PNG, 32, 1, OPT_INSERT_PAGE}, 0, ZC_OP_GLOBALLOCK},
    {"PngInsertGlobals", {FMT_ICO_PNG, 32, 1, OPT_INSERT_PAGE}, 0, ZC_OP_GLOBALALLOC},
    {"PngReplaceCallbacks", {FMT_ICO_PNG, 32, 3, OPT_REPLACE_PAGE}, 0, ZC_OP_CALLBACK},
    {"DeleteWrites", {}, 2, ZC_OP_FILEWRITE},
    {"DeleteFirstWrites", {}, 1, ZC_OP_FILEWRITE},
    {"DeleteReads", {}, 3, ZC_OP_FILEREAD},
    {"DeleteSeeks", {}, 1, ZC_OP_FILESEEK},
};
INSTANTIATE_TEST_SUITE_P(EveryCall, IconEditFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
