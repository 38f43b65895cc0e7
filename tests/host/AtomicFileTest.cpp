// The atomic writer: the target changes only at Commit(), whatever happens before it, and no
// temporary file outlives its writer.
#include "AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <cstdio>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "Convert.h"
#include "DeferredFlush.h"
#include "Pages.h"
#include "Path.h"
#include "System.h"
#include "interface/Codes.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"
#include "tests/host/HostFixtures.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are, so comparisons are byte for byte. A file that cannot be
// opened reads as an empty string.
std::string ReadText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream closes on return, so the bytes are in the file before the caller reads it or commits.
void WriteText(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Every entry of the folder but `keep`: what an operation left behind.
std::vector<std::string> Others(const fs::path& folder, const std::vector<std::string>& keep) {
  // Directory order is unspecified, so callers look only at how many names are left, not at their
  // order.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) left.push_back(name);
  }
  return left;
}

TEST(AtomicFile, FreshFileReplacesTargetOnlyAtCommit) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path target = dir.Path() / "a.bmp";
  WriteText(target, "old");
  std::string why;
  auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
  ASSERT_TRUE(file) << why;
  // The temporary must be a sibling of the target: a rename can replace a file in one step only
  // within one file system.
  EXPECT_EQ(file->TempPath().parent_path(), target.parent_path());
  EXPECT_EQ(ReadText(file->TempPath()), "");
  // The new content goes in by path, as any other code would write it; Commit() takes whatever the
  // temporary holds by then.
  WriteText(file->TempPath(), "new");
  EXPECT_EQ(ReadText(target), "old");
  ASSERT_TRUE(file->Commit(&why)) << why;
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_TRUE(Others(dir.Path(), {"a.bmp"}).empty());
}

TEST(AtomicFile, UncommittedWriterLeavesTargetAndNoDebris) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path existing = dir.Path() / "kept.bmp";
  WriteText(existing, "old bytes");
  // One target that exists and one that does not: the first must keep its bytes, the second must
  // not appear at all.
  for (const fs::path& target : {existing, dir.Path() / "new.bmp"}) {
    {
      std::string why;
      // The inner block ends the writer's life without a Commit(), and its destruction has to
      // remove the half-written temporary before the folder is listed.
      auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
      ASSERT_TRUE(file) << why;
      WriteText(file->TempPath(), "half a fi");
    }
    EXPECT_TRUE(Others(dir.Path(), {"kept.bmp"}).empty());
  }
  EXPECT_EQ(ReadText(existing), "old bytes");
}

TEST(AtomicFile, EditStartsFromCopyOfTarget) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path target = dir.Path() / "icons.ico";
  std::string big(3 << 20, '\0');
  // The low byte of i * 7 repeats every 256 bytes, so i >> 12 adds one more for each 4096-byte
  // block: byte 0 is 0 and byte 4096 is 1. Neighbouring blocks therefore differ, and a copy that
  // drops or repeats one does not compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
  WriteText(target, big);
  std::string why;
  auto file = host::AtomicFile::Create(target, host::AtomicMode::kEdit, &why);
  ASSERT_TRUE(file) << why;
  EXPECT_EQ(ReadText(file->TempPath()), big);
  {
    // Opening with both in and out keeps the existing content; out alone would truncate the copy.
    // The block closes the stream, which flushes the edit before Commit().
    std::fstream edit(file->TempPath(), std::ios::binary | std::ios::in | std::ios::out);
    edit.seekp(10);
    edit << "EDIT";
  }
  // The temporary has to be a real copy: with a hard link to the target, the edit would already
  // show here.
  EXPECT_EQ(ReadText(target), big);
  ASSERT_TRUE(file->Commit(&why)) << why;
  std::string expected = big;
  // Four bytes replace four, at offsets 10 to 13, so the size stays the same.
  expected.replace(10, 4, "EDIT");
  EXPECT_EQ(ReadText(target), expected);
}

