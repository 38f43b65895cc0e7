/*
 * Writes a replacement under a temporary name beside the target and swaps it in with a rename.
 * Create() follows links, refuses unsuitable targets, sweeps up leftovers of ended processes,
 * makes the temporary file and enters its name in a process-wide slot table. The caller writes
 * through TempPath(), then Commit() flushes and renames; an object that goes away earlier ends in
 * Discard(), which deletes the file. The slot table is shared by threads and the signal handler,
 * so it works with atomics and fixed arrays instead of locks and heap memory.
 */
#include "AtomicFile.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#endif
#endif

namespace fs = std::filesystem;

namespace host {
namespace {

// ---------------------------------------------------------------------------------------------
// Temporary files that a signal removes. A handler may only call async-signal-safe functions,
// so each live temporary file's name is kept as plain bytes in a fixed slot.

constexpr int kSlots = 256;
constexpr std::size_t kNameBytes = 4096;

// The state goes 0, 1, 2 and back to 0. The name is written in state 1, by the thread that claimed
// the slot, and read by the handler in state 2.
struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 live
  std::array<fs::path::value_type, kNameBytes> name{};
};
std::array<Slot, kSlots> gSlots;
std::once_flag gHandlersOnce;

// Takes no lock and allocates nothing, as a handler calls it. The acquire load pairs with the
// release store in ClaimSlot(): seeing 2 means that the whole name and its closing zero are
// visible. A name that was already renamed away just makes the delete fail.
void RemoveLiveTemporaries() noexcept {
  for (Slot& s : gSlots)
    if (s.state.load(std::memory_order_acquire) == 2) {
#if defined(_WIN32)
      DeleteFileW(s.name.data());
#else
      unlink(s.name.data());
#endif
    }
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD) {
  RemoveLiveTemporaries();
  return FALSE;  // the default handler ends the process
}
#else
struct sigaction gOldInt, gOldTerm, gOldHup;

void OnSignal(int signal) {
  RemoveLiveTemporaries();
  // Die of the signal as the process would have without us.
  struct sigaction& old = signal == SIGINT ? gOldInt : signal == SIGTERM ? gOldTerm : gOldHup;
  sigaction(signal, &old, nullptr);
  // The signal is blocked while its handler runs, so the raised one stays pending until this
  // function returns. By then the restored default action ends the process, and its parent sees
  // death by that signal rather than an exit code.
  raise(signal);
}
#endif

void InstallHandlers() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Only where nobody else handles the signal: a program that embeds the library keeps its own.
  const auto install = [&](int signal, struct sigaction* old) {
    // The first call just reads the present action into old. A signal that is being ignored, as
    // nohup does with SIGHUP, is not SIG_DFL and so stays ignored.
    if (sigaction(signal, nullptr, old) == 0 && old->sa_handler == SIG_DFL)
      sigaction(signal, &action, nullptr);
  };
  install(SIGINT, &gOldInt);
  install(SIGTERM, &gOldTerm);
  install(SIGHUP, &gOldHup);
#endif
}

int ClaimSlot(const fs::path& temp) noexcept {
  std::call_once(gHandlersOnce, InstallHandlers);
  const auto& native = temp.native();
  if (native.size() >= kNameBytes) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    // Moving 0 to 1 in one atomic step gives the slot to a single thread. A failed exchange
    // overwrites expected with the state it found, so expected is set anew in each turn.
    if (!gSlots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    std::copy(native.begin(), native.end(), gSlots[i].name.begin());
    gSlots[i].name[native.size()] = 0;
    gSlots[i].state.store(2, std::memory_order_release);
    return i;
  }
  return -1;  // more live temporaries than slots: this one is only removed by its owner
}

