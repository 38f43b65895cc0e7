// bmpf under hostile names and files: no hang, no abort, one error line, and every file the
// system can name can be read and written.
#if !defined(_WIN32)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/FileBuilders.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::Bytes;

namespace {

constexpr std::chrono::milliseconds kLimit{10000};

// Lets a writer blocked on the FIFO go: opens the reading end and drains it, so that a writer
// thread can be joined whatever the program under test did with the FIFO.
void ReleaseWriter(const fs::path& fifo) {
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return;
  char buffer[4096];
  for (int spins = 0; spins < 2000; ++spins) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fd);
}

// Ran to the end by itself, failed cleanly with one line.
void ExpectCleanFailure(const testsupport::ChildResult& r, const std::string& words = {}) {
  EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal << ": " << r.err;
  EXPECT_LT(r.seconds, kLimit.count() / 1000.0 - 1);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(testsupport::OneErrorLine(r.err)) << r.err;
  if (!words.empty()) {
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
  }
}

Bytes SmallBmp() { return testsupport::BmpBuilder(8, 6, 24).Build(); }

TEST(BmpfHostile, FolderAsInputOrOutputIsRefused) {
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path folder = dir.Path() / "d";
  fs::create_directory(folder);
  const fs::path bmp = dir.Path() / "a.bmp";
  testsupport::WriteFileBytes(bmp, SmallBmp());
  ExpectCleanFailure(testsupport::RunBmpfChild({"info", folder.string()}, kLimit), "is a folder");
  ExpectCleanFailure(testsupport::RunBmpfChild({"pages", folder.string()}, kLimit), "is a folder");
  ExpectCleanFailure(testsupport::RunBmpfChild({"pages", "add", folder.string(), bmp.string()}, kLimit),
                     "is a folder");
  ExpectCleanFailure(testsupport::RunBmpfChild({"convert", folder.string(), (dir.Path() / "o.png").string()}, kLimit),
                     "is a folder");
  ExpectCleanFailure(testsupport::RunBmpfChild({"convert", bmp.string(), folder.string(), "--format", "bmp"}, kLimit),
                     "is a folder");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(BmpfHostile, DeviceIsRefusedWithoutReadingItAll) {
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path bmp = dir.Path() / "a.bmp";
  testsupport::WriteFileBytes(bmp, SmallBmp());
  ExpectCleanFailure(testsupport::RunBmpfChild({"info", "/dev/zero"}, kLimit));
  ExpectCleanFailure(testsupport::RunBmpfChild({"pages", "/dev/zero"}, kLimit));
  ExpectCleanFailure(testsupport::RunBmpfChild({"pages", "add", "/dev/zero", bmp.string()}, kLimit));
  ExpectCleanFailure(testsupport::RunBmpfChild({"convert", "/dev/zero", (dir.Path() / "o.png").string()}, kLimit));
  ExpectCleanFailure(testsupport::RunBmpfChild({"convert", bmp.string(), "/dev/null", "--format", "bmp"}, kLimit));
}

// A FIFO (as `<(...)` hands one over) is read once into a temporary file.
TEST(BmpfHostile, FifoInputIsReadOnce) {
  testsupport::TempDir dir("bmpf-hostile");
  const Bytes bytes = SmallBmp();
  for (const std::vector<std::string>& verb : {std::vector<std::string>{"info"},
                                               std::vector<std::string>{"convert"}}) {
    const fs::path fifo = dir.Path() / "pipe";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { testsupport::WriteFileBytes(fifo, bytes); });
    std::vector<std::string> args = verb;
    args.push_back(fifo.string());
    const fs::path out = dir.Path() / "o.png";
    if (verb[0] == "convert") args.push_back(out.string());
    const testsupport::ChildResult r = testsupport::RunBmpfChild(args, kLimit);
    ReleaseWriter(fifo);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.err;
    if (verb[0] == "info") {
      EXPECT_NE(r.out.find("8"), std::string::npos) << r.out;
    } else {
      EXPECT_TRUE(fs::exists(out));
    }
  }
  // Nothing spooled is left behind.
  for (const auto& e : fs::directory_iterator(dir.Path()))
    EXPECT_TRUE(e.path().filename() == "pipe" || e.path().filename() == "o.png") << e.path();
}

