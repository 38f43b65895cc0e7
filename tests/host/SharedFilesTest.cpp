// Writing among other users and other programs, through bmpf itself: links followed only where
// the system follows them, owners kept, edits that do not lose each other, names of any length,
// temporary files that neither others can plant nor killed runs leave for long.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "bmpf.h"
#include "Codes.h"
#include "FilterCalls.h"
#include "AtomicFile.h"
#include "tests/host/HostFixtures.h"
#include "support/FileBuilders.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::ChildResult;

namespace {

std::string Bmpf() { return std::string(BMPF_BIN_DIR) + "/bmpf"; }

struct stat StatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

std::uint16_t IconPages(const fs::path& p) {
  const auto bytes = testsupport::ReadFileBytes(p.string());
  return bytes.size() < 6 ? 0 : static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
}

// The user `nobody`, for the cases that need a second user; only root can act as it.
struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
  bool ok = false;
};

OtherUser Nobody() {
  OtherUser user;
  const passwd* pw = getpwnam("nobody");
  if (geteuid() != 0 || !pw || access("/usr/bin/setpriv", X_OK) != 0) return user;
  user.uid = pw->pw_uid;
  user.gid = pw->pw_gid;
  user.ok = true;
  return user;
}

#define NEED_OTHER_USER(user)                                                               \
  if (!(user).ok) GTEST_SKIP() << "needs root, the user nobody and setpriv to act as a second user"

// bmpf run as `user`.
ChildResult RunBmpfAs(const OtherUser& user, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
                                    "--clear-groups", Bmpf()};
  words.insert(words.end(), args.begin(), args.end());
  testsupport::Child child("/usr/bin/setpriv", words);
  return child.Wait();
}

// A folder that `user` may enter (the test's own is 0700).
std::unique_ptr<testsupport::TempDir> OpenFolder() {
  auto dir = std::make_unique<testsupport::TempDir>("bmpf-shared");
  chmod(dir->Path().c_str(), 0755);
  return dir;
}

void Write(const fs::path& p, const testsupport::Bytes& bytes) { testsupport::WriteFileBytes(p.string(), bytes); }

// fs.protected_symlinks on for the test's length, and back as it was after.
class ProtectedLinks {
 public:
  ProtectedLinks() {
    std::ifstream in(kKnob);
    in >> was_;
    if (was_ == "1") {
      on_ = true;
      return;
    }
    std::ofstream out(kKnob);
    out << "1";
    out.close();
    std::ifstream again(kKnob);
    std::string now;
    again >> now;
    on_ = now == "1";
  }
  ~ProtectedLinks() {
    if (on_ && was_ != "1" && !was_.empty()) std::ofstream(kKnob) << was_;
  }
  bool On() const noexcept { return on_; }

 private:
  static constexpr const char* kKnob = "/proc/sys/fs/protected_symlinks";
  std::string was_;
  bool on_ = false;
};

