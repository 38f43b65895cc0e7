// The atomic writer's system calls on POSIX systems.
#if !defined(_WIN32)
#include "System.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include "DeferredFlush.h"
#include "SystemWords.h"

namespace fs = std::filesystem;

namespace host::files {
namespace {

bool Fail(std::string* why, std::string words) {
  *why = std::move(words);
  return false;
}

bool FailErrno(std::string* why) { return Fail(why, SystemWords(errno)); }

FileIdentity IdentityOfStat(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<std::uint64_t>(st.st_dev);
  id.inode = static_cast<std::uint64_t>(st.st_ino);
  id.size = static_cast<std::uint64_t>(st.st_size);
#if defined(__APPLE__)
  id.modified = static_cast<std::int64_t>(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
  id.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
  id.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  id.owner = static_cast<std::uint32_t>(st.st_uid);
  id.group = static_cast<std::uint32_t>(st.st_gid);
  return id;
}

// The kind of a file that is not a regular one, as a refusal says it.
std::string KindWords(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
  return "is not a regular file";
}

bool SameAsAt(int folder, const fs::path& name, const struct stat& opened) {
  struct stat st {};
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == opened.st_dev &&
         st.st_ino == opened.st_ino;
}

bool SameAsPath(const fs::path& path, const struct stat& opened) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == opened.st_dev &&
         st.st_ino == opened.st_ino;
}

// Where the opened file lives: the system's own answer for the descriptor where it gives one,
// else the system's resolution of the name; either is taken only when it names the very file
// that was opened.
bool NameOfOpened([[maybe_unused]] int fd, const fs::path& given, const struct stat& opened, fs::path* out) {
#if defined(__linux__)
  std::array<char, PATH_MAX + 1> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size() - 1);
  if (n > 0 && static_cast<std::size_t>(n) < buffer.size() - 1 && buffer[0] == '/') {
    fs::path p(std::string(buffer.data(), static_cast<std::size_t>(n)));
    if (SameAsPath(p, opened)) {
      *out = std::move(p);
      return true;
    }
  }
#elif defined(__APPLE__)
  std::array<char, PATH_MAX> buffer{};
  if (fcntl(fd, F_GETPATH, buffer.data()) == 0 && SameAsPath(buffer.data(), opened)) {
    *out = fs::path(buffer.data());
    return true;
  }
#endif
  char* resolved = realpath(given.c_str(), nullptr);
  if (!resolved) return false;
  fs::path p(resolved);
  free(resolved);
  if (!SameAsPath(p, opened)) return false;
  *out = std::move(p);
  return true;
}

// The folder, open for reading where its permissions allow; a folder this user may write into
// but not list (mode 0333) is opened for the name calls alone where the system can (O_PATH), and
// then is neither flushed nor swept.
int OpenFolder(const fs::path& folder, bool* readable) {
  const char* name = folder.empty() ? "." : folder.c_str();
  int fd;
  do {
    fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  *readable = fd >= 0;
#if defined(O_PATH)
  if (fd < 0 && errno == EACCES) fd = open(name, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd;
}

// The folder's identity, looked at once for the stale sweep and the deferred flush.
void KnowFolder(Target* target) {
  struct stat st {};
  target->folderKnown = fstat(target->folder.get(), &st) == 0;
  if (target->folderKnown) target->folderIdentity = IdentityOfStat(st);
}

// The folders a batch writes into, open once for all its files: a file's folder is the open one
// when its name still leads to that very folder (the same device and inode; the open handle
// keeps the inode from being reused). Only while a batch defers its flush, which holds a folder
// of each file system open until its end as well, so that no folder stays open past the batch.
struct SharedFolder {
  fs::path::string_type name;
  std::shared_ptr<OwnedHandle> handle;
  FileIdentity identity;
  bool readable = true;
};
constexpr std::size_t kSharedFolders = 16;
std::mutex gSharedMutex;
std::vector<SharedFolder> gShared;

bool OpenFolderOf(Target* out) {
  const bool share = FlushIsDeferred();
  const char* name = out->folderPath.empty() ? "." : out->folderPath.c_str();
  struct stat st {};
  if (share && stat(name, &st) == 0) {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    for (const SharedFolder& f : gShared)
      if (f.name == out->folderPath.native() && f.identity.device == static_cast<std::uint64_t>(st.st_dev) &&
          f.identity.inode == static_cast<std::uint64_t>(st.st_ino)) {
        out->folder = FolderHandle(f.handle);
        out->folderReadable = f.readable;
        out->folderIdentity = f.identity;
        out->folderKnown = true;
        return true;
      }
  }
  out->folder = OwnedHandle(OpenFolder(out->folderPath, &out->folderReadable));
  if (!out->folder) return false;
  KnowFolder(out);
  if (share && out->folderKnown) {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    if (gShared.size() == kSharedFolders) gShared.erase(gShared.begin());
    gShared.push_back({out->folderPath.native(), out->folder.Shared(), out->folderIdentity, out->folderReadable});
  }
  return true;
}

bool CopyBytes(int from, int to, std::string* why) {
#if defined(__linux__) && defined(FICLONE)
  if (ioctl(to, FICLONE, from) == 0) return true;  // a reflink shares the blocks
#endif
  struct stat st {};
  if (fstat(from, &st) != 0) return FailErrno(why);
  off_t inOffset = 0, outOffset = 0;
#if defined(__linux__)
  off_t left = st.st_size;
  // copy_file_range keeps the copy inside the kernel.
  while (left > 0) {
    const ssize_t n = copy_file_range(from, &inOffset, to, &outOffset, static_cast<std::size_t>(left), 0);
    if (n > 0) {
      left -= n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    return FailErrno(why);
  }
  if (left == 0) return true;
#endif
  // Plain reads and writes from where the kernel copy stopped.
  static thread_local std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = pread(from, buffer.data(), buffer.size(), inOffset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailErrno(why);
    if (n == 0) return true;
    inOffset += n;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = pwrite(to, buffer.data() + done, static_cast<std::size_t>(n - done), outOffset);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Fail(why, SystemWords(w < 0 ? errno : ENOSPC));
      done += w;
      outOffset += w;
    }
  }
}

#if defined(__linux__)
bool ProcFds() {
  static const bool present = access("/proc/self/fd", X_OK) == 0;
  return present;
}

std::string ProcName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
#endif

std::atomic<bool> gUnnamedAllowed{true};

mode_t NewFileMode() {
  // umask cannot be read without setting it; read it once, before any thread of ours writes.
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return 0666 & ~mask;
}

#if defined(__linux__)
// The extended attributes (ACLs among them) that the new file can take; those the system or
// the file system refuses are left behind, as cp -a leaves them. A file capability is kept only
// on a file whose owner stays the same.
void CopyExtendedAttributes(int from, int to, bool ownerKept) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size <= 0 || size > (1 << 20)) return;
  std::vector<char> names(static_cast<std::size_t>(size));
  size = flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const char* name = names.data() + at;
    const std::size_t len = std::char_traits<char>::length(name);
    at += len + 1;
    if (!ownerKept && std::string_view(name) == "security.capability") continue;
    const ssize_t n = fgetxattr(from, name, nullptr, 0);
    if (n < 0 || n > (1 << 20)) continue;
    value.resize(static_cast<std::size_t>(n) + 1);
    const ssize_t got = fgetxattr(from, name, value.data(), value.size());
    if (got >= 0) (void)fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0);
  }
}
#endif

}  // namespace