TEST(AtomicFile, EditOfMissingFileIsRefused) {
  testsupport::TempDir dir("bmpf-atomic");
  std::string why;
  // Only an edit needs an existing target, since it starts from its bytes; a fresh writer accepts
  // a missing one.
  EXPECT_FALSE(host::AtomicFile::Create(dir.Path() / "none.ico", host::AtomicMode::kEdit, &why));
  EXPECT_NE(why.find("no such file"), std::string::npos) << why;
  EXPECT_TRUE(Others(dir.Path(), {}).empty());
}

TEST(AtomicFile, FolderTargetIsRefused) {
  testsupport::TempDir dir("bmpf-atomic");
  fs::create_directory(dir.Path() / "d");
  std::string why;
  EXPECT_FALSE(host::AtomicFile::Create(dir.Path() / "d", host::AtomicMode::kFresh, &why));
  EXPECT_EQ(why, "is a folder");
}

#if !defined(_WIN32)
TEST(AtomicFile, FifoTargetIsRefusedWithoutOpeningIt) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path fifo = dir.Path() / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string why;
  // Opening a pipe that has no process at its other end normally blocks, so a Create that opened
  // it would hang this test instead of failing it. The type has to be found from the file's
  // status.
  EXPECT_FALSE(host::AtomicFile::Create(fifo, host::AtomicMode::kFresh, &why));
  EXPECT_EQ(why, "is not a regular file");
}

TEST(AtomicFile, PermissionBitsOfTargetAreKept) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path target = dir.Path() / "a.bmp";
  WriteText(target, "old");
  // chmod is not subject to the umask, unlike the mode a new file gets. 0640 also differs from the
  // common 0644 and from the 0600 of a private temporary, so the bits cannot match by luck.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  // The second pass works on the file the first one committed. Nothing is written to the
  // temporary, because only the mode matters here.
  for (auto mode : {host::AtomicMode::kFresh, host::AtomicMode::kEdit}) {
    std::string why;
    auto file = host::AtomicFile::Create(target, mode, &why);
    ASSERT_TRUE(file) << why;
    ASSERT_TRUE(file->Commit(&why)) << why;
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST(AtomicFile, SymbolicLinkIsFollowedAndKept) {
  testsupport::TempDir dir("bmpf-atomic");
  fs::create_directory(dir.Path() / "real");
  const fs::path real = dir.Path() / "real" / "a.bmp";
  WriteText(real, "old");
  const fs::path link = dir.Path() / "link.bmp";
  // A relative link is resolved from the folder that holds the link, not from the working
  // directory.
  fs::create_symlink("real/a.bmp", link);
  std::string why;
  auto file = host::AtomicFile::Create(link, host::AtomicMode::kFresh, &why);
  ASSERT_TRUE(file) << why;
  // The link is resolved before the temporary is placed, so it lies beside the real file, which
  // may be on another file system than the link.
  EXPECT_EQ(file->TempPath().parent_path(), real.parent_path());
  WriteText(file->TempPath(), "new");
  ASSERT_TRUE(file->Commit(&why)) << why;
  // symlink_status looks at the link itself. A commit that renamed onto the link would leave a
  // regular file here and the old bytes in real/a.bmp.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  EXPECT_EQ(ReadText(link), "new");
  EXPECT_EQ(ReadText(real), "new");
}

// Another program changes what the writer works on before Commit(): the edited file itself (in
// place, or replaced by a rename), or the temporary file's name. Commit() refuses, the target is
// left as the other program made it, and no temporary file stays.
TEST(AtomicFile, CommitRefusesWhatChangedUnderfoot) {
  struct Case {
    const char* name;
    host::AtomicMode mode;
    void (*change)(const fs::path& target, const fs::path& temp);
    const char* left;  // the target's text afterwards
  } cases[] = {
      {"target written in place", host::AtomicMode::kEdit,
       [](const fs::path& target, const fs::path&) { std::ofstream(target, std::ios::app) << "+theirs"; }, "old+theirs"},
      {"target replaced", host::AtomicMode::kEdit,
       [](const fs::path& target, const fs::path&) {
         WriteText(target.string() + ".x", "theirs");
         fs::rename(target.string() + ".x", target);
       },
       "theirs"},
      {"temporary name replaced", host::AtomicMode::kFresh,
       [](const fs::path&, const fs::path& temp) {
         fs::remove(temp);
         WriteText(temp, "planted");
       },
       "old"},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir("bmpf-atomic");
    const fs::path target = dir.Path() / "a.ico";
    WriteText(target, "old");
    std::string why;
    auto file = host::AtomicFile::Create(target, c.mode, &why);
    ASSERT_TRUE(file) << why;
    WriteText(file->TempPath(), "ours");
    c.change(target, file->TempPath());
    EXPECT_FALSE(file->Commit(&why)) << c.name;
    EXPECT_NE(why.find("another program"), std::string::npos) << c.name << ": " << why;
    EXPECT_EQ(ReadText(target), c.left) << c.name;
    if (std::string(c.name) != "temporary name replaced") {
      EXPECT_TRUE(Others(dir.Path(), {"a.ico"}).empty()) << c.name;
    }
  }
}

// A writer asked to replace a temporary file this process is writing (an icon saved page by
// page into its own temporary file) writes straight into it: one file, one rename at the end.
TEST(AtomicFile, WriterOfALiveTemporaryWritesIntoIt) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path target = dir.Path() / "a.ico";
  std::string why;
  auto outer = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
  ASSERT_TRUE(outer) << why;
  for (host::AtomicMode mode : {host::AtomicMode::kFresh, host::AtomicMode::kEdit}) {
    auto inner = host::AtomicFile::Create(outer->TempPath(), mode, &why);
    ASSERT_TRUE(inner) << why;
    EXPECT_EQ(inner->TempPath(), outer->TempPath());
    std::ofstream(inner->TempPath(), std::ios::app) << (mode == host::AtomicMode::kFresh ? "page 1" : ", page 2");
    ASSERT_TRUE(inner->Commit(&why)) << why;
    EXPECT_EQ(Others(dir.Path(), {}).size(), 1u);
  }
  ASSERT_TRUE(outer->Commit(&why)) << why;
  EXPECT_EQ(ReadText(target), "page 1, page 2");
  EXPECT_TRUE(Others(dir.Path(), {"a.ico"}).empty());
}

