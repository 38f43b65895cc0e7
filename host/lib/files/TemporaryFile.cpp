#include "TemporaryFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>
#include <system_error>
#include <utility>

#include "Path.h"
#include "SystemWords.h"
#include "TempSlots.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <pthread.h>
#include <sys/mman.h>
#endif
#endif

namespace fs = std::filesystem;

namespace host {
namespace {

bool Fail(std::string* why, std::string words) {
  if (why) *why = std::move(words);
  return false;
}

#if defined(__linux__) && defined(MFD_CLOEXEC)
bool WriteAll(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
#endif

// Private folders are "bmpf-PID-RANDOM": the process that made one can be told, so that a folder
// a killed process left is removed by the next process that makes one.
constexpr std::string_view kFolderPrefix = "bmpf-";

std::string FolderName() {
  static std::random_device random;
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  std::string name(kFolderPrefix);
  name += std::to_string(files::ProcessId());
  name += '-';
  const std::uint64_t bits = (static_cast<std::uint64_t>(random()) << 32) ^ random();
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz234567";
  for (int i = 0; i < 12; ++i) name += kLetters[(bits >> (5 * i)) & 31];
  return name;
}

// The process id in a private folder's name, or 0.
std::uint64_t FolderOwner(const std::string& name) {
  if (name.compare(0, kFolderPrefix.size(), kFolderPrefix) != 0) return 0;
  const std::size_t dash = name.find('-', kFolderPrefix.size());
  if (dash == std::string::npos || dash == kFolderPrefix.size() || name.size() - dash - 1 != 12) return 0;
  std::uint64_t pid = 0;
  for (std::size_t i = kFolderPrefix.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > (std::uint64_t{1} << 40)) return 0;
    pid = pid * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  return pid;
}

// Once per process: the private folders of ended processes go.
void SweepFolders(const fs::path& base) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::uint64_t pid = FolderOwner(it->path().filename().string());
      if (pid == 0 || pid == files::ProcessId() || files::ProcessAlive(pid)) continue;
      std::error_code kind;
      if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
#if !defined(_WIN32)
      struct stat st {};
      if (lstat(it->path().c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
#endif
      stale.push_back(it->path());
    }
    for (const fs::path& folder : stale) fs::remove_all(folder, ec);
  });
}

// A new folder only this user can enter, in the system's temporary folder.
bool MakePrivateFolder(fs::path* out, std::string* why) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return Fail(why, "no temporary folder: " + LowerFirst(ec.message()));
  SweepFolders(base);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = base / FolderName();
#if defined(_WIN32)
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      *out = folder;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
#else
    if (mkdir(folder.c_str(), 0700) == 0) {
      *out = folder;
      return true;
    }
    if (errno != EEXIST) return Fail(why, SystemWords(errno));
#endif
  }
  return Fail(why, "cannot make a temporary folder");
}

}  // namespace

std::optional<TemporaryFile> TemporaryFile::Create(std::string* why) {
  fs::path folder;
  if (!MakePrivateFolder(&folder, why)) return std::nullopt;
  TemporaryFile file;
  file.folder_ = Path(folder).Utf8();
  file.folderSlot_ = files::HoldForSignals(folder, files::SlotKind::kFolder);
  const fs::path name = folder / "data";
  file.name_ = Path(name).Utf8();
#if defined(_WIN32)
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Fail(why, "cannot make a temporary file");
    return std::nullopt;
  }
  CloseHandle(h);
#else
  const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Fail(why, SystemWords(errno));
    return std::nullopt;
  }
  close(fd);
#endif
  file.fileSlot_ = files::HoldForSignals(name, files::SlotKind::kFile);
  return file;
}

#if defined(__linux__) && defined(MFD_CLOEXEC)
// Empty files in memory that saves into memory have given back, for the next ones: making one
// and letting it go costs more than the save of a small icon. A forked child drops (and closes)
// its copies, which its parent still uses.
class MemoryPool {
 public:
  static MemoryPool& Get() {
    static MemoryPool* pool = [] {
      auto* made = new MemoryPool;  // never destroyed: its files go with the process
      pthread_atfork([] { Get().mutex_.lock(); }, [] { Get().mutex_.unlock(); },
                     [] {
                       MemoryPool& p = Get();
                       for (int fd : p.fds_) close(fd);
                       p.fds_.clear();
                       p.mutex_.unlock();
                     });
      return made;
    }();
    return *pool;
  }
  // An empty file of the pool's, or -1.
  int Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fds_.empty()) return -1;
    const int fd = fds_.back();
    fds_.pop_back();
    return fd;
  }
  // Takes fd back emptied, or closes it.
  void Give(int fd) {
    if (ftruncate(fd, 0) == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (fds_.size() < kKept) {
        try {
          fds_.push_back(fd);
          return;
        } catch (const std::exception&) {
        }
      }
    }
    close(fd);
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::mutex mutex_;
  std::vector<int> fds_;
};