void CloseHandle(Handle handle) noexcept { ::close(handle); }

void ForgetSharedFolders() noexcept {
  std::vector<SharedFolder> closing;
  {
    std::lock_guard<std::mutex> lock(gSharedMutex);
    closing.swap(gShared);
  }
}

bool OpenTarget(const fs::path& given, bool forEdit, Target* out, std::string* why) {
  *out = Target{};
  if (given.empty()) return Fail(why, SystemWords(ENOENT));
  // The name itself first: a new file's name is looked up once (a file system that keeps no
  // record of missing names looks it up in the folder each time), and only a link is followed.
  struct stat st {};
  const bool named = lstat(given.c_str(), &st) == 0;
  if (!named && errno != ENOENT) return FailErrno(why);
  if (named && S_ISLNK(st.st_mode) && stat(given.c_str(), &st) != 0) {
    if (errno != ENOENT) return FailErrno(why);
    return Fail(why, "is a symbolic link to a file that does not exist");
  }
  if (!named) {
    errno = ENOENT;
    if (forEdit) return FailErrno(why);
    out->folderPath = given.parent_path();
    out->name = given.filename();
    if (!OpenFolderOf(out)) return FailErrno(why);
    return true;
  }
  if (!S_ISREG(st.st_mode)) return Fail(why, KindWords(st.st_mode));
  int fd;
  // Non-blocking, so that a FIFO swapped in after the look above cannot hang the open.
  do {
    fd = open(given.c_str(), (forEdit ? O_RDWR : O_WRONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailErrno(why);
  out->file = OwnedHandle(fd);
  if (fstat(fd, &st) != 0) return FailErrno(why);
  if (!S_ISREG(st.st_mode)) return Fail(why, KindWords(st.st_mode));
  fs::path real;
  if (!NameOfOpened(fd, given, st, &real)) return Fail(why, "cannot tell which folder holds the file");
  out->folderPath = real.parent_path();
  out->name = real.filename();
  if (!OpenFolderOf(out)) return FailErrno(why);
  if (!SameAsAt(out->folder.get(), out->name, st)) return Fail(why, "the file moved while it was being opened");
  out->identity = IdentityOfStat(st);
  out->exists = true;
  return true;
}

bool LockTarget(const Target& target, std::string* why) {
  if (!target.exists) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    if (flock(target.file.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // A file system without locks: the identity check before the rename still guards the edit.
    if (errno != EWOULDBLOCK && errno != EAGAIN) return true;
    if (std::chrono::steady_clock::now() > deadline)
      return Fail(why, "another program keeps the file locked");
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

bool StillAtName(Target* target) {
  if (!target->exists) return true;
  struct stat st {};
  if (fstat(target->file.get(), &st) != 0 || !SameAsAt(target->folder.get(), target->name, st)) return false;
  target->identity = IdentityOfStat(st);
  return true;
}

bool CreateTemporary(const Target& target, const fs::path& name, OwnedHandle* out, bool* clash, std::string* why) {
  *clash = false;
  int fd;
  do {
    fd = openat(target.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *clash = errno == EEXIST;
    return FailErrno(why);
  }
  *out = OwnedHandle(fd);
  return true;
}

bool CreateUnnamed(const Target& target, OwnedHandle* out) {
#if defined(__linux__) && defined(O_TMPFILE)
  if (!gUnnamedAllowed.load(std::memory_order_relaxed) || !ProcFds()) return false;
  int fd;
  do {
    fd = openat(target.folder.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  // EOPNOTSUPP, EISDIR and EINVAL where the kernel or the file system has no unnamed files; any
  // other refusal is met again, and worded, by the named temporary file.
  if (fd < 0) return false;
  *out = OwnedHandle(fd);
  return true;
#else
  (void)target;
  (void)out;
  return false;
#endif
}

bool LinkUnnamed(const Target& target, Handle temp, const fs::path& name, bool flushFolder, bool* clash,
                 std::string* why) {
  *clash = false;
#if defined(__linux__)
  // Through /proc with AT_SYMLINK_FOLLOW, which needs no privilege (AT_EMPTY_PATH does).
  const std::string from = ProcName(temp);
  int r;
  do {
    r = linkat(AT_FDCWD, from.c_str(), target.folder.get(), name.c_str(), AT_SYMLINK_FOLLOW);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    *clash = errno == EEXIST;
    return FailErrno(why);
  }
  if (flushFolder && target.folderReadable) fsync(target.folder.get());
  return true;
#else
  (void)target;
  (void)temp;
  (void)name;
  (void)flushFolder;
  return Fail(why, SystemWords(ENOTSUP));
#endif
}

void AllowUnnamedFiles(bool allow) noexcept { gUnnamedAllowed.store(allow, std::memory_order_relaxed); }

bool WriteAll(Handle file, const void* data, std::size_t size, std::string* why) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(file, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(why, SystemWords(n < 0 ? errno : ENOSPC));
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool CopyContents(const Target& target, Handle temp, std::string* why) {
  return CopyBytes(target.file.get(), temp, why);
}

bool Truncate(Handle file, std::string* why) { return ftruncate(file, 0) == 0 || FailErrno(why); }

bool TakeOverAttributes(const Target& target, Handle temp, std::string* why) {
  mode_t bits = NewFileMode();
  if (target.exists) {
    const FileIdentity& was = target.identity;
    bits = static_cast<mode_t>(was.mode);
    struct stat now {};
    if (fstat(temp, &now) != 0) return FailErrno(why);
    if (now.st_uid != was.owner || now.st_gid != was.group) {
      // Root keeps both; a member of the file's group keeps the group.
      if (fchown(temp, was.owner, was.group) != 0) (void)fchown(temp, static_cast<uid_t>(-1), was.group);
      if (fstat(temp, &now) != 0) return FailErrno(why);
    }
    const bool ownerKept = now.st_uid == was.owner;
    const bool groupKept = now.st_gid == was.group;
    // A set-ID bit grants the powers of the file's owner or group: never someone else's.
    if (!ownerKept) bits &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    if (!groupKept) bits &= static_cast<mode_t>(~S_ISGID);
#if defined(__linux__)
    CopyExtendedAttributes(target.file.get(), temp, ownerKept);
#endif
  }
  return fchmod(temp, bits) == 0 || FailErrno(why);
}

bool Flush(Handle file, std::string* why) { return fsync(file) == 0 || FailErrno(why); }

bool Replace(Target* target, const fs::path& tempName, OwnedHandle* temp, bool edit, bool flushFolder,
             std::string* why) {
  struct stat ours {};
  if (fstat(temp->get(), &ours) != 0) return FailErrno(why);
  if (!SameAsAt(target->folder.get(), tempName, ours))
    return Fail(why, "another program replaced the temporary file; nothing was written");
  if (edit && target->exists) {
    struct stat now {};
    if (fstat(target->file.get(), &now) != 0) return FailErrno(why);
    if (!SameAsAt(target->folder.get(), target->name, now) || !IdentityOfStat(now).Unchanged(target->identity))
      return Fail(why, "another program changed the file during the edit; the edit was not saved");
  }
  if (renameat(target->folder.get(), tempName.c_str(), target->folder.get(), target->name.c_str()) != 0)
    return FailErrno(why);
  // Some file systems refuse to flush a folder; the rename itself has happened.
  if (flushFolder && target->folderReadable) fsync(target->folder.get());
  return true;
}

void RemoveTemporary(const Target& target, const fs::path& tempName, OwnedHandle* temp) noexcept {
  struct stat ours {};
  if (*temp && fstat(temp->get(), &ours) == 0 && SameAsAt(target.folder.get(), tempName, ours))
    unlinkat(target.folder.get(), tempName.c_str(), 0);
  temp->Reset();
}

FileIdentity IdentityOf(Handle file) {
  struct stat st {};
  return fstat(file, &st) == 0 ? IdentityOfStat(st) : FileIdentity{};
}

FileIdentity IdentityOf(Handle file, bool* regular) {
  struct stat st {};
  *regular = fstat(file, &st) == 0 && S_ISREG(st.st_mode);
  return *regular ? IdentityOfStat(st) : FileIdentity{};
}

fs::path NameOfHandle(Handle file, const fs::path& fallback) {
#if defined(__linux__)
  if (ProcFds()) return fs::path(ProcName(file));
#else
  (void)file;
#endif
  return fallback;
}

std::FILE* StreamOf(Handle file, const char* mode) {
  const int copy = fcntl(file, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  std::FILE* stream = fdopen(copy, mode);
  if (!stream) ::close(copy);
  return stream;
}

std::string FolderKey(const Target& target) {
  if (!target.folderKnown) return {};
  return std::to_string(target.folderIdentity.device) + ":" + std::to_string(target.folderIdentity.inode);
}

void ListFolder(const Target& target, const std::function<void(const fs::path::string_type&)>& each) {
  const int copy = openat(target.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return;
  DIR* dir = fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return;
  }
  while (const dirent* entry = readdir(dir)) each(entry->d_name);
  closedir(dir);
}

void RemoveStale(const Target& target, const fs::path& name) noexcept {
  struct stat st {};
  if (fstatat(target.folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
      st.st_uid == geteuid())
    unlinkat(target.folder.get(), name.c_str(), 0);
}

std::uint64_t ProcessId() noexcept { return static_cast<std::uint64_t>(getpid()); }

bool ProcessAlive(std::uint64_t pid) noexcept {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string TargetRefusal(const fs::path& path, bool* exists) {
  *exists = false;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return SystemWords(errno);  // could not look: not the same as "not there"
  }
  *exists = true;
  return S_ISREG(st.st_mode) ? std::string() : KindWords(st.st_mode);
}

}  // namespace host::files
#endif