// Whether Commit() flushes the file (and so whether the filter's writes start its write-back):
// a new file or a replaced one, but not a new file of a batch that flushes at its end, nor a
// writer nested in another, nor one already committed.
TEST(AtomicFile, FlushesUnlessNestedDeferredOrDone) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path fresh = dir.Path() / "new.bmp", old = dir.Path() / "old.bmp";
  WriteText(old, "old");
  std::string why;
  for (const bool batch : {false, true}) {
    std::optional<host::DeferredFlush> deferred;
    if (batch) deferred.emplace();
    const bool deferring = host::files::FlushIsDeferred();
#if defined(__linux__)
    EXPECT_EQ(deferring, batch) << "Linux has syncfs";
#endif
    auto a = host::AtomicFile::Create(fresh, host::AtomicMode::kFresh, &why);
    auto b = host::AtomicFile::Create(old, host::AtomicMode::kFresh, &why);
    ASSERT_TRUE(a && b) << why;
    EXPECT_EQ(a->Flushes(), !deferring) << "batch " << batch;
    EXPECT_TRUE(b->Flushes()) << "a replaced file is always flushed";
    auto nested = host::AtomicFile::Create(a->TempPath(), host::AtomicMode::kFresh, &why);
    ASSERT_TRUE(nested) << why;
    EXPECT_FALSE(nested->Flushes());
    ASSERT_TRUE(nested->Commit(&why) && a->Commit(&why) && b->Commit(&why)) << why;
    EXPECT_FALSE(a->Flushes());
    if (deferred) {
      ASSERT_TRUE(deferred->Finish(&why)) << why;
    }
    fs::remove(fresh);
  }
}