// A link that another user planted in a sticky, world-writable folder is refused where the
// system refuses to follow it, as cp and a shell's redirection are; the file it points at and
// the link stay as they were.
TEST(SharedFiles, PlantedLinkIsRefusedWhereTheSystemRefusesIt) {
  const OtherUser nobody = Nobody();
  NEED_OTHER_USER(nobody);
  ProtectedLinks protection;
  if (!protection.On()) GTEST_SKIP() << "fs.protected_symlinks cannot be turned on here";
  auto dir = OpenFolder();
  const fs::path sticky = dir->Path() / "shared", kept = dir->Path() / "kept";
  fs::create_directory(sticky);
  fs::create_directory(kept);
  chmod(sticky.c_str(), 01777);
  const fs::path victim = kept / "victim.png";
  Write(victim, {'k', 'e', 'e', 'p'});
  chmod(victim.c_str(), 0444);
  const fs::path source = dir->Path() / "in.bmp";
  Write(source, testsupport::BmpBuilder(8, 8, 24).Build());

  for (const char* name : {"out.png", "out.ico"}) {
    const fs::path link = sticky / name;
    fs::create_symlink(victim, link);
    ASSERT_EQ(lchown(link.c_str(), nobody.uid, nobody.gid), 0);
    const ChildResult r = testsupport::RunBmpfChild({"convert", source.string(), link.string()});
    EXPECT_NE(r.status, 0) << name;
    EXPECT_TRUE(testsupport::OneErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(victim.string()), (testsupport::Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
  }
  // The library has no look of its own before the write: the writer itself must refuse.
  bmpf_context* ctx = bmpf_context_new(nullptr);
  const std::vector<std::uint8_t> rgba(8 * 8 * 4, 0x40);
  const fs::path link = sticky / "out.bmp";
  fs::create_symlink(victim, link);
  ASSERT_EQ(lchown(link.c_str(), nobody.uid, nobody.gid), 0);
  EXPECT_NE(bmpf_save_rgba(ctx, link.c_str(), "bmp", 24, rgba.data(), 8, 8, 32, nullptr), BMPF_OK);
  bmpf_context_free(ctx);
  EXPECT_EQ(testsupport::ReadFileBytes(victim.string()), (testsupport::Bytes{'k', 'e', 'e', 'p'}));
}

// A file its user may not write is not replaced through a folder they may write: the rename
// would bypass the file's own permission, so the write is refused as the system refuses it.
TEST(SharedFiles, ReadOnlyFileIsRefusedNotRenamedOver) {
  const OtherUser nobody = Nobody();
  NEED_OTHER_USER(nobody);
  auto dir = OpenFolder();
  const fs::path folder = dir->Path() / "theirs";
  fs::create_directory(folder);
  ASSERT_EQ(chown(folder.c_str(), nobody.uid, nobody.gid), 0);
  const fs::path source = folder / "in.bmp", target = folder / "ro.bmp", link = folder / "link.bmp";
  Write(source, testsupport::BmpBuilder(8, 8, 24).Build());
  Write(target, {'o', 'l', 'd'});
  ASSERT_EQ(chown(target.c_str(), nobody.uid, nobody.gid), 0);
  chmod(target.c_str(), 0444);
  fs::create_symlink("ro.bmp", link);
  for (const fs::path& name : {target, link}) {
    const ChildResult r = RunBmpfAs(nobody, {"convert", source.string(), name.string()});
    EXPECT_NE(r.status, 0) << name;
    EXPECT_NE(r.err.find("permission denied"), std::string::npos) << r.err;
    EXPECT_EQ(testsupport::ReadFileBytes(target.string()), (testsupport::Bytes{'o', 'l', 'd'}));
  }
}

// A folder its user may write into but not list (a drop box, mode 0333) takes new files and
// edits: nothing of the write needs to read the folder.
TEST(SharedFiles, WriteOnlyFolderTakesFiles) {
  const OtherUser nobody = Nobody();
  NEED_OTHER_USER(nobody);
  auto dir = OpenFolder();
  const fs::path drop = dir->Path() / "drop", source = dir->Path() / "in.bmp", page = dir->Path() / "p.png";
  fs::create_directory(drop);
  ASSERT_EQ(chown(drop.c_str(), nobody.uid, nobody.gid), 0);
  Write(source, testsupport::BmpBuilder(8, 8, 24).Build());
  Write(page, testsupport::MinimalPng(16, 16));
  chmod(source.c_str(), 0644);
  chmod(page.c_str(), 0644);
  chmod(drop.c_str(), 0333);
  const std::string icon = (drop / "a.ico").string();
  ChildResult r = RunBmpfAs(nobody, {"convert", source.string(), icon});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunBmpfAs(nobody, {"pages", "add", icon, page.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(IconPages(icon), 2);
  // A new file written unnamed and linked by a user without privileges.
  const fs::path png = drop / "b.png";
  r = RunBmpfAs(nobody, {"convert", source.string(), png.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  chmod(drop.c_str(), 0755);
  EXPECT_EQ(StatOf(png).st_uid, nobody.uid);
  EXPECT_EQ(std::distance(fs::directory_iterator(drop), fs::directory_iterator()), 2);
}

// An edit keeps the file's owner and group where the system lets the editor keep them, and
// never leaves a set-user-ID or set-group-ID bit on a file whose owner it could not keep.
TEST(SharedFiles, EditKeepsOwnerAndDropsSetIdBitsOfAnOwnerItCannotKeep) {
  const OtherUser nobody = Nobody();
  NEED_OTHER_USER(nobody);
  auto dir = OpenFolder();
  const fs::path folder = dir->Path() / "icons";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0777);
  const fs::path page = folder / "p.png";
  Write(page, testsupport::MinimalPng(32, 32));
  chmod(page.c_str(), 0644);
  struct Case {
    const char* name;
    bool byRoot;        // else by nobody
    uid_t owner;        // of the file before the edit
    mode_t mode;
    uid_t ownerAfter;
    mode_t modeAfter;
  } cases[] = {
      {"root edits nobody's", true, nobody.uid, 0640, nobody.uid, 0640},
      {"root edits nobody's set-user-ID", true, nobody.uid, 04755, nobody.uid, 04755},
      {"nobody edits root's set-ID", false, 0, 06757, nobody.uid, 0757},
  };
  for (const Case& c : cases) {
    const fs::path icon = folder / "e.ico";
    fs::remove(icon);
    Write(icon, testsupport::ManyPageIcon(2));
    const gid_t group = c.owner == 0 ? 0 : nobody.gid;
    ASSERT_EQ(chown(icon.c_str(), c.owner, group), 0);
    ASSERT_EQ(chmod(icon.c_str(), c.mode), 0);
    const std::vector<std::string> args = {"pages", "add", icon.string(), page.string()};
    const ChildResult r = c.byRoot ? testsupport::RunBmpfChild(args) : RunBmpfAs(nobody, args);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(IconPages(icon), 3) << c.name;
    const struct stat st = StatOf(icon);
    EXPECT_EQ(st.st_uid, c.ownerAfter) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.modeAfter) << c.name << ": mode " << std::oct << (st.st_mode & 07777);
    if (c.byRoot) {
      EXPECT_EQ(st.st_gid, group) << c.name;
    }
  }
}

// An edit keeps the extended attributes of the file it replaces (where the file system has them).
TEST(SharedFiles, EditKeepsExtendedAttributes) {
  testsupport::TempDir dir("bmpf-shared");
  const fs::path icon = dir.Path() / "e.ico", page = dir.Path() / "p.png";
  Write(icon, testsupport::ManyPageIcon(2));
  Write(page, testsupport::MinimalPng(16, 16));
  const char value[] = "kept";
  if (setxattr(icon.c_str(), "user.bmpf-test", value, sizeof value, 0) != 0)
    GTEST_SKIP() << "no user extended attributes on this file system";
  const ChildResult r = testsupport::RunBmpfChild({"pages", "add", icon.string(), page.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(IconPages(icon), 3);
  char got[16] = {};
  EXPECT_EQ(getxattr(icon.c_str(), "user.bmpf-test", got, sizeof got), static_cast<ssize_t>(sizeof value));
  EXPECT_STREQ(got, value);
}

// Two edits of one icon at the same time: each sees the other's page, or one of them refuses
// cleanly; never two successes and a lost page.
TEST(SharedFiles, ConcurrentPageAddsLoseNoPage) {
  testsupport::TempDir dir("bmpf-shared");
  const fs::path icon = dir.Path() / "e.ico", a = dir.Path() / "a.png", b = dir.Path() / "b.png";
  Write(a, testsupport::MinimalPng(32, 32));
  Write(b, testsupport::MinimalPng(16, 16));
  int refusals = 0;
  for (int round = 0; round < 200; ++round) {
    Write(icon, testsupport::ManyPageIcon(3));
    testsupport::Child first(Bmpf(), {"pages", "add", icon.string(), a.string()});
    testsupport::Child second(Bmpf(), {"pages", "add", icon.string(), b.string()});
    const ChildResult r1 = first.Wait(), r2 = second.Wait();
    const int succeeded = (r1.status == 0) + (r2.status == 0);
    ASSERT_GE(succeeded, 1) << r1.err << r2.err;
    for (const ChildResult* r : {&r1, &r2}) {
      if (r->status != 0) {
        EXPECT_TRUE(testsupport::OneErrorLine(r->err)) << r->err;
      }
    }
    ASSERT_EQ(IconPages(icon), 3 + succeeded) << "round " << round << ": " << r1.err << r2.err;
    refusals += 2 - succeeded;
  }
  EXPECT_LE(refusals, 20) << "the lock should make most rounds two successes";
}

// Every name the system takes can be written and edited: the temporary name does not grow with
// the target's.
TEST(SharedFiles, LongestNamesCanBeWrittenAndEdited) {
  testsupport::TempDir dir("bmpf-shared");
  const fs::path source = dir.Path() / "in.bmp", page = dir.Path() / "p.png";
  Write(source, testsupport::BmpBuilder(8, 8, 24).Build());
  Write(page, testsupport::MinimalPng(16, 16));
  std::string cjk;
  for (int i = 0; i < 83; ++i) cjk += "\xE5\xAD\x97";  // 249 bytes of UTF-8
  for (const std::string& stem : {std::string(251, 'a'), cjk}) {
    const fs::path icon = dir.Path() / (stem + ".ico");
    ASSERT_LE(icon.filename().native().size(), 255u);
    ChildResult r = testsupport::RunBmpfChild({"convert", source.string(), icon.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    r = testsupport::RunBmpfChild({"pages", "add", icon.string(), page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(IconPages(icon), 2);
  }
}

// Another user cannot make a write fail by planting the temporary names it will use: they hold
// a random part. The child plants every name a counter-and-process-id scheme would try.
TEST(SharedFiles, PlantedTemporaryNamesDoNotStopAWrite) {
  testsupport::TempDir dir("bmpf-shared");
  const fs::path target = dir.Path() / "out.bmp";
  const pid_t child = fork();
  if (child == 0) {
    const std::string pid = std::to_string(getpid());
    for (int n = 0; n < 2000; ++n) {
      std::string old = ".out.bmp.";
      old.append(pid).append(".").append(std::to_string(n)).append(".bmpf-tmp");
      std::string plain = ".bmpf-";
      plain.append(pid).append("-").append(std::to_string(n)).append(".tmp");
      for (const std::string& name : {old, plain}) {
        const int fd = open((dir.Path() / name).c_str(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0) close(fd);
      }
    }
    std::string why;
    auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
    _exit(file && file->Commit(&why) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(target));
}

// The temporary files of ended processes go on the first write into their folder in a process
// (those of live processes, of other users and names that only look alike stay); a second write
// into the same folder does not list it again.
TEST(SharedFiles, StaleTemporariesAreSweptOncePerFolder) {
  testsupport::TempDir dir("bmpf-shared");
  const fs::path source = dir.Path() / "in.bmp";
  Write(source, testsupport::BmpBuilder(8, 8, 24).Build());
  const std::string self = std::to_string(getpid());
  const std::vector<std::string> stale = {".bmpf-999999999-abcdefghij.tmp", ".out.bmp.999999999.3.bmpf-tmp"};
  const std::vector<std::string> kept = {".bmpf-" + self + "-abcdefghij.tmp", ".bmpf-999999999-abc.tmp",
                                         "bmpf-999999999-abcdefghij.tmp", ".x.999999999.bmpf-tmp"};
  for (const auto& name : stale) Write(dir.Path() / name, {});
  for (const auto& name : kept) Write(dir.Path() / name, {});
  const ChildResult r = testsupport::RunBmpfChild({"convert", source.string(), (dir.Path() / "out.bmp").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir.Path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.Path() / name)) << name;

  // In one process: the first write sweeps, the second does not list the folder again.
  const fs::path target = dir.Path() / "again.bmp";
  std::string why;
  for (int write = 0; write < 2; ++write) {
    if (write == 1) Write(dir.Path() / stale[0], {});
    auto file = host::AtomicFile::Create(target, host::AtomicMode::kFresh, &why);
    ASSERT_TRUE(file) << why;
    ASSERT_TRUE(file->Commit(&why)) << why;
  }
  EXPECT_TRUE(fs::exists(dir.Path() / stale[0])) << "swept twice in one process";
  EXPECT_NE(testsupport::RunBmpfChild({"--help"}).out.find("-name '.bmpf-*.tmp'"), std::string::npos);
}

// An icon replaced (by rename, as every careful writer replaces files) while it is being
// described and loaded: each load gives one of the two files' pictures whole, or fails; never
// rows sized for one file read from the other.
TEST(SharedFiles, FileReplacedBetweenDescribeAndLoadGivesOneFilesPicture) {
  testsupport::TempDir dir("bmpf-shared");
  const fs::path target = dir.Path() / "swapped.ico", next = dir.Path() / "next.ico";
  const std::vector<fs::path> versions = {dir.Path() / "big.ico", dir.Path() / "small.ico"};
  Write(versions[0], testsupport::IconBuilder().Add(testsupport::IconPage::Png(testsupport::MinimalPng(256, 256))).Build());
  Write(versions[1], testsupport::IconBuilder().Add(testsupport::IconPage::Png(testsupport::MinimalPng(8, 8))).Build());
  const host::Filter& filter = hosttest::TheFilter();
  std::vector<host::RgbaImage> expected(versions.size());
  for (std::size_t v = 0; v < versions.size(); ++v) {
    host::LoadedPage loaded;
    ASSERT_EQ(host::LoadPage(filter, versions[v].string(), 1, nullptr, &loaded), SUCCESS);
    ASSERT_EQ(host::PageToRgba(loaded, &expected[v]), SUCCESS);
  }
  fs::copy_file(versions[0], target);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (std::size_t i = 0; !stop.load(); ++i) {
      fs::remove(next);
      if (link(versions[i % 2].c_str(), next.c_str()) == 0) rename(next.c_str(), target.c_str());
    }
  });
  int loads = 0;
  for (int round = 0; round < 400; ++round) {
    host::LoadedPage loaded;
    if (host::LoadPage(filter, target.string(), 1, nullptr, &loaded) != SUCCESS) continue;
    host::RgbaImage got;
    ASSERT_EQ(host::PageToRgba(loaded, &got), SUCCESS);
    const bool one = (got.width == expected[0].width && got.pixels == expected[0].pixels) ||
                     (got.width == expected[1].width && got.pixels == expected[1].pixels);
    EXPECT_TRUE(one) << "round " << round << ": a " << got.width << " x " << got.height << " picture of neither file";
    ++loads;
  }
  stop = true;
  swapper.join();
  EXPECT_GT(loads, 0);
}

}  // namespace
#endif