// Does nothing for -1. Callers release after the file is deleted or renamed: a signal in between
// finds a name that is gone, where the other order could miss a file that still exists.
void ReleaseSlot(int slot) noexcept {
  if (slot >= 0) gSlots[slot].state.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// Names

std::uint64_t ProcessId() {
#if defined(_WIN32)
  return static_cast<std::uint64_t>(_getpid());
#else
  return static_cast<std::uint64_t>(getpid());
#endif
}

// A refusal for lack of rights also proves that the process exists, so another user's process
// counts as alive and its temporary files stay.
bool ProcessAlive(std::uint64_t pid) {
#if defined(_WIN32)
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return alive;
#else
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

using Native = fs::path::string_type;

Native NativeText(const char* ascii) {
  Native out;
  for (; *ascii; ++ascii) out.push_back(static_cast<fs::path::value_type>(*ascii));
  return out;
}

const Native& TempSuffix() {
  static const Native suffix = NativeText(".bmpf-tmp");
  return suffix;
}

// ".NAME.PID.N.bmpf-tmp": hidden, tied to the target's name and to the process that made it.
fs::path TempName(const fs::path& target, std::uint64_t pid, unsigned n) {
  Native name = NativeText(".") + target.filename().native() + NativeText(".") +
                NativeText(std::to_string(pid).c_str()) + NativeText(".") +
                NativeText(std::to_string(n).c_str()) + TempSuffix();
  return target.parent_path() / fs::path(name);
}

// Removes the temporary files of `target` that a process which no longer runs left behind.
void RemoveStaleTemporaries(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const Native prefix = NativeText(".") + target.filename().native() + NativeText(".");
  const Native& suffix = TempSuffix();
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const Native name = it->path().filename().native();
    // The length test comes first: it keeps prefix and suffix from overlapping and the subtraction
    // for the suffix from going below zero.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::uint64_t pid = 0;
    std::size_t i = prefix.size();
    // For the target a.bmp, .a.bmp.4711.0.bmpf-tmp is read from index 7: the digits give 4711 and
    // end at index 11, where a dot must follow. A name without digits or without that dot is left
    // alone.
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
      pid = pid * 10 + static_cast<std::uint64_t>(name[i] - '0');
    if (i == prefix.size() || i >= name.size() || name[i] != '.') continue;
    // Files of this process may belong to another AtomicFile that is still in use.
    if (pid != ProcessId() && !ProcessAlive(pid)) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The system calls, per platform.

#if defined(_WIN32)

std::string WindowsWords(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_SHARING_VIOLATION: return "the file is in use";
    case ERROR_WRITE_PROTECT: return "read-only file system";
    default: return "system error " + std::to_string(error);
  }
}

bool CreateTemp(const fs::path& temp, const fs::path* copyFrom, std::string* why, bool* clash) {
  if (copyFrom) {
    if (!CopyFileW(copyFrom->c_str(), temp.c_str(), TRUE)) {
      const DWORD error = GetLastError();
      *clash = error == ERROR_FILE_EXISTS;
      *why = WindowsWords(error);
      DeleteFileW(temp.c_str());
      return false;
    }
    // A read-only source makes a read-only copy; the filter must be able to edit it.
    const DWORD attributes = GetFileAttributesW(temp.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(temp.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return true;
  }
  HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *clash = error == ERROR_FILE_EXISTS;
    *why = WindowsWords(error);
    return false;
  }
  CloseHandle(h);
  return true;
}

// FlushFileBuffers needs a handle with write access. The share mode admits other readers but no
// writer, so whoever wrote the temporary file must have closed it before Commit().
bool FlushFile(const fs::path& p, std::string* why) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    *why = WindowsWords(GetLastError());
    return false;
  }
  const bool ok = FlushFileBuffers(h) != 0;
  if (!ok) *why = WindowsWords(GetLastError());
  CloseHandle(h);
  return ok;
}

// ReplaceFileW comes first because it keeps the target's attributes and access list, which a plain
// move would replace with the temporary file's. It needs an existing target; a new file, or a
// replace that failed, goes through the move.
bool Replace(const fs::path& temp, const fs::path& target, bool targetExists, std::string* why) {
  if (targetExists &&
      ReplaceFileW(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  *why = WindowsWords(GetLastError());
  return false;
}

#else  // POSIX

// Tries the cheapest way first: cloned blocks, then a copy inside the kernel, then a read and
// write loop. Both descriptors must stand at offset 0, as CreateTemp() opens them.
bool CopyBytes(int from, int to, std::string* why) {
#if defined(__linux__) && defined(FICLONE)
  if (ioctl(to, FICLONE, from) == 0) return true;  // a reflink shares the blocks
#endif
  struct stat st {};
  if (fstat(from, &st) != 0) {
    *why = SystemWords(errno);
    return false;
  }
#if defined(__linux__)
  off_t left = st.st_size;
  // copy_file_range keeps the copy inside the kernel.
  while (left > 0) {
    const ssize_t n = copy_file_range(from, nullptr, to, nullptr, static_cast<std::size_t>(left), 0);
    if (n > 0) {
      left -= n;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // These errors mean that the kernel cannot copy between these two files this way, so the plain
    // loop takes over. So does a return of 0 with bytes still expected, since the loop reads until
    // the end of the file.
    if (n == 0 || errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    *why = SystemWords(errno);
    return false;
  }
  if (left == 0) return true;
  // Fall back to plain reads and writes from where the kernel copy stopped.
  if (lseek(from, st.st_size - left, SEEK_SET) < 0 || lseek(to, st.st_size - left, SEEK_SET) < 0) {
    *why = SystemWords(errno);
    return false;
  }
#endif
  static thread_local std::array<char, 1 << 16> buffer;
  for (;;) {
    ssize_t n = read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *why = SystemWords(errno);
      return false;
    }
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        *why = SystemWords(w < 0 ? errno : ENOSPC);
        return false;
      }
      done += w;
    }
  }
}

bool CreateTemp(const fs::path& temp, const fs::path* copyFrom, mode_t mode, std::string* why,
                bool* clash) {
  // O_EXCL makes a taken name fail instead of opening someone's file. Mode 0600 keeps other users
  // out while the bytes are copied; fchmod() sets the final mode, which the umask does not affect.
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    *clash = errno == EEXIST;
    *why = SystemWords(errno);
    return false;
  }
  bool ok = true;
  if (copyFrom) {
    const int from = open(copyFrom->c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) {
      *why = SystemWords(errno);
      ok = false;
    } else {
      ok = CopyBytes(from, fd, why);
      close(from);
    }
  }
  // The permission bits of the file it replaces (or the umask's for a new file), and the owner
  // where the system lets us keep it.
  if (ok && fchmod(fd, mode) != 0) {
    *why = SystemWords(errno);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    *why = SystemWords(errno);
    ok = false;
  }
  if (!ok) unlink(temp.c_str());
  return ok;
}

bool FlushFile(const fs::path& p, std::string* why) {
  const int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = SystemWords(errno);
    return false;
  }
  const bool ok = fsync(fd) == 0;
  if (!ok) *why = SystemWords(errno);
  close(fd);
  return ok;
}