// A folder nobody may write into: a read-only mount for root (who writes anywhere else), the
// permission bits for anyone else.
TEST(AtomicFile, ReadOnlyFolderGivesReason) {
  if (geteuid() == 0) {
    // From here to the end of the block, fs is this mount and hides the namespace alias.
    testsupport::SmallTmpfs fs(1 << 20);
    if (!fs.Mounted()) GTEST_SKIP() << fs.Why();
    // Has to come before the remount, after which nothing can be written.
    WriteText(fs.Path() / "a.bmp", "old");
    ASSERT_TRUE(fs.Remount(true));
    std::string why;
    EXPECT_FALSE(host::AtomicFile::Create(fs.Path() / "a.bmp", host::AtomicMode::kEdit, &why));
    EXPECT_EQ(why, "read-only file system");
    EXPECT_EQ(ReadText(fs.Path() / "a.bmp"), "old");
    // The permission half below cannot work for root, so it must not be reached.
    return;
  }
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path folder = dir.Path() / "ro";
  fs::create_directory(folder);
  WriteText(folder / "a.bmp", "old");
  // 0555 allows listing and entering the folder but not creating a file in it, so a.bmp stays
  // readable while its temporary cannot be made.
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  std::string why;
  EXPECT_FALSE(host::AtomicFile::Create(folder / "a.bmp", host::AtomicMode::kFresh, &why));
  EXPECT_EQ(why, "permission denied");
  // Deleting a.bmp needs write permission on its folder, so the bits come back before dir is
  // cleaned up. The checks above are EXPECTs, so this line runs even when they fail.
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(ReadText(folder / "a.bmp"), "old");
}

// An edit whose copy does not fit on the file system fails with the system's words, and
// leaves the file and nothing else.
TEST(AtomicFile, EditThatDoesNotFitLeavesFileAndNoDebris) {
  testsupport::SmallTmpfs fs(256 << 10);
  if (!fs.Mounted()) GTEST_SKIP() << fs.Why();
  // One copy of 160 KiB fits into the 256 KiB file system, but two need 320 KiB, so the copy fails
  // part way through.
  const std::string big(160 << 10, 'x');
  WriteText(fs.Path() / "a.ico", big);
  std::string why;
  EXPECT_FALSE(host::AtomicFile::Create(fs.Path() / "a.ico", host::AtomicMode::kEdit, &why));
  EXPECT_EQ(why, "no space left on device");
  EXPECT_EQ(ReadText(fs.Path() / "a.ico"), big);
  EXPECT_TRUE(Others(fs.Path(), {"a.ico"}).empty());
}

// A writer killed outright leaves its temporary file; the next writer of the same target
// removes it, and leaves alone those of live processes and of other targets.
TEST(AtomicFile, NextWriterRemovesTemporaryOfKilledProcess) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path target = dir.Path() / "a.ico";
  WriteText(target, "old");
  const pid_t child = fork();
  if (child == 0) {
    auto file = host::AtomicFile::Create(target, host::AtomicMode::kEdit, nullptr);
    // SIGKILL cannot be caught, so neither a destructor nor a signal handler gets to remove the
    // temporary.
    kill(getpid(), SIGKILL);
    // Reached only if the signal did not end the child. WIFSIGNALED then fails in the parent, and
    // _exit keeps the child from running the rest of the test program.
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  // The leftover has to be there first; otherwise finding it gone later would show nothing.
  ASSERT_EQ(Others(dir.Path(), {"a.ico"}).size(), 1u);
  std::string live = ".a.ico.";
  // The name carries the target's name and a process id. The parent of this test is another
  // process that is still running, so its file must not count as abandoned.
  live += std::to_string(getppid());
  live += ".0.bmpf-tmp";
  // This id is far above any that Linux hands out, so no live process owns the file; only its
  // target, b.ico, sets it apart from the one to be removed.
  const std::string other = ".b.ico.999999999.0.bmpf-tmp";
  WriteText(dir.Path() / live, "");
  WriteText(dir.Path() / other, "");
  std::string why;
  auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
  ASSERT_TRUE(file) << why;
  ASSERT_TRUE(file->Commit(&why)) << why;
  EXPECT_EQ(Others(dir.Path(), {"a.ico", live, other}).size(), 0u);
  // A fresh writer starts empty and nothing was written to it, so the commit leaves an empty file.
  EXPECT_EQ(ReadText(target), "");
}