// A file in memory reached by the name of its descriptor, or nullopt where the system has none
// (no memfd_create, no /proc) and a file in a folder must do. With *failed set, the file was made
// but could not be given its mode or data.
std::optional<TemporaryFile> TemporaryFile::InMemory(const void* data, std::size_t size, std::string* why,
                                                     bool* failed) {
  *failed = false;
  static const bool procFds = access("/proc/self/fd", X_OK) == 0;
  if (!procFds) return std::nullopt;
  const int fd = memfd_create("bmpf-data", MFD_CLOEXEC);
  if (fd < 0) return std::nullopt;
  TemporaryFile file;
  file.memory_ = files::OwnedHandle(fd);
  // Only its process can reach it (through /proc), but its mode says so as well.
  if (fchmod(fd, 0600) != 0 || !WriteAll(fd, data, size)) {
    *failed = true;
    Fail(why, SystemWords(errno ? errno : ENOMEM));
    return std::nullopt;
  }
  file.name_ = "/proc/self/fd/" + std::to_string(fd);
  return file;
}
#endif

std::optional<TemporaryFile> TemporaryFile::CreateInMemory(std::string* why) {
#if defined(__linux__) && defined(MFD_CLOEXEC)
  // The folders ended processes left still go, once, as when a folder is made.
  static const bool swept = [] {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (!ec) SweepFolders(base);
    return true;
  }();
  (void)swept;
  if (const int fd = MemoryPool::Get().Take(); fd >= 0) {
    TemporaryFile file;
    file.pooled_ = fd;
    file.name_ = "/proc/self/fd/" + std::to_string(fd);
    return file;
  }
  bool failed = false;
  std::optional<TemporaryFile> file = InMemory(nullptr, 0, why, &failed);
  if (file) file->pooled_ = file->memory_.Release();
  if (file || failed) return file;
#endif
  return Create(why);
}

std::optional<TemporaryFile> TemporaryFile::Holding(const void* data, std::size_t size, std::string* why) {
  if (!data && size) {
    Fail(why, "no data");
    return std::nullopt;
  }
#if defined(__linux__) && defined(MFD_CLOEXEC)
  bool failed = false;
  std::optional<TemporaryFile> memory = InMemory(data, size, why, &failed);
  if (memory || failed) return memory;
#endif
  std::optional<TemporaryFile> file = Create(why);
  if (!file) return std::nullopt;
  std::FILE* out = Path(file->name_).Open("wb");
  bool ok = out && (size == 0 || std::fwrite(data, 1, size, out) == size);
  if (out && std::fclose(out) != 0) ok = false;
  if (!ok) {
    Fail(why, "cannot stage the data in a temporary file");
    return std::nullopt;
  }
  return file;
}

bool TemporaryFile::ReadMemory(void** data, std::size_t* size) const {
#if defined(__linux__) && defined(MFD_CLOEXEC)
  const int fd = memory_ ? memory_.get() : pooled_;
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > SIZE_MAX - 1) return false;
  const std::size_t n = static_cast<std::size_t>(st.st_size);
  void* block = std::malloc(n + 1);
  if (!block) return false;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = pread(fd, static_cast<char*>(block) + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  if (got != n) {
    std::free(block);
    return false;
  }
  *data = block;
  *size = n;
  return true;
#else
  (void)data;
  (void)size;
  return false;
#endif
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : name_(std::move(other.name_)),
      folder_(std::exchange(other.folder_, std::string())),
      memory_(std::move(other.memory_)),
      pooled_(std::exchange(other.pooled_, -1)),
      fileSlot_(std::exchange(other.fileSlot_, -1)),
      folderSlot_(std::exchange(other.folderSlot_, -1)) {}

TemporaryFile::~TemporaryFile() {
#if defined(__linux__) && defined(MFD_CLOEXEC)
  if (pooled_ >= 0) MemoryPool::Get().Give(pooled_);
#endif
  if (!folder_.empty()) {
    // The folder is this user's alone (0700): whatever a writer left in it goes with it.
    std::error_code ignored;
    fs::remove_all(Path(folder_).Native(), ignored);
  }
  files::ReleaseSlot(fileSlot_);
  files::ReleaseSlot(folderSlot_);
}

}  // namespace host