void FlushFolder(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // some file systems refuse to flush a folder; the rename itself has happened
  close(fd);
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

#endif

}  // namespace

namespace {

std::string LowerFirst(std::string words) {
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

}  // namespace

// errno values are the C library's on every system (on Windows the system's own codes differ).
std::string SystemWords(int error) { return LowerFirst(std::generic_category().message(error)); }

std::string RefusedTarget(const Path& target, bool* exists) {
  bool scratch = false;
  if (!exists) exists = &scratch;
  // A missing file is no refusal and leaves *exists false. A loop of links or a folder that may
  // not be searched gives a different error and is refused in the system's words.
  std::error_code ec;
  (void)fs::status(ResolveLinks(target.Native()), ec);
  *exists = !ec;
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return LowerFirst(ec.message());  // could not look: not the same as "does not exist"
  return target.Unreadable();
}

fs::path ResolveLinks(const fs::path& path) {
  fs::path p = path;
  // The limit ends a loop such as a to b to a. The path returned is then still a link, and
  // RefusedTarget() reports the error.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    // A path that does not exist is no link either, so a dangling link resolves to the missing
    // file it names, and a new file is created there.
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    const fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

std::optional<AtomicFile> AtomicFile::Create(const Path& target, AtomicMode mode, std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  const fs::path resolved = ResolveLinks(target.Native());
  bool exists = false;
  if (std::string refused = RefusedTarget(resolved, &exists); !refused.empty()) {
    *why = std::move(refused);
    return std::nullopt;
  }
  if (mode == AtomicMode::kEdit && !exists) {
    *why = SystemWords(ENOENT);
    return std::nullopt;
  }

  RemoveStaleTemporaries(resolved);
  // Shared by the threads and targets of the process, so its AtomicFile objects get different
  // numbers. A name can still be taken by a leftover of an ended process that had the same process
  // id, which the sweep passes over as our own; the loop then tries the next number.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path temp = TempName(resolved, ProcessId(), counter.fetch_add(1));
    const fs::path* copyFrom = mode == AtomicMode::kEdit ? &resolved : nullptr;
#if defined(_WIN32)
    bool clash = false;
    const bool made = CreateTemp(temp, copyFrom, why, &clash);
#else
    struct stat old {};
    const mode_t bits = exists && stat(resolved.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
    bool clash = false;
    const bool made = CreateTemp(temp, copyFrom, bits, why, &clash);
#endif
    if (made) {
      const int slot = ClaimSlot(temp);
      return AtomicFile(resolved, temp, slot);
    }
    if (!clash) return std::nullopt;
  }
  *why = "no free temporary name in its folder";
  return std::nullopt;
}

AtomicFile::AtomicFile(fs::path target, fs::path temp, int slot) noexcept
    : target_(std::move(target)), temp_(std::move(temp)), slot_(slot) {}

// The source is marked done and gives up its slot, so its destructor neither deletes the file nor
// frees the slot that the new object now owns.
AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      slot_(std::exchange(other.slot_, -1)),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() { Discard(); }

void AtomicFile::Discard() noexcept {
  if (done_) return;
  done_ = true;
  std::error_code ignored;
  fs::remove(temp_, ignored);
  ReleaseSlot(std::exchange(slot_, -1));
}

bool AtomicFile::Commit(std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  // A failed Commit() and a move set done_ too, so a second try is refused and leaves the target
  // alone.
  if (done_) {
    *why = "already committed";
    return false;
  }
  // The bytes must reach the disk before the rename: in the other order a crash could leave the
  // target's name on an empty or partial file.
  if (!FlushFile(temp_, why)) {
    Discard();
    return false;
  }
#if defined(_WIN32)
  std::error_code ec;
  const bool exists = fs::exists(target_, ec);
  if (!Replace(temp_, target_, exists, why)) {
    Discard();
    return false;
  }
#else
  if (rename(temp_.c_str(), target_.c_str()) != 0) {
    *why = SystemWords(errno);
    Discard();
    return false;
  }
  FlushFolder(target_);
#endif
  done_ = true;
  ReleaseSlot(std::exchange(slot_, -1));
  return true;
}

}  // namespace host