// SIGINT or SIGTERM during a write removes the temporary file and still ends the process by
// that signal.
TEST(AtomicFile, TerminatingSignalRemovesTemporary) {
  for (int signal : {SIGINT, SIGTERM}) {
    testsupport::TempDir dir("bmpf-atomic");
    const fs::path target = dir.Path() / "a.bmp";
    WriteText(target, "old");
    const pid_t child = fork();
    if (child == 0) {
      auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, nullptr);
      raise(signal);
      _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(Others(dir.Path(), {"a.bmp"}).empty());
    EXPECT_EQ(ReadText(target), "old");
  }
}

#if defined(__linux__)
// Whether the folder's file system gives unnamed files at all, asked without the writer.
bool FolderTakesUnnamedFiles(const fs::path& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

mode_t CurrentUmask() {
  const mode_t m = umask(0);
  umask(m);
  return m;
}

// Restores the default of the writer's unnamed files when a test ends.
struct UnnamedFiles {
  explicit UnnamedFiles(bool allow) { host::files::AllowUnnamedFiles(allow); }
  ~UnnamedFiles() { host::files::AllowUnnamedFiles(true); }
};

// A new file, written through each way the writers use (plain writes, a stream, its name),
// unnamed where the system allows and named where it does not: nothing shows in the
// folder before Commit() when unnamed, and afterwards the two ways leave the same file (bytes,
// permission bits of a new file, owner) and nothing else.
TEST(AtomicFile, NewFileAppearsOnlyAtCommitWithNewFileMode) {
  const mode_t expectedMode = 0666 & ~CurrentUmask();
  for (const bool allow : {true, false}) {
    for (const char* how : {"write", "stream", "by name"}) {
      UnnamedFiles unnamed(allow);
      testsupport::TempDir dir("bmpf-atomic");
      const fs::path target = dir.Path() / "new.png";
      const bool expectUnnamed = allow && FolderTakesUnnamedFiles(dir.Path());
      std::string why;
      auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
      ASSERT_TRUE(file) << why;
      const std::string bytes = std::string("new bytes by ") + how;
      if (std::string(how) == "write") {
        ASSERT_TRUE(file->Write(bytes.data(), 5, &why)) << why;
        ASSERT_TRUE(file->Write(bytes.data() + 5, bytes.size() - 5, &why)) << why;
      } else if (std::string(how) == "stream") {
        std::FILE* stream = file->OpenStream("wb");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), stream), bytes.size());
        EXPECT_EQ(std::fclose(stream), 0);
      } else {
        // A writer that reopens the file by name: the unnamed file takes a temporary name.
        WriteText(file->TempPath(), bytes);
        EXPECT_EQ(file->TempPath().parent_path(), target.parent_path());
      }
      const bool named = !expectUnnamed || std::string(how) == "by name";
      EXPECT_EQ(Others(dir.Path(), {}).size(), named ? 1u : 0u) << how << " allow " << allow;
      ASSERT_TRUE(file->Commit(&why)) << why;
      EXPECT_EQ(ReadText(target), bytes) << how;
      struct stat st {};
      ASSERT_EQ(stat(target.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, expectedMode) << how << " allow " << allow;
      EXPECT_EQ(st.st_uid, geteuid());
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_TRUE(Others(dir.Path(), {"new.png"}).empty()) << how;
    }
  }
}

