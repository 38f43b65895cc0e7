/*
 * Makes a nameless scratch file beside a given path and does positioned reads and writes on it.
 * Create yields an object that owns the open handle, and closing that handle is what frees the
 * storage, so no cleanup call is needed. WriteAt and ReadAt take explicit offsets and loop until
 * the whole request is done, keeping no position between calls. Both record a failure in error_,
 * which a later success does not clear.
 */
#include "SpoolFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "SystemWords.h"

namespace fs = std::filesystem;

namespace host {
namespace {

// The folder a scratch file for `beside` goes in: the one that holds it ("." for a bare name).
fs::path FolderOf(const Path& beside) {
  fs::path folder = beside.Native().parent_path();
  if (folder.empty()) folder = ".";
  return folder;
}

// The static generator is shared by all callers, so the mutex keeps concurrent calls from drawing
// on it at once.
std::string RandomName() {
  static std::random_device random;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::string name = ".bmpf-spool-";
  name += std::to_string(files::ProcessId());
  name += '-';
  const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  // Twelve letters use the low 60 of 64 bits, five each, and the mask keeps the index within the
  // 32 letters. With bits = 33, the first two letters are both "b" and the rest "a".
  for (int i = 0; i < 12; ++i) name += kLetters[(bits >> (5 * i)) & 31];
  return name;
}

}  // namespace

std::optional<SpoolFile> SpoolFile::Create(const Path& beside, std::string* why) {
  const fs::path folder = FolderOf(beside);
  SpoolFile spool;
#if defined(_WIN32)
  for (int attempt = 0; attempt < 100 && !spool.file_; ++attempt) {
    const fs::path name = folder / RandomName();
    // Share mode 0 keeps others from opening the file while it is held, and CREATE_NEW refuses a
    // name already taken.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      spool.file_ = files::OwnedHandle(h);
      break;
    }
    // Only a taken name is worth another try; other errors would likely meet the next name too.
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  if (!spool.file_) {
    if (why) *why = "cannot make a scratch file";
    return std::nullopt;
  }
#else
  int fd = -1;
#if defined(O_TMPFILE)
  fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
  // Without O_TMPFILE (or a file system without it): a random name, removed at once.
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    const fs::path name = folder / RandomName();
    fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      // The open descriptor keeps the data alive after the name is gone.
      unlink(name.c_str());
      break;
    }
    if (errno != EEXIST) break;
  }
  if (fd < 0) {
    if (why) *why = SystemWords(errno);
    return std::nullopt;
  }
  spool.file_ = files::OwnedHandle(fd);
#endif
  return spool;
}

bool SpoolFile::WriteAt(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
#if defined(_WIN32)
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // A DWORD cannot hold every size_t, so a step is capped at 1 GiB: 3 GiB takes at least three
    // passes.
    const DWORD step = static_cast<DWORD>(size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30);
    if (!WriteFile(file_.get(), p, step, &done, &at) || done == 0) {
      error_ = GetLastError() == ERROR_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    const std::size_t n = done;
#else
    const ssize_t written = pwrite(file_.get(), p, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A return of 0 sets no errno, so it is reported as a full disk rather than with a stale
      // code.
      error_ = written < 0 ? errno : ENOSPC;
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(written);
#endif
    p += n;
    size -= n;
    offset += n;
  }
  return true;
}

bool SpoolFile::ReadAt(std::uint64_t offset, void* data, std::size_t size) {
  auto* p = static_cast<unsigned char*>(data);
  while (size > 0) {
#if defined(_WIN32)
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    const DWORD step = static_cast<DWORD>(size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30);
    if (!ReadFile(file_.get(), p, step, &done, &at)) {
      if (GetLastError() != ERROR_HANDLE_EOF) {
        error_ = EIO;
        return false;
      }
      // End of file arrives here as an error; zero bytes sends it to the fill below.
      done = 0;
    }
    const std::size_t n = done;
#else
    const ssize_t got = pread(file_.get(), p, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error_ = errno;
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(got);
#endif
    // With 10 bytes written, reading 16 from offset 4 can get 6, then 0 at offset 10, and the last
    // 10 are zeroed.
    if (n == 0) {
      // Past the end: what was never written.
      std::memset(p, 0, size);
      return true;
    }
    p += n;
    size -= n;
    offset += n;
  }
  return true;
}

}  // namespace host
