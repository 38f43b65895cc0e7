// The stand-in kernel: files, tracked memory, bitmaps, movable memory, the loader, display
// binding and failure injection.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <dlfcn.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "base/WinApi.h"
#include "ZelcoreDiag.h"
#include "ZelcoreHostServices.h"
#include "support/KernelCheck.h"
#include "support/LibraryFiles.h"

namespace {

namespace fs = std::filesystem;
using Record = std::array<std::uint8_t, rec::bitmap::kSize>;

// Widens char by char without decoding, so it is right for ASCII text only. Names with other
// characters are built from u"" literals instead, as in FileNamesBecomeUtf8.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

#if defined(_WIN32)
int Pid() { return _getpid(); }
#else
int Pid() { return ::getpid(); }
#endif

// Gives every test its own scratch directory on top of the counter checks. before_ comes from
// KernelCheck, and a test that makes a bad free on purpose raises before_.badFrees by the same
// number, so that its own misuse does not read as a change.
class KernelTest : public testsupport::KernelCheck {
 protected:
  void SetUp() override {
    KernelCheck::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // A parameterised test has slashes in both names, which would turn into nested directories.
    // "Zelcore/FileOpenTest" and "FlagsAndPermissions/MissingRead" become the single component
    // "Zelcore_FileOpenTest_FlagsAndPermissions_MissingRead". The process id put before it keeps
    // two runs of the same test at one time apart.
    for (char& c : name)
      if (c == '/') c = '_';
    dir_ = fs::temp_directory_path() / ("zelcore_test_" + std::to_string(Pid()) + "_" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The error_code form does not throw when a file cannot be removed, so the base TearDown below
    // still runs.
    std::error_code ec;
    fs::remove_all(dir_, ec);
    KernelCheck::TearDown();
  }
  std::string Path(const char* leaf) const { return (dir_ / leaf).string(); }
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the caller opens it by other means. Binary mode keeps Windows from changing line ends.
  void WriteFile(const std::string& path, const std::string& bytes) const {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

// ---- Files ----------------------------------------------------------------------------------

struct OpenCase {
  const char* name;
  // Whether f.bin is there before the call, holding ten bytes. That makes sizeAfter telling: 10
  // means untouched, 0 means emptied.
  bool exists;
  std::int32_t flags;
  std::int32_t permission;
  bool opens;
  std::int64_t sizeAfter;  // -1: no file afterwards
};

// GoogleTest finds this by argument lookup and prints the case's name in failure messages, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because KernelTest already derives from
// testing::Test; TestWithParam would bring in a second Test base.
class FileOpenTest : public KernelTest, public ::testing::WithParamInterface<OpenCase> {};

// Opens f.bin once as the case says, then looks at the disk after the handle is closed. The size
// is checked after a refusal too: a refused open must neither create a missing file nor shorten an
// existing one.
TEST_P(FileOpenTest, FlagsAndPermissions) {
  const OpenCase& c = GetParam();
  std::string path = Path("f.bin");
  if (c.exists) WriteFile(path, "0123456789");
  std::u16string name = Wide(path);
  std::int64_t h = FileOpen(name.c_str(), c.flags, c.permission);
  EXPECT_EQ(h != -1, c.opens);
  if (h != -1) {
    EXPECT_EQ(FileClose(h), 0);
  }
  if (c.sizeAfter < 0) {
    EXPECT_FALSE(fs::exists(path));
  } else {
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(path)), c.sizeAfter);
  }
}

// CreateEmptiesExisting and ReadWriteKeepsBytes differ in the flags that matter: over the same ten
// bytes, 0x102 leaves 0 and 2 leaves 10. The last two cases use an existing file, so their refusal
// can only come from the flags.
INSTANTIATE_TEST_SUITE_P(
    Zelcore, FileOpenTest,
    ::testing::Values(OpenCase{"MissingRead", false, 0, 0x100, false, -1},
                      OpenCase{"MissingReadWrite", false, 2, 0x100, false, -1},
                      OpenCase{"MissingCreate", false, 0x102, 0x80, true, 0},
                      OpenCase{"CreateEmptiesExisting", true, 0x102, 0x80, true, 0},
                      OpenCase{"ReadKeepsBytes", true, 0, 0x100, true, 10},
                      OpenCase{"ReadWriteKeepsBytes", true, 2, 0x100, true, 10},
                      OpenCase{"UnknownFlags", true, 0x1000, 0x100, false, 10},
                      OpenCase{"BadAccess", true, 3, 0x100, false, 10}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, FileOpenRefusesBadNames) {
  EXPECT_EQ(FileOpen(nullptr, 0, 0x100), -1);
  EXPECT_EQ(FileOpen(u"", 0, 0x100), -1);
  // A high surrogate followed by "b" has no partner and so no UTF-8 form. The open below uses the
  // creating flags, so it cannot fail merely because the file is missing.
  std::u16string lone = Wide(Path("a")) + u'\xD800' + u"b";
  EXPECT_EQ(FileOpen(lone.c_str(), 0x102, 0x80), -1);
  std::u16string dir = Wide(dir_.string());
  EXPECT_EQ(FileOpen(dir.c_str(), 0, 0x100), -1);  // a directory is not a file
}

TEST_F(KernelTest, FileNamesBecomeUtf8) {
  std::u16string name = Wide(dir_.string() + "/") + u"\u00e9\U0001F600.bin";
  std::int64_t h = FileOpen(name.c_str(), 0x102, 0x80);
  ASSERT_NE(h, -1);
  EXPECT_EQ(FileClose(h), 0);
  // U+00E9 becomes the two bytes C3 A9. U+1F600 is two units in the UTF-16 name but must become
  // the one four-byte sequence F0 9F 98 80, not two sequences of three bytes.
  EXPECT_TRUE(fs::exists(dir_ / fs::u8path("\xC3\xA9\xF0\x9F\x98\x80.bin")));
}

TEST_F(KernelTest, FileReadStopsAtEnd) {
  std::string path = Path("r.bin");
  WriteFile(path, "0123456789");
  std::u16string name = Wide(path);
  std::int64_t h = FileOpen(name.c_str(), 0, 0x100);
  ASSERT_NE(h, -1);
  char buf[32] = {};
  EXPECT_EQ(FileRead(h, buf, 4), 4);
  // Four of the ten bytes are gone, so a request for 32 is answered with the 6 that are left,
  // which is not an error.
  EXPECT_EQ(FileRead(h, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_LE(FileRead(h, buf, sizeof buf), 0);
  EXPECT_LE(FileWrite(h, "x", 1), 0);  // opened for reading only
  EXPECT_EQ(FileClose(h), 0);
  // A closed handle is dead: a second close and a read through it are both answered with -1 rather
  // than reaching some other open file.
  EXPECT_EQ(FileClose(h), -1);
  EXPECT_EQ(FileRead(h, buf, 1), -1);
}

struct SeekCase {
  const char* name;
  std::int64_t offset;
  // As the table shows, 0 counts from the start, 1 from the current position and 2 from the end.
  // With position 4 and ten bytes, offset 2 from origin 1 gives 6, and offset -1 from origin 2
  // gives 9.
  std::int32_t origin;
  std::int64_t expected;  // the answer; the position is 4 before the call
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class FileSeekTest : public KernelTest, public ::testing::WithParamInterface<SeekCase> {};

// A file on disk and the same bytes through a handle over memory seek alike.
TEST_P(FileSeekTest, Targets) {
  const SeekCase& c = GetParam();
  std::string path = Path("s.bin");
  const std::string bytes = "0123456789";
  WriteFile(path, bytes);
  std::u16string name = Wide(path);
  for (const bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    std::int64_t h = memory ? zcOpenMemoryFile(bytes.data(), bytes.size()) : FileOpen(name.c_str(), 0, 0x100);
    ASSERT_NE(h, -1);
    // The start at 4 is what tells a refused seek from one that went to the beginning.
    ASSERT_EQ(FileSeek(h, 4, 0), 4);
    EXPECT_EQ(FileSeek(h, c.offset, c.origin), c.expected);
    if (c.expected == -1) {
      // Moving by 0 from the current position asks where the handle stands. It is needed because a
      // target of -1, as in NegativeStart, looks the same as the refusal in the answer alone.
      EXPECT_EQ(FileSeek(h, 0, 1), 4) << "a refused seek moves nothing";
    }
    EXPECT_EQ(FileClose(h), 0);
  }
}

TEST_F(KernelTest, MemoryFileReadsLikeAFileAndRefusesWrites) {
  const std::string bytes = "0123456789";
  std::int64_t h = zcOpenMemoryFile(bytes.data(), bytes.size());
  ASSERT_NE(h, -1);
  char buf[32] = {};
  EXPECT_EQ(FileRead(h, buf, 4), 4);
  EXPECT_EQ(FileRead(h, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(FileRead(h, buf, sizeof buf), 0);
  // The position may lie beyond the ten bytes, as with a file on disk. The read there gives 0 and
  // the handle stays usable, which the seek back to 8 shows.
  EXPECT_EQ(FileSeek(h, 20, 0), 20);  // past the end: allowed, and reads nothing
  EXPECT_EQ(FileRead(h, buf, 1), 0);
  EXPECT_EQ(FileSeek(h, 8, 0), 8);
  EXPECT_EQ(FileRead(h, buf, 4), 2);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(FileRead(h, nullptr, 1), -1);
  EXPECT_EQ(FileWrite(h, "x", 1), -1);
  EXPECT_EQ(FileWrite(h, nullptr, 0), -1) << "nor cut";
  // A write of nothing cuts a file on disk at its position, 10 here as well as the length, so the
  // refusal above is checked by its answer and this line confirms that ten bytes remain.
  EXPECT_EQ(FileSeek(h, 0, 2), 10);
  EXPECT_EQ(FileClose(h), 0);
  EXPECT_EQ(FileClose(h), -1);

  // A null pointer is accepted when the size is 0 and gives an ordinary handle at its end; with a
  // size of 1, below, it is refused.
  const std::int64_t empty = zcOpenMemoryFile(nullptr, 0);
  ASSERT_NE(empty, -1);
  EXPECT_EQ(FileRead(empty, buf, 1), 0);
  EXPECT_EQ(FileSeek(empty, 0, 2), 0);
  EXPECT_EQ(FileClose(empty), 0);
  EXPECT_EQ(zcOpenMemoryFile(nullptr, 1), -1);
}

// PastEnd is 10 + 5 = 15 and is allowed. NegativeCurrent is 4 - 5 and NegativeEnd 10 - 11, both
// before the start and refused. Overflow adds INT64_MAX to position 4, which does not fit 64 bits.
// Far would come back as 0 if the offset were cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Zelcore, FileSeekTest,
    ::testing::Values(SeekCase{"Start", 3, 0, 3}, SeekCase{"Current", 2, 1, 6},
                      SeekCase{"End", -1, 2, 9}, SeekCase{"PastEnd", 5, 2, 15},
                      SeekCase{"Far", INT64_C(0x100000000), 0, INT64_C(0x100000000)},
                      SeekCase{"NegativeStart", -1, 0, -1}, SeekCase{"NegativeCurrent", -5, 1, -1},
                      SeekCase{"NegativeEnd", -11, 2, -1}, SeekCase{"Overflow", INT64_MAX, 1, -1},
                      SeekCase{"BadOrigin", 0, 3, -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A name given to bytes in memory opens them for reading; it is refused for writing and cannot
// be given twice. Only names with the memory mark are taken, so no real file's name can be
// given to other bytes, and a marked name is never looked for in the file system.
TEST_F(KernelTest, NamedMemoryFileTakesOnlyMarkedNames) {
  const std::string path = Path("named.bin");
  WriteFile(path, "on disk");
  const std::u16string file = Wide(path);
  const std::u16string name = std::u16string(1, ZC_MEMORY_NAME_MARK) + u"named bytes";
  const std::string bytes = "in memory";
  // zcNameMemoryFile answers 1 when it takes a name and 0 when it refuses. This name belongs to a
  // real file and lacks the mark; the later readAll of it must still give the bytes on disk.
  EXPECT_EQ(zcNameMemoryFile(file.c_str(), bytes.data(), bytes.size(), nullptr, nullptr), 0);
  EXPECT_EQ(zcNameMemoryFile(u"", bytes.data(), bytes.size(), nullptr, nullptr), 0);
  EXPECT_EQ(FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ), -1);  // not named yet
  ASSERT_EQ(zcNameMemoryFile(name.c_str(), bytes.data(), bytes.size(), nullptr, nullptr), 1);
  EXPECT_EQ(zcNameMemoryFile(name.c_str(), bytes.data(), bytes.size(), nullptr, nullptr), 0);
  // Reads a whole file by name. A refused open gives the text "(no open)", which keeps it apart
  // from a file that opens but holds nothing.
  auto readAll = [](const std::u16string& n) {
    char buf[32] = {};
    const std::int64_t h = FileOpen(n.c_str(), ZC_OPEN_READ, ZC_PERM_READ);
    if (h == -1) return std::string("(no open)");
    const std::int32_t got = FileRead(h, buf, sizeof buf);
    EXPECT_EQ(FileClose(h), 0);
    return std::string(buf, got > 0 ? static_cast<std::size_t>(got) : 0);
  };
  EXPECT_EQ(readAll(name), bytes);
  EXPECT_EQ(readAll(file), "on disk");
  EXPECT_EQ(FileOpen(name.c_str(), ZC_OPEN_READ_WRITE, ZC_PERM_READ), -1);
  // The creating flag gets no further than plain writing does: the name stays bound to its bytes
  // until zcForgetMemoryFile.
  EXPECT_EQ(FileOpen(name.c_str(), ZC_OPEN_READ_WRITE | ZC_OPEN_CREATE, ZC_PERM_WRITE), -1);
  zcForgetMemoryFile(name.c_str());
  EXPECT_EQ(readAll(name), "(no open)");
  EXPECT_EQ(readAll(file), "on disk");
}

// The kernel keeps named bytes until the name is forgotten and every handle opened through it
// has closed, whichever comes last, then hands them back once: a handle opened before the name
// is forgotten reads on (the bytes are freed only by the release, so ASan sees any late read).
TEST_F(KernelTest, NamedMemoryFileIsReleasedOnceAfterTheLastHandle) {
  // Owner of the named bytes, passed as the user pointer. It must outlive both the name and the
  // handles, since the release writes to it.
  struct Held {
    std::vector<char> bytes;
    int released = 0;
  };
  // Captures nothing, so it converts to the plain function pointer the kernel takes. clear alone
  // would keep the buffer allocated; the shrink asks for it to be given back, which is what makes
  // a late read visible.
  const auto release = [](void* user) {
    auto* held = static_cast<Held*>(user);
    ++held->released;
    held->bytes.clear();
    held->bytes.shrink_to_fit();
  };
  const std::u16string name = std::u16string(1, ZC_MEMORY_NAME_MARK) + u"released bytes";
  // Runs both orders of the last close and the forgetting. The same name serves twice, which works
  // because each round ends with it forgotten.
  for (const bool forgetFirst : {true, false}) {
    SCOPED_TRACE(forgetFirst ? "forgotten before the close" : "closed before the forget");
    Held held{{'a', 'b', 'c', 'd', 'e', 'f'}, 0};
    ASSERT_EQ(zcNameMemoryFile(name.c_str(), held.bytes.data(), held.bytes.size(), release, &held), 1);
    const std::int64_t first = FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ);
    const std::int64_t second = FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ);
    ASSERT_NE(first, -1);
    ASSERT_NE(second, -1);
    char buf[4] = {};
    ASSERT_EQ(FileRead(first, buf, 2), 2);
    if (forgetFirst) {
      zcForgetMemoryFile(name.c_str());
      EXPECT_EQ(held.released, 0);
      EXPECT_EQ(FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ), -1);
      // The name is gone, but the handle keeps its bytes and its place: two were read before, so
      // the next four are "cdef".
      ASSERT_EQ(FileRead(first, buf, 4), 4);
      EXPECT_EQ(std::string(buf, 4), "cdef");
      EXPECT_EQ(FileClose(first), 0);
      EXPECT_EQ(held.released, 0);
      // The second handle has a position of its own. Three back from the end of six bytes is 3,
      // and a request for four there gets the three bytes "def".
      EXPECT_EQ(FileSeek(second, -3, 2), 3);
      ASSERT_EQ(FileRead(second, buf, 4), 3);
      EXPECT_EQ(std::string(buf, 3), "def");
      EXPECT_EQ(FileClose(second), 0);
    } else {
      EXPECT_EQ(FileClose(first), 0);
      EXPECT_EQ(FileClose(second), 0);
      // Both handles are closed, yet the name still holds the bytes and could be opened again, so
      // nothing is released until it is forgotten.
      EXPECT_EQ(held.released, 0);
      zcForgetMemoryFile(name.c_str());
    }
    EXPECT_EQ(held.released, 1);
    zcForgetMemoryFile(name.c_str());  // forgetting again releases nothing more
    EXPECT_EQ(held.released, 1);
  }
  // A name refused (taken) hands nothing back.
  Held taken{{'x'}, 0}, other{{'y'}, 0};
  ASSERT_EQ(zcNameMemoryFile(name.c_str(), taken.bytes.data(), 1, release, &taken), 1);
  EXPECT_EQ(zcNameMemoryFile(name.c_str(), other.bytes.data(), 1, release, &other), 0);
  zcForgetMemoryFile(name.c_str());
  EXPECT_EQ(taken.released, 1);
  EXPECT_EQ(other.released, 0);
}

TEST_F(KernelTest, FileWriteOfNothingCutsTheFile) {
  std::string path = Path("t.bin");
  std::u16string name = Wide(path);
  std::int64_t h = FileOpen(name.c_str(), 0x102, 0x80);
  ASSERT_NE(h, -1);
  EXPECT_EQ(FileWrite(h, "0123456789", 10), 10);
  EXPECT_EQ(FileSeek(h, 4, 0), 4);
  // A write of zero bytes sets the end of the file at the current position. Ten bytes were written
  // and the position is 4, so 4 stay, as the seek to the end, the read and the size on disk each
  // confirm.
  EXPECT_EQ(FileWrite(h, nullptr, 0), 0);
  EXPECT_EQ(FileSeek(h, 0, 2), 4);
  EXPECT_EQ(FileSeek(h, 0, 0), 0);
  char buf[16];
  EXPECT_EQ(FileRead(h, buf, sizeof buf), 4);
  EXPECT_EQ(FileClose(h), 0);
  EXPECT_EQ(fs::file_size(path), 4u);
}

// Write-behind only asks the system to start writing pages early: a file written with it on,
// in pieces that pass its threshold several times, rewritten in place and cut, reads back with
// the bytes and gave the answers of the same writes with it off. The setting is the calling
// thread's, answered back by the next call.
TEST_F(KernelTest, WriteBehindChangesNoByteAndIsTheThreadsOwn) {
  std::vector<char> piece(3 << 20);
  // i * 7 alone repeats every 256 bytes and would make all pages alike. Adding i / 4096 shifts
  // each page by one from the page before, so neighbouring pages put in each other's place would
  // show.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + i / 4096);
  // Makes the same calls on a given path and returns what each answered, so that the two runs can
  // be compared by answer as well as by content.
  const auto writeAll = [&](const std::string& path) {
    std::vector<std::int64_t> answers;
    const std::u16string name = Wide(path);
    const std::int64_t h = FileOpen(name.c_str(), 0x102, 0x80);
    EXPECT_NE(h, -1);
    for (int i = 0; i < 5; ++i) answers.push_back(FileWrite(h, piece.data(), static_cast<std::uint32_t>(piece.size())));
    answers.push_back(FileSeek(h, 1000, 0));
    answers.push_back(FileWrite(h, "rewritten", 9));
    answers.push_back(FileSeek(h, 0, 2));
    // Five pieces of 3 MiB make 15 MiB. The cut at 12 MiB falls where the fifth piece starts, so
    // data that may already be on its way to the disk has to go again.
    answers.push_back(FileSeek(h, 12 << 20, 0));
    answers.push_back(FileWrite(h, nullptr, 0));
    answers.push_back(FileClose(h));
    return answers;
  };
  EXPECT_EQ(zcSetWriteBehind(0), 0) << "off by default";
  const std::vector<std::int64_t> plain = writeAll(Path("plain.bin"));
  EXPECT_EQ(zcSetWriteBehind(1), 0);
  int elsewhere = -1;
  // The new thread asks while this one has the setting on. An answer of 0 shows that it starts
  // from the default, and the 0 it sets must not switch this thread off, which the answer of 1
  // further down proves.
  std::thread([&] { elsewhere = zcSetWriteBehind(0); }).join();
  EXPECT_EQ(elsewhere, 0) << "another thread keeps its own setting";
  const std::vector<std::int64_t> behind = writeAll(Path("behind.bin"));
  // Answers the 1 set above and leaves the thread at the default for whatever runs on it next.
  EXPECT_EQ(zcSetWriteBehind(0), 1);
  EXPECT_EQ(behind, plain);
  std::ifstream a(Path("plain.bin"), std::ios::binary), b(Path("behind.bin"), std::ios::binary);
  const std::string bytesA((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string bytesB((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytesA.size(), std::size_t{12} << 20);
  // Compared as a plain truth value, because EXPECT_EQ would print both strings of 12 MiB on a
  // failure.
  EXPECT_TRUE(bytesA == bytesB);
}

// ---- Tracked memory -------------------------------------------------------------------------

TEST_F(KernelTest, MemAllocChecksSizeAndLimit) {
  // The product of count and size must be checked before it is used. UINT64_MAX * 2 does not fit
  // 64 bits, and 2^32 * 2^32 in the next line wraps to exactly 0, which would pass for the empty
  // request that is granted further down.
  EXPECT_EQ(MemAlloc(UINT64_MAX, 2, __LINE__, "t"), nullptr);
  EXPECT_EQ(MemAlloc(UINT64_C(1) << 32, UINT64_C(1) << 32, __LINE__, "t"), nullptr);
  EXPECT_EQ(MemAlloc(1, (UINT64_C(4) << 30) + 1, __LINE__, "t"), nullptr) << "the default limit is 4 GiB";
  // An empty request, by count or by size, still gives a real block with an address of its own, to
  // be freed like any other.
  void* a = MemAlloc(0, 8, __LINE__, "t");
  void* b = MemAlloc(8, 0, __LINE__, "t");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  zcDiagSetMemoryLimit(1000);
  void* c = MemAlloc(1, 600, __LINE__, "t");
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(MemAlloc(1, 600, __LINE__, "t"), nullptr) << "600 + 600 passes the limit";
  Record r{};
  // 100 pixels at 8 bits make rows of 100 bytes, 1000 for ten rows. Together with the 600 bytes
  // still held that passes the limit of 1000.
  EXPECT_EQ(CreateBitmap(r.data(), 272, 1, 100, 10, 8, 0, nullptr, 4, 0, 0), ERR_NOMEM)
      << "bitmap storage shares the limit";
  zcDiagSetMemoryLimit(UINT64_C(4) << 30);
  MemFree(c, __LINE__, "t");
  MemFree(b, __LINE__, "t");
  MemFree(a, __LINE__, "t");
  MemFree(nullptr, __LINE__, "t");
}

TEST_F(KernelTest, MemFreeOfAForeignBlockIsCountedNotFreed) {
  int onStack = 0;
  // The vector frees this block itself at the end of the test, so a MemFree that really released
  // it would make a double free.
  std::vector<int> heap(4);
  MemFree(&onStack, __LINE__, "t");
  MemFree(heap.data(), __LINE__, "t");
  void* p = MemAlloc(1, 4, __LINE__, "t");
  MemFree(p, __LINE__, "t");
  MemFree(p, __LINE__, "t");  // twice
  EXPECT_EQ(testsupport::Counts().badFrees, before_.badFrees + 3);
  // Takes the three deliberate bad frees, stack, foreign heap and repeated, into the starting
  // count.
  before_.badFrees += 3;
}

TEST_F(KernelTest, LeakReportNamesLineAndSource) {
  void* p = MemAlloc(7, 1, 4242, "common\\Bmp");
  ASSERT_NE(p, nullptr);
  std::vector<char> text(1 << 16);
  // At least one line, not exactly one, since blocks held elsewhere in the process may be listed
  // too. The text searched for below carries the product 7 * 1, the line and the source as they
  // were given to MemAlloc.
  EXPECT_GE(zcDiagLeakReport(text.data(), text.size()), 1);
  EXPECT_NE(std::string(text.data()).find("7 bytes at line 4242 of common\\Bmp"), std::string::npos);
  // Too small for any line of the report. strlen under 4 shows that the terminator was written
  // inside the buffer.
  char tiny[4];
  zcDiagLeakReport(tiny, sizeof tiny);
  EXPECT_LT(std::strlen(tiny), sizeof tiny) << "whole lines only, terminated";
  MemFree(p, __LINE__, "common\\Bmp");
}

// ---- Bitmaps --------------------------------------------------------------------------------

struct InitCase {
  const char* name;
  std::int32_t width, height, bits;
  std::int32_t result;
  // Expected bytes per row, rounded up to a multiple of four. 33 pixels at 1 bit need 5 bytes and
  // take 8; 3 pixels at 24 bits need 9 and take 12.
  std::int32_t stride;
};

void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitBitmapTest : public KernelTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitBitmapTest, StrideAndRefusals) {
  const InitCase& c = GetParam();
  Record r;
  r.fill(0xAB);  // an uninitialised record
  std::int32_t result = InitBitmap(r.data(), 272, c.width, c.height, c.bits);
  EXPECT_EQ(result, c.result);
  if (result == SUCCESS) {
    using namespace rec::bitmap;
    EXPECT_EQ(rec::Get<Width>(r.data()), c.width);
    EXPECT_EQ(rec::Get<Height>(r.data()), c.height);
    EXPECT_EQ(rec::Get<BitsPerPixel>(r.data()), c.bits);
    EXPECT_EQ(rec::Get<BytesPerLine>(r.data()), c.stride);
    // The record was filled with 0xAB, so a zero here was written by InitBitmap and not left over.
    EXPECT_EQ(rec::Get<Flags>(r.data()), 0u);
    // 2, 16 or 256 entries for 1, 4 or 8 bits, and none above. The palette pointer is set at every
    // depth, even where the count is 0.
    EXPECT_EQ(rec::Get<PaletteCount>(r.data()), c.bits <= 8 ? 1 << c.bits : 0);
    EXPECT_EQ(rec::Get<Palette>(r.data()), zcBitmapPalette(r.data()));
    EXPECT_NE(rec::Get<Palette>(r.data()), nullptr);
    EXPECT_EQ(rec::Get<ViewPerspective>(r.data()), VIEW_BOTTOM_UP);
    EXPECT_EQ(rec::Get<Order>(r.data()), c.bits > 8 ? ORDER_BGR : ORDER_PALETTE);
    EXPECT_EQ(rec::Get<XResolution>(r.data()), 96);
    EXPECT_EQ(rec::Get<YResolution>(r.data()), 96);
    EXPECT_EQ(AllocateBitmap(r.data(), 1), SUCCESS);
    EXPECT_EQ(rec::Get<Flags>(r.data()) & BITMAP_OWNS_STORAGE, 1u);
  } else {
    // A refused InitBitmap must not leave a bitmap registered, as the caller has no reason to free
    // one.
    EXPECT_EQ(testsupport::Counts().bitmaps, before_.bitmaps);
  }
  // Also runs after a refusal, when the record is still the 0xAB filling; FreeBitmap has to leave
  // such a record alone.
  FreeBitmap(r.data());
}

// StrideOver32Bits needs 8589934588 bytes for one row. ImageOverLimit has rows of 4 MiB, 2048 of
// them, so 8 GiB against a limit of 4. ImageOver64Bits has a stride of 2147483644, which still
// fits 32 bits, but some 2^62 bytes in all.
INSTANTIATE_TEST_SUITE_P(
    Zelcore, InitBitmapTest,
    ::testing::Values(InitCase{"OneBit", 1, 1, 1, SUCCESS, 4}, InitCase{"OneBit33", 33, 2, 1, SUCCESS, 8},
                      InitCase{"FourBit", 9, 2, 4, SUCCESS, 8}, InitCase{"EightBit", 5, 3, 8, SUCCESS, 8},
                      InitCase{"Sixteen", 3, 1, 16, SUCCESS, 8}, InitCase{"TwentyFour", 3, 1, 24, SUCCESS, 12},
                      InitCase{"ThirtyTwo", 3, 1, 32, SUCCESS, 12}, InitCase{"Empty", 0, 0, 8, SUCCESS, 0},
                      InitCase{"NegativeWidth", -1, 1, 8, ERR_BAD_PARAM, 0},
                      InitCase{"NegativeHeight", 1, -1, 8, ERR_BAD_PARAM, 0},
                      InitCase{"BadDepth", 1, 1, 3, ERR_BAD_BPP, 0},
                      InitCase{"StrideOver32Bits", INT32_MAX, 1, 32, ERR_NOMEM, 0},
                      InitCase{"ImageOverLimit", 1 << 20, 1 << 11, 32, ERR_NOMEM, 0},
                      InitCase{"ImageOver64Bits", INT32_MAX / 4, INT32_MAX, 32, ERR_NOMEM, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, BitmapCallsRefuseRecordsTheyDoNotKnow) {
  Record r;
  r.fill(0xCD);
  std::uint8_t row[8] = {};
  EXPECT_EQ(InitBitmap(nullptr, 272, 1, 1, 8), ERR_BAD_PARAM);
  // The record size must be 272; one byte less is refused before the record is used.
  EXPECT_EQ(InitBitmap(r.data(), 271, 1, 1, 8), ERR_BAD_PARAM);
  EXPECT_EQ(AllocateBitmap(r.data(), 1), ERR_BAD_PARAM);
  EXPECT_EQ(PutBitmapRow(r.data(), row, 0, 1), ERR_BAD_PARAM);
  EXPECT_EQ(GetBitmapRow(r.data(), row, 0, 1), ERR_BAD_PARAM);
  EXPECT_EQ(AccessBitmap(r.data(), 0), ERR_BAD_PARAM);
  FreeBitmap(r.data());
  FreeBitmap(nullptr);

  // A byte copy of a live record is not that bitmap: freeing it must not free the original.
  Record live{};
  ASSERT_EQ(CreateBitmap(live.data(), 272, 1, 2, 2, 8, 0, nullptr, 4, 0, 0), SUCCESS);
  Record copy = live;
  FreeBitmap(copy.data());
  // Works only if the storage of the original is still there. A bitmap is known by the address of
  // its record, not by the contents, which are the same in the copy.
  EXPECT_EQ(PutBitmapRow(live.data(), row, 1, 4), SUCCESS);
  FreeBitmap(live.data());
  FreeBitmap(live.data());  // freed records are unknown
  EXPECT_EQ(rec::Get<rec::bitmap::Flags>(live.data()) & BITMAP_OWNS_STORAGE, 0u);
}

TEST_F(KernelTest, RowsAreCheckedAndInStorageOrder) {
  Record r{};
  ASSERT_EQ(InitBitmap(r.data(), 272, 10, 3, 8), SUCCESS);  // stride 12
  std::uint8_t row[16] = {};
  EXPECT_EQ(PutBitmapRow(r.data(), row, 0, 12), ERR_BAD_PARAM) << "no storage yet";
  ASSERT_EQ(AllocateBitmap(r.data(), 1), SUCCESS);
  // Counts are in bytes and may cover the whole stride: 12 is taken although the ten pixels fill
  // only 10, 13 is refused, and 0 is a valid request that copies nothing.
  const struct {
    std::int32_t row, count, result;
  } cases[] = {{0, 12, SUCCESS}, {2, 12, SUCCESS}, {2, 0, SUCCESS},       {-1, 12, ERR_BAD_PARAM},
               {3, 12, ERR_BAD_PARAM}, {0, 13, ERR_BAD_PARAM}, {0, -1, ERR_BAD_PARAM}};
  for (const auto& c : cases) {
    EXPECT_EQ(PutBitmapRow(r.data(), row, c.row, c.count), c.result) << c.row << " " << c.count;
    EXPECT_EQ(GetBitmapRow(r.data(), row, c.row, c.count), c.result) << c.row << " " << c.count;
  }
  EXPECT_EQ(PutBitmapRow(r.data(), nullptr, 0, 1), ERR_BAD_PARAM);
  for (std::uint8_t i = 0; i < 3; ++i) {
    std::memset(row, 10 + i, 12);
    ASSERT_EQ(PutBitmapRow(r.data(), row, i, 12), SUCCESS);
  }
  const std::uint8_t* pixels = zcBitmapPixels(r.data());
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(pixels[0], 10);
  EXPECT_EQ(pixels[12], 11);
  // Row y starts at y * 12 with no reversal, so row 1 is at byte 12 and the last byte of row 2 is
  // at 24 + 11 = 35.
  EXPECT_EQ(pixels[24 + 11], 12);
  ASSERT_EQ(GetBitmapRow(r.data(), row, 1, 5), SUCCESS);
  // The buffer still held the value 12 from the last row put, so 11 here was copied by the call.
  EXPECT_EQ(row[4], 11);
  FreeBitmap(r.data());
}

// Rows read bottom row first are copied from their end (the reads then run down through
// memory); the bytes are those of any other order. Every count around the 128-byte pieces and the
// 1024 bytes where that copy starts, rows read up, down and skipping, and nothing past the
// count written.
TEST_F(KernelTest, RowsReadInAnyOrderGiveTheirBytes) {
  Record r{};
  const std::int32_t width = 3001, height = 6;  // stride 3004
  ASSERT_EQ(CreateBitmap(r.data(), 272, 1, width, height, 8, 0, nullptr, 1, 0, 0), SUCCESS);
  const std::int32_t stride = rec::Get<rec::bitmap::BytesPerLine>(r.data());
  ASSERT_EQ(stride, 3004);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  for (std::int32_t y = 0; y < height; ++y) {
    // Fills the padding bytes as well, since counts up to 3004 are read back. x * 13 repeats every
    // 256 bytes; x / 256 shifts each repeat and y * 101 sets the rows apart, so bytes taken from a
    // wrong place differ.
    for (std::int32_t x = 0; x < stride; ++x) row[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(x * 13 + y * 101 + x / 256);
    ASSERT_EQ(PutBitmapRow(r.data(), row.data(), y, stride), SUCCESS);
  }
  const std::uint8_t* pixels = zcBitmapPixels(r.data());
  const std::vector<std::int32_t> orders[] = {{0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1, 0}, {5, 3, 2, 1, 4, 0}};
  // The counts stand on and beside the edges: 128 is one piece, 1024 the start of the other copy,
  // 1152 that start plus one piece, and 3004 the full row.
  for (const std::int32_t count : {1, 127, 128, 129, 1023, 1024, 1025, 1151, 1152, 1153, 3003, 3004}) {
    for (const auto& order : orders) {
      for (const std::int32_t y : order) {
        // One byte longer than the row, so that even the full count of 3004 leaves a 0xEE behind
        // it to show a write too far.
        std::vector<std::uint8_t> got(static_cast<std::size_t>(stride) + 1, 0xEE);
        ASSERT_EQ(GetBitmapRow(r.data(), got.data(), y, count), SUCCESS);
        const std::uint8_t* want = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        EXPECT_TRUE(std::equal(want, want + count, got.begin())) << "count " << count << " row " << y;
        EXPECT_TRUE(std::all_of(got.begin() + count, got.end(), [](std::uint8_t b) { return b == 0xEE; }))
            << "count " << count << " row " << y;
      }
    }
  }
  FreeBitmap(r.data());
}

TEST_F(KernelTest, CreateBitmapCopiesPaletteOrderAndView) {
  std::uint8_t palette[16 * 4];
  // All 64 bytes differ, from 0 to 189, so an entry or channel out of place is caught by the
  // comparison.
  for (int i = 0; i < 64; ++i) palette[i] = static_cast<std::uint8_t>(i * 3);
  Record r;
  r.fill(0x55);
  ASSERT_EQ(CreateBitmap(r.data(), 272, 1, 7, 5, 4, 0, palette, VIEW_TOP_DOWN, 0, 0), SUCCESS);
  EXPECT_EQ(rec::Get<rec::bitmap::ViewPerspective>(r.data()), VIEW_TOP_DOWN);
  EXPECT_EQ(rec::Get<rec::bitmap::Order>(r.data()), 0);
  EXPECT_EQ(rec::Get<rec::bitmap::BytesPerLine>(r.data()), 4);
  EXPECT_EQ(rec::Get<rec::bitmap::Flags>(r.data()) & BITMAP_OWNS_STORAGE, 1u);
  EXPECT_EQ(std::memcmp(rec::Get<rec::bitmap::Palette>(r.data()), palette, sizeof palette), 0);
  FreeBitmap(r.data());

  ASSERT_EQ(CreateBitmap(r.data(), 272, 1, 2, 2, 16, ORDER_565, nullptr, 4, 0, 0), SUCCESS);
  EXPECT_EQ(rec::Get<rec::bitmap::Order>(r.data()), ORDER_565);
  FreeBitmap(r.data());
}

TEST_F(KernelTest, FillBitmapTakesIndexOrColour) {
  Record r{};
  ASSERT_EQ(CreateBitmap(r.data(), 272, 1, 10, 2, 1, 0, nullptr, 4, 0, 0), SUCCESS);
  // 0x1000000 plus a number picks a palette entry instead of a colour. Entry 1 sets ten pixels at
  // 1 bit, giving 0xFF and 0xC0; the six spare bits and the rest of the four-byte row stay 0.
  ASSERT_EQ(FillBitmap(r.data(), 0x1000001), SUCCESS);
  const std::uint8_t* p = zcBitmapPixels(r.data());
  EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{0xFF, 0xC0, 0, 0, 0xFF, 0xC0, 0, 0}));
  EXPECT_EQ(FillBitmap(r.data(), 0x1000002), ERR_BAD_PARAM) << "no entry 2 at 1 bit";
  ASSERT_EQ(FillBitmap(r.data(), 0x000000), SUCCESS);  // black: nearest is entry 0
  EXPECT_EQ(p[0], 0);
  FreeBitmap(r.data());

  ASSERT_EQ(CreateBitmap(r.data(), 272, 1, 2, 1, 24, 1, nullptr, 4, 0, 0), SUCCESS);
  ASSERT_EQ(FillBitmap(r.data(), 0x00030201), SUCCESS);  // red 1, green 2, blue 3
  p = zcBitmapPixels(r.data());
  // A colour carries red in its lowest byte, while the row stores blue first, so 0x00030201
  // becomes 3, 2, 1. Two pixels take 6 bytes and the last 2 are padding.
  EXPECT_EQ(std::vector<int>(p, p + 8), (std::vector<int>{3, 2, 1, 3, 2, 1, 0, 0}));
  FreeBitmap(r.data());

  ASSERT_EQ(CreateBitmap(r.data(), 272, 1, 1, 1, 16, ORDER_565, nullptr, 4, 0, 0), SUCCESS);
  ASSERT_EQ(FillBitmap(r.data(), 0x000000FF), SUCCESS);
  p = zcBitmapPixels(r.data());
  // Full red is 31 in the top five bits: 31 << 11 = 0xF800. The pixel is stored low byte first,
  // hence the order in which the two bytes are joined.
  EXPECT_EQ(p[0] | (p[1] << 8), 0xF800);
  FreeBitmap(r.data());
}

TEST_F(KernelTest, AccessAndReleasePairUp) {
  Record r{};
  ASSERT_EQ(CreateBitmap(r.data(), 272, 1, 1, 1, 8, 0, nullptr, 4, 0, 0), SUCCESS);
  EXPECT_EQ(ReleaseBitmap(r.data(), 1, SUCCESS), ERR_BAD_PARAM) << "nothing open";
  ASSERT_EQ(AccessBitmap(r.data(), 0), SUCCESS);
  ASSERT_EQ(AccessBitmap(r.data(), 0), SUCCESS);
  EXPECT_EQ(testsupport::Counts().openAccesses, before_.openAccesses + 2);
  // ReleaseBitmap hands back the result passed to it, so a caller can end with it and keep an
  // earlier error. Accesses are counted: two were opened, and each needs its own release.
  EXPECT_EQ(ReleaseBitmap(r.data(), 1, -77), -77);
  EXPECT_EQ(ReleaseBitmap(r.data(), 1, SUCCESS), SUCCESS);
  FreeBitmap(r.data());
}

TEST_F(KernelTest, PalettesAreClampedAndCounted) {
  Record r{};
  ASSERT_EQ(InitBitmap(r.data(), 272, 1, 1, 8), SUCCESS);
  std::vector<std::uint8_t> big(300 * 4, 0x7E);
  EXPECT_EQ(SetBitmapPalette(r.data(), big.data(), 300), SUCCESS);
  EXPECT_EQ(rec::Get<rec::bitmap::PaletteCount>(r.data()), 256);
  EXPECT_EQ(SetBitmapPalette(r.data(), big.data(), 3), SUCCESS);
  EXPECT_EQ(rec::Get<rec::bitmap::PaletteCount>(r.data()), 3);
  EXPECT_EQ(SetBitmapPalette(r.data(), nullptr, -5), SUCCESS);
  EXPECT_EQ(rec::Get<rec::bitmap::PaletteCount>(r.data()), 0);
  // Setting fewer entries, or none, changes the count only. The last entry, at byte 1020, keeps
  // the value from the first call.
  EXPECT_EQ(rec::Get<rec::bitmap::Palette>(r.data())[255 * 4], 0x7E);
  FreeBitmap(r.data());

  std::uint8_t pal[256 * 4] = {};
  EXPECT_EQ(DefaultPalette(pal, 1), SUCCESS);
  // Entries are four bytes, blue, green, red and a zero. Entry 0 is black and entry 1 white at 1
  // bit.
  EXPECT_EQ(std::vector<int>(pal, pal + 8), (std::vector<int>{0, 0, 0, 0, 255, 255, 255, 0}));
  EXPECT_EQ(DefaultPalette(pal, 4), SUCCESS);
  EXPECT_EQ(std::vector<int>(pal + 9 * 4, pal + 10 * 4), (std::vector<int>{0, 0, 255, 0})) << "entry 9 red";
  EXPECT_EQ(std::vector<int>(pal + 15 * 4, pal + 16 * 4), (std::vector<int>{255, 255, 255, 0}));
  EXPECT_EQ(DefaultPalette(pal, 8), SUCCESS);
  EXPECT_EQ(std::vector<int>(pal + 255 * 4, pal + 256 * 4), (std::vector<int>{238, 238, 238, 0}));
  // A mark to show that a depth without a palette is refused before anything is written.
  std::memset(pal, 0x11, 8);
  EXPECT_EQ(DefaultPalette(pal, 24), ERR_BAD_BPP);
  EXPECT_EQ(pal[0], 0x11);
}

// ---- Movable memory and the loader ----------------------------------------------------------

TEST_F(KernelTest, GlobalBlocksLockAndTrack) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(GlobalSize(g), 16u);
  auto* p = static_cast<std::uint8_t*>(GlobalLock(g));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::vector<int>(p, p + 16), std::vector<int>(16, 0));
  // A second lock gives the same address and adds to the count, so the first unlock answers 1 and
  // the second 0. An unlock with nothing locked answers 0 as well.
  EXPECT_EQ(GlobalLock(g), p);
  EXPECT_EQ(GlobalUnlock(g), 1) << "still locked once";
  EXPECT_EQ(GlobalUnlock(g), 0);
  EXPECT_EQ(GlobalUnlock(g), 0);
  // Makes the next lock fail. That failure is spent on the call below, so the null after it comes
  // from the handle itself, which is the address of a local variable.
  zcDiagFailNth(ZC_OP_GLOBALLOCK, 1);
  EXPECT_EQ(GlobalLock(g), nullptr);
  EXPECT_EQ(GlobalLock(reinterpret_cast<HGLOBAL>(&p)), nullptr) << "not a global block";
  TrackGlobal(GLOBAL_FRESH_PNG_ICON, g, __LINE__, "t");
  EXPECT_EQ(testsupport::Counts().trackedGlobals, before_.trackedGlobals + 1);
  FreeGlobal(g, __LINE__, "t");

  zcDiagSetMemoryLimit(100);
  EXPECT_EQ(GlobalAlloc(0, 101), nullptr);
  zcDiagSetMemoryLimit(UINT64_C(4) << 30);

  // Freeing a block that was never tracked is a bad free, yet the block does go.
  HGLOBAL u = GlobalAlloc(0, 0);
  ASSERT_NE(u, nullptr);
  FreeGlobal(u, __LINE__, "t");
  EXPECT_EQ(testsupport::Counts().badFrees, before_.badFrees + 1);
  before_.badFrees += 1;
  EXPECT_EQ(GlobalFree(GlobalAlloc(0, 4)), nullptr);
}

std::u16string BinPath(const char* leaf) { return Wide(std::string(BMPF_BIN_DIR) + "/" + leaf); }

TEST_F(KernelTest, LibrariesAreReferenceCounted) {
  std::u16string path = BinPath(testsupport::kKernelFile);
  HMODULE a = LoadLibraryW(path.c_str());
  HMODULE b = LoadLibraryW(path.c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(testsupport::Counts().libraryRefs, before_.libraryRefs + 2);
  // The address found by name equals the one this program is linked to, so loading the kernel
  // library again added a reference and not a second copy with counters of its own.
  EXPECT_EQ(GetProcAddress(a, "FileOpen"), reinterpret_cast<void*>(&FileOpen));
  EXPECT_EQ(GetProcAddress(a, "NoSuchFunction"), nullptr);
  EXPECT_NE(FreeLibrary(a), 0);
  EXPECT_NE(FreeLibrary(b), 0);
  EXPECT_EQ(FreeLibrary(a), 0) << "no reference left";
#if !defined(_WIN32)
  // The system's GetProcAddress answers for any module still in the process, and the kernel
  // library stays loaded in this one.
  EXPECT_EQ(GetProcAddress(a, "FileOpen"), nullptr);
#endif
  EXPECT_EQ(LoadLibraryW(Wide(testsupport::kKernelFile).c_str()), nullptr)
      << "bare names are not searched";
  std::u16string missing = BinPath("libnothing.so");
  EXPECT_EQ(LoadLibraryW(missing.c_str()), nullptr);
}

#if defined(_WIN32)
extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleW(const char16_t* name);
bool DisplayLoadedElsewhere(const std::string&) {
  return GetModuleHandleW(Wide(testsupport::kDisplayFile).c_str()) != nullptr;
}
#else
// RTLD_NOLOAD gives a handle only if the library is already in the process, but that handle is a
// reference too. Without the dlclose the probe itself would keep the library loaded.
bool DisplayLoadedElsewhere(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}
#endif

TEST_F(KernelTest, BindDisplayFollowsTheDisplayLibrary) {
  std::string path = testsupport::BinFile(testsupport::kDisplayFile);
  void* table[18];
  EXPECT_EQ(BindDisplay(nullptr), ERR_BAD_PARAM);
  // Something else in the process may hold the display library, and then the refusal cannot be
  // seen, so the check is left out.
  if (!DisplayLoadedElsewhere(path)) {
    // Any address that is not null will do: the nulls found afterwards must then have been written
    // by BindDisplay, even though it fails.
    for (auto& slot : table) slot = &table;
    EXPECT_EQ(BindDisplay(table), ERR_DISPLAY_NOT_LOADED);
    for (void* slot : table) EXPECT_EQ(slot, nullptr);
  }
  std::u16string wide = Wide(path);
  HMODULE view = LoadLibraryW(wide.c_str());
  ASSERT_NE(view, nullptr);
  for (auto& slot : table) slot = &table;
  EXPECT_EQ(BindDisplay(table), SUCCESS);
  for (int i = 0; i < 18; ++i) {
    // Slots 2 and 17 are the two that get a function; the other sixteen must be cleared.
    if (i == 2 || i == 17) {
      EXPECT_NE(table[i], nullptr) << i;
    } else {
      EXPECT_EQ(table[i], nullptr) << i;
    }
  }
  EXPECT_NE(FreeLibrary(view), 0);
  if (!DisplayLoadedElsewhere(path)) {
    EXPECT_EQ(BindDisplay(table), ERR_DISPLAY_NOT_LOADED);
  }
}

// ---- Threads ---------------------------------------------------------------------------------

// The exports run on many threads at once; every counter must come back to where it was.
TEST_F(KernelTest, ServesManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  // Each thread counts in its own int, so no lock is needed, and the counts are read after the
  // joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t, &failures] {
      // A file for each thread: opening with 0x102 empties the file, which would cut the bytes of
      // another thread using the same name.
      std::u16string name = Wide(Path(("thread" + std::to_string(t)).c_str()));
      for (int i = 0; i < 100; ++i) {
        void* p = MemAlloc(1, 64, __LINE__, "t");
        Record r{};
        std::uint8_t row[8] = {static_cast<std::uint8_t>(i)}, back[8] = {};
        bool ok = p && CreateBitmap(r.data(), 272, 1, 8, 4, 8, 0, nullptr, 4, 0, 0) == SUCCESS &&
                  PutBitmapRow(r.data(), row, 3, 8) == SUCCESS &&
                  GetBitmapRow(r.data(), back, 3, 8) == SUCCESS && back[0] == row[0];
        // The clean-up does not depend on ok. A failed step is then reported through failures
        // without also leaving counters out of balance.
        FreeBitmap(r.data());
        MemFree(p, __LINE__, "t");
        std::int64_t h = FileOpen(name.c_str(), 0x102, 0x80);
        ok = ok && h != -1 && FileWrite(h, row, 8) == 8 && FileSeek(h, 0, 0) == 0 &&
             FileRead(h, back, 8) == 8;
        FileClose(h);
        HGLOBAL g = GlobalAlloc(GMEM_ZEROINIT, 8);
        ok = ok && GlobalLock(g) != nullptr && GlobalUnlock(g) == 0;
        GlobalFree(g);
        if (!ok) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// ---- Failure injection ----------------------------------------------------------------------

// One call of an operation, cleaning up after itself; true when the call succeeded.
struct InjectCase {
  // Each call must use its operation exactly once. With two uses the armed second one would fall
  // into the first round, and the count of 3 would be wrong.
  const char* name;
  int op;
  std::function<bool(KernelTest&)> call;
};

void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.name; }

class FailureInjectionTest : public KernelTest, public ::testing::WithParamInterface<InjectCase> {
 public:
  std::int64_t OpenScratch(std::int32_t flags) {
    // Opens inject.bin for the lambdas of the table, hence public. Reading needs a file, so for
    // flags 0 it is written first, through an ofstream that does not touch the counted FileOpen
    // and FileWrite. Other flags create the file themselves.
    std::u16string name = Wide(Path("inject.bin"));
    if (flags == 0) WriteFile(Path("inject.bin"), "abcd");
    return FileOpen(name.c_str(), flags, flags ? 0x80 : 0x100);
  }
};

TEST_P(FailureInjectionTest, TheNthCallFailsOnce) {
  const InjectCase& c = GetParam();
  // Arms the second call from here on, so the rounds go true, false, true: one failure, then
  // normal service again. The failed call is counted too, which makes 3.
  zcDiagFailNth(c.op, 2);
  EXPECT_TRUE(c.call(*this));
  EXPECT_FALSE(c.call(*this));
  EXPECT_TRUE(c.call(*this));
  EXPECT_EQ(zcDiagCallCount(c.op), 3);
  // Arms the next call and then takes that back with operation -1, so the call below succeeds only
  // if switching off works.
  zcDiagFailNth(c.op, 1);
  zcDiagFailNth(-1, 0);
  EXPECT_TRUE(c.call(*this)) << "switched off";
}

// Runs f on an initialised 2 by 2 bitmap that has no storage yet. A refused InitBitmap also gives
// false, which is how the InitBitmap case, whose f does nothing, sees its failure.
bool WithBitmap(const std::function<bool(void*)>& f) {
  Record r{};
  if (InitBitmap(r.data(), 272, 2, 2, 8) != SUCCESS) return false;
  bool ok = f(r.data());
  FreeBitmap(r.data());
  return ok;
}

INSTANTIATE_TEST_SUITE_P(
    Zelcore, FailureInjectionTest,
    ::testing::Values(
        InjectCase{"MemAlloc", ZC_OP_MEMALLOC,
                   [](KernelTest&) {
                     void* p = MemAlloc(1, 1, __LINE__, "t");
                     MemFree(p, __LINE__, "t");
                     return p != nullptr;
                   }},
        InjectCase{"FileOpen", ZC_OP_FILEOPEN,
                   [](KernelTest& t) {
                     // The table's function type names KernelTest, but TheNthCallFailsOnce passes
                     // its own object, a FailureInjectionTest, so the cast down is valid.
                     std::int64_t h = static_cast<FailureInjectionTest&>(t).OpenScratch(0x102);
                     if (h != -1) FileClose(h);
                     return h != -1;
                   }},
        InjectCase{"FileRead", ZC_OP_FILEREAD,
                   [](KernelTest& t) {
                     std::int64_t h = static_cast<FailureInjectionTest&>(t).OpenScratch(0);
                     char b[4];
                     int n = FileRead(h, b, 4);
                     FileClose(h);
                     return n == 4;
                   }},
        InjectCase{"FileWrite", ZC_OP_FILEWRITE,
                   [](KernelTest& t) {
                     std::int64_t h = static_cast<FailureInjectionTest&>(t).OpenScratch(0x102);
                     // The result is kept until the handle is closed, so the round in which the
                     // write fails leaves no open handle behind.
                     int n = FileWrite(h, "abcd", 4);
                     FileClose(h);
                     return n == 4;
                   }},
        InjectCase{"FileSeek", ZC_OP_FILESEEK,
                   [](KernelTest& t) {
                     std::int64_t h = static_cast<FailureInjectionTest&>(t).OpenScratch(0);
                     std::int64_t pos = FileSeek(h, 2, 0);
                     FileClose(h);
                     return pos == 2;
                   }},
        InjectCase{"InitBitmap", ZC_OP_INITBITMAP,
                   [](KernelTest&) { return WithBitmap([](void*) { return true; }); }},
        InjectCase{"AllocateBitmap", ZC_OP_ALLOCATEBITMAP,
                   [](KernelTest&) {
                     return WithBitmap([](void* b) { return AllocateBitmap(b, 1) == SUCCESS; });
                   }},
        InjectCase{"CreateBitmap", ZC_OP_CREATEBITMAP,
                   [](KernelTest&) {
                     Record r{};
                     int result = CreateBitmap(r.data(), 272, 1, 2, 2, 8, 0, nullptr, 4, 0, 0);
                     FreeBitmap(r.data());
                     return result == SUCCESS;
                   }},
        InjectCase{"AccessBitmap", ZC_OP_ACCESSBITMAP,
                   [](KernelTest&) {
                     return WithBitmap([](void* b) {
                       // The release runs only after a granted access, since releasing with
                       // nothing open is itself an error. The 5 must come back unchanged.
                       return AccessBitmap(b, 0) == SUCCESS && ReleaseBitmap(b, 1, 5) == 5;
                     });
                   }},
        InjectCase{"GlobalAlloc", ZC_OP_GLOBALALLOC,
                   [](KernelTest&) {
                     HGLOBAL g = GlobalAlloc(0, 8);
                     GlobalFree(g);
                     return g != nullptr;
                   }},
        InjectCase{"GlobalLock", ZC_OP_GLOBALLOCK,
                   [](KernelTest&) {
                     HGLOBAL g = GlobalAlloc(0, 8);
                     void* p = GlobalLock(g);
                     // The failing round has a block but no lock, so it skips the unlock and still
                     // frees the block.
                     if (p) GlobalUnlock(g);
                     GlobalFree(g);
                     return p != nullptr;
                   }},
        InjectCase{"LoadLibrary", ZC_OP_LOADLIBRARY,
                   [](KernelTest&) {
                     std::u16string path = BinPath(testsupport::kKernelFile);
                     HMODULE h = LoadLibraryW(path.c_str());
                     if (h) FreeLibrary(h);
                     return h != nullptr;
                   }},
        InjectCase{"Callback", ZC_OP_CALLBACK,
                   [](KernelTest&) { return zcDiagShouldFail(ZC_OP_CALLBACK) == 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