// The target's name appears (another program makes it) between Create() and Commit(): a file
// there is replaced, a folder there makes Commit() fail, and either way the result is the same
// whether the new file was unnamed (the link is refused and the file goes the named way) or
// named from the start, with nothing else left in the folder.
TEST(AtomicFile, NameThatAppearsBeforeCommitEndsAsWithNamedTemporary) {
  const mode_t expectedMode = 0666 & ~CurrentUmask();
  for (const bool appearsAsFolder : {false, true}) {
    for (const bool allow : {true, false}) {
      UnnamedFiles unnamed(allow);
      testsupport::TempDir dir("bmpf-atomic");
      const fs::path target = dir.Path() / "page-1.png";
      std::string why;
      auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
      ASSERT_TRUE(file) << why;
      ASSERT_TRUE(file->Write("ours", 4, &why)) << why;
      if (appearsAsFolder) {
        fs::create_directory(target);
      } else {
        WriteText(target, "theirs");
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
      }
      const std::string label = std::string(appearsAsFolder ? "folder" : "file") + (allow ? ", unnamed" : ", named");
      if (appearsAsFolder) {
        EXPECT_FALSE(file->Commit(&why)) << label;
        EXPECT_TRUE(fs::is_directory(target)) << label;
      } else {
        ASSERT_TRUE(file->Commit(&why)) << label << ": " << why;
        EXPECT_EQ(ReadText(target), "ours") << label;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expectedMode) << label;
      }
      EXPECT_TRUE(Others(dir.Path(), {"page-1.png"}).empty()) << label;
    }
  }
}

// A writer of a new file killed outright before Commit(): an unnamed file leaves nothing at all
// in the folder, not even a temporary file for the next writer to remove.
TEST(AtomicFile, KilledWriterOfUnnamedFileLeavesNothing) {
  testsupport::TempDir dir("bmpf-atomic");
  if (!FolderTakesUnnamedFiles(dir.Path())) GTEST_SKIP() << "the file system has no unnamed files";
  const fs::path target = dir.Path() / "new.png";
  const pid_t child = fork();
  if (child == 0) {
    auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, nullptr);
    if (file) (void)file->Write("half a fi", 9, nullptr);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(Others(dir.Path(), {}).empty());
}

// The writers of a batch share the open folder, but only while the folder's name still leads to
// it: a folder renamed away and made again mid-batch gets the later files, the moved one keeps
// the earlier ones, and after the batch nothing holds either open.
TEST(AtomicFile, BatchFollowsAFolderMadeAgainUnderItsName) {
  testsupport::TempDir dir("bmpf-atomic");
  const fs::path folder = dir.Path() / "out";
  fs::create_directory(folder);
  std::string why;
  host::DeferredFlush batch;
  const auto write = [&](const char* name, const char* text) {
    auto file = host::AtomicFile::Create(folder / name, host::AtomicMode::kFresh, &why);
    ASSERT_TRUE(file) << why;
    ASSERT_TRUE(file->Write(text, std::char_traits<char>::length(text), &why)) << why;
    ASSERT_TRUE(file->Commit(&why)) << why;
  };
  write("1.png", "one");
  write("2.png", "two");
  fs::rename(folder, dir.Path() / "moved");
  fs::create_directory(folder);
  write("3.png", "three");
  ASSERT_TRUE(batch.Finish(&why)) << why;
  EXPECT_EQ(ReadText(dir.Path() / "moved" / "1.png"), "one");
  EXPECT_EQ(ReadText(dir.Path() / "moved" / "2.png"), "two");
  EXPECT_EQ(ReadText(folder / "3.png"), "three");
  EXPECT_TRUE(Others(folder, {"3.png"}).empty());
  EXPECT_TRUE(Others(dir.Path() / "moved", {"1.png", "2.png"}).empty());
}
#endif
#endif

}  // namespace

namespace {

// Whole operations of the host through the atomic writer: saves, PNG output, page edits.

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
  // Each regular file adds 1 and anything else 0, so a temporary left behind raises the count.
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) n += entry.is_regular_file();
  return n;
}