TEST(BmpfHostile, InputBoundByMaxInputBytes) {
  signal(SIGPIPE, SIG_IGN);  // the reader stops early; the writer then sees a failed write
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path fifo = dir.Path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::ofstream out(fifo, std::ios::binary);
    const std::string block(1 << 16, 'x');
    for (int i = 0; i < 64 && out; ++i) out << block;  // 4 MiB, or until the reader goes
  });
  const testsupport::ChildResult r =
      testsupport::RunBmpfChild({"info", fifo.string(), "--max-input-bytes", "1000000"}, kLimit);
  ReleaseWriter(fifo);
  writer.join();
  ExpectCleanFailure(r, "--max-input-bytes");
}

// On Linux a name is bytes: one that is not UTF-8 is read and written like any other.
TEST(BmpfHostile, NameThatIsNotUtf8) {
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path in = dir.Path() / std::string("caf\xE9 \xFF.bmp");
  const fs::path out = dir.Path() / std::string("out \xC3.bmp");
  testsupport::WriteFileBytes(in, SmallBmp());
  const testsupport::ChildResult info = testsupport::RunBmpfChild({"info", in.string()}, kLimit);
  EXPECT_EQ(info.status, 0) << info.err;
  const testsupport::ChildResult convert =
      testsupport::RunBmpfChild({"convert", in.string(), out.string(), "--format", "bmp-rle", "--bits", "8"}, kLimit);
  EXPECT_EQ(convert.status, 0) << convert.err;
  EXPECT_TRUE(fs::exists(out));
}

TEST(BmpfHostile, DoubleDashEndsOptions) {
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path dashed = dir.Path() / "-x.bmp";
  testsupport::WriteFileBytes(dashed, SmallBmp());
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.Path());
  const testsupport::ChildResult r = testsupport::RunBmpfChild({"info", "--", "-x.bmp"}, kLimit);
  fs::current_path(cwd);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Names in error lines are quoted with their control characters escaped: one error, one line.
TEST(BmpfHostile, NameWithNewlineStaysOnOneLine) {
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path odd = dir.Path() / "two\nlines.bmp";
  testsupport::WriteFileBytes(odd, Bytes(10, 0));
  const testsupport::ChildResult r = testsupport::RunBmpfChild({"info", odd.string()}, kLimit);
  ExpectCleanFailure(r);
  EXPECT_NE(r.err.find("two\\nlines.bmp"), std::string::npos) << r.err;
}

TEST(BmpfHostile, ConvertOntoItself) {
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path bmp = dir.Path() / "a.bmp";
  testsupport::WriteFileBytes(bmp, testsupport::BmpBuilder(40, 30, 24).Build());
  const testsupport::ChildResult r =
      testsupport::RunBmpfChild({"convert", bmp.string(), bmp.string(), "--format", "bmp-rle", "--bits", "8"}, kLimit);
  EXPECT_EQ(r.status, 0) << r.err;
  const testsupport::ChildResult info = testsupport::RunBmpfChild({"info", "--json", bmp.string()}, kLimit);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_TRUE(std::regex_search(info.out, std::regex(R"("width":\s*40\b)"))) << info.out;
  EXPECT_TRUE(std::regex_search(info.out, std::regex(R"("bits_per_pixel":\s*8\b)"))) << info.out;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

// Adding a page to a file that is a bitmap refuses instead of replacing it with an icon.
TEST(BmpfHostile, PagesAddIntoBitmapIsRefused) {
  testsupport::TempDir dir("bmpf-hostile");
  const fs::path bmp = dir.Path() / "a.bmp";
  const Bytes bytes = SmallBmp();
  testsupport::WriteFileBytes(bmp, bytes);
  ExpectCleanFailure(testsupport::RunBmpfChild({"pages", "add", bmp.string(), bmp.string()}, kLimit),
                     "is a bitmap, not an icon or cursor");
  EXPECT_EQ(testsupport::ReadFileBytes(bmp), bytes);
}

}  // namespace
#endif
