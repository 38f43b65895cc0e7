#include "TemporaryFile.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <random>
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
#include <unistd.h>
#if defined(__linux__)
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

#if !defined(_WIN32)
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

// A new folder only this user can enter, in the system's temporary folder.
bool MakePrivateFolder(fs::path* out, std::string* why) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) return Fail(why, "no temporary folder: " + LowerFirst(ec.message()));
#if defined(_WIN32)
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = base / ("bmpf-" + std::to_string(random()) + std::to_string(random()));
    if (CreateDirectoryW(folder.c_str(), nullptr)) {
      *out = folder;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return Fail(why, "cannot make a temporary folder");
#else
  std::string pattern = (base / "bmpf-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return Fail(why, SystemWords(errno));  // mode 0700
  *out = fs::path(pattern);
  return true;
#endif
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

std::optional<TemporaryFile> TemporaryFile::Holding(const void* data, std::size_t size, std::string* why) {
  if (!data && size) {
    Fail(why, "no data");
    return std::nullopt;
  }
#if defined(__linux__) && defined(MFD_CLOEXEC)
  static const bool procFds = access("/proc/self/fd", X_OK) == 0;
  if (procFds) {
    const int fd = memfd_create("bmpf-data", MFD_CLOEXEC);
    if (fd >= 0) {
      TemporaryFile file;
      file.memory_ = files::OwnedHandle(fd);
      if (!WriteAll(fd, data, size)) {
        Fail(why, SystemWords(errno ? errno : ENOMEM));
        return std::nullopt;
      }
      file.name_ = "/proc/self/fd/" + std::to_string(fd);
      return file;
    }
  }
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

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : name_(std::move(other.name_)),
      folder_(std::exchange(other.folder_, std::string())),
      memory_(std::move(other.memory_)),
      fileSlot_(std::exchange(other.fileSlot_, -1)),
      folderSlot_(std::exchange(other.folderSlot_, -1)) {}

TemporaryFile::~TemporaryFile() {
  if (!folder_.empty()) {
    // The folder is this user's alone (0700): whatever a writer left in it goes with it.
    std::error_code ignored;
    fs::remove_all(Path(folder_).Native(), ignored);
  }
  files::ReleaseSlot(fileSlot_);
  files::ReleaseSlot(folderSlot_);
}

}  // namespace host