// Over a longer file, a save leaves exactly what a save to a new name writes, as PNG and as a
// bitmap the filter writes; a failed save leaves the old bytes.
TEST(AtomicWrites, SavesReplaceWholeFilesOrNothing) {
  testsupport::TempDir dir("bmpf-atomic");
  const std::vector<std::uint8_t> junk(100000, 0xA5);
  host::ConversionSettings bmp;
  bmp.format = FMT_BMP;
  for (const char* extension : {".png", ".bmp"}) {
    // The second character tells .bmp from .png; default settings write PNG. The conditional
    // yields a temporary copy, which the const reference keeps alive for the whole pass.
    const host::ConversionSettings& settings = extension[1] == 'b' ? bmp : host::ConversionSettings{};
    const std::string fresh = dir / (std::string("fresh") + extension);
    const std::string old = dir / (std::string("old") + extension);
    Write(old, junk);
    ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), fresh, settings).code, SUCCESS);
    ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), old, settings).code, SUCCESS);
    // Bytes of the old file left past the end of the new content would make the two differ.
    EXPECT_EQ(Bytes(old), Bytes(fresh)) << extension;
  }
  // Two formats with a fresh and an old file each make four; kept.ico below is the fifth.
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
TEST(AtomicWrites, RefusedPageEditsLeaveTheIcon) {
  testsupport::TempDir dir("bmpf-atomic");
  const std::string icon = dir / "one.ico";
  host::ConversionSettings ico;
  ico.format = FMT_ICO;
  ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), icon, ico).code, SUCCESS);
  const std::vector<std::uint8_t> before = Bytes(icon);
  // Pages count from 1. Removing the only page and removing one that does not exist are refused
  // with different codes.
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
  // Back to the defaults: with replace off the image is added as a new page, and the refused
  // 16-bit depth is gone.
  edit = host::PageEdit{};
  ASSERT_EQ(host::EditPageFromImage(TheFilter(), icon, Sample("rgb24.bmp"), edit).code, SUCCESS);
  ASSERT_EQ(host::ListPages(TheFilter(), icon, &pages), SUCCESS);
  EXPECT_EQ(pages.size(), 2u);
  ASSERT_EQ(host::RemovePage(TheFilter(), icon, 1), SUCCESS);
  ASSERT_EQ(host::ListPages(TheFilter(), icon, &pages), SUCCESS);
  ASSERT_EQ(pages.size(), 1u);
  // Page 1 was the one made from pal8.bmp, so the page left must be the 24-bit one added after it.
  EXPECT_EQ(pages[0].bitsPerPixel, 24);
  EXPECT_EQ(Entries(dir), 1u);
}

// An added page makes the file when there is none yet, through a copy or in place alike.
TEST(AtomicWrites, PageAddCreatesAMissingFile) {
  testsupport::TempDir dir("bmpf-atomic");
  for (const bool inPlace : {false, true}) {
    const std::string icon = dir / (inPlace ? "in-place.ico" : "copy.ico");
    host::PageEdit edit;
    edit.inPlace = inPlace;
    ASSERT_EQ(host::EditPageFromImage(TheFilter(), icon, Sample("rgb24.bmp"), edit).code, SUCCESS) << icon;
    std::vector<host::PageEntry> pages;
    ASSERT_EQ(host::ListPages(TheFilter(), icon, &pages), SUCCESS);
    EXPECT_EQ(pages.size(), 1u);
  }
  // Both ways start from no file and the same image, so they must end in the same bytes.
  EXPECT_EQ(Bytes(dir / "in-place.ico"), Bytes(dir / "copy.ico"));
  EXPECT_EQ(Entries(dir), 2u);
}

#if !defined(_WIN32)
TEST(AtomicWrites, TheReplacedFileKeepsItsPermissions) {
  testsupport::TempDir dir("bmpf-atomic");
  const std::string out = dir / "out.png";
  // Three bytes that are no image at all: the save replaces them without needing to read them, and
  // only the mode carries over.
  Write(out, {1, 2, 3});
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  ASSERT_EQ(host::ConvertFile(TheFilter(), Sample("pal8.bmp"), out, {}).code, SUCCESS);
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}
#endif

}  // namespace
