#include "FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#include <process.h>

extern "C" {
__declspec(dllimport) int __stdcall MoveFileExW(const wchar_t* from, const wchar_t* to, std::uint32_t flags);
}
#else
#include <unistd.h>
#endif

namespace host {
namespace {

constexpr int kAttempts = 100;

#if defined(_WIN32)
std::wstring Wide(const Path& path) {
  const std::u16string units = path.Kernel();
  return std::wstring(units.begin(), units.end());
}
int ProcessId() { return _getpid(); }
#else
int ProcessId() { return static_cast<int>(::getpid()); }
#endif

// Creates name exclusively (empty, readable and writable by its owner at least); false when it
// exists already or cannot be made.
bool CreateExclusively(const Path& name) {
#if defined(_WIN32)
  const int fd = _wopen(Wide(name).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return false;
  _close(fd);
#else
  const int fd = ::open(name.Utf8().c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
#endif
  return true;
}

bool CopyInto(const Path& from, const Path& to) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(from, &bytes)) return false;
  std::FILE* out = to.Open("wb");
  if (!out) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0) ok = false;
  return ok;
}

// The new file keeps the old one's permissions.
void KeepMode(const Path& from, const Path& to) {
#if !defined(_WIN32)
  struct stat st {};
  if (::stat(from.Utf8().c_str(), &st) == 0) ::chmod(to.Utf8().c_str(), st.st_mode & 07777);
#else
  (void)from;
  (void)to;
#endif
}

}  // namespace

FileReplacement::FileReplacement(const Path& target, Start start) : target_(target), temporary_("") {
  static std::atomic<unsigned> counter{0};
  bool created = false;
  for (int attempt = 0; !created && attempt < kAttempts; ++attempt) {
    temporary_ = Path(target_.Utf8() + ".bmpf-" + std::to_string(ProcessId()) + "-" +
                      std::to_string(++counter) + ".tmp");
    created = CreateExclusively(temporary_);
  }
  if (!created) return;
  const bool targetExists = target_.Unreadable().empty();
  if (targetExists) {
    // A file the user may not write stays refused, as an in-place write would be.
    std::FILE* writable = target_.Open("r+b");
    if (!writable) {
      temporary_.Remove();
      return;
    }
    std::fclose(writable);
  }
  if (start == Start::kCopyOfTarget && targetExists) {
    if (!CopyInto(target_, temporary_)) {
      temporary_.Remove();
      return;
    }
  } else {
    // The save or edit creates the file itself: the name stays reserved by this process's
    // counter, and the file goes so that the filter finds no file there.
    temporary_.Remove();
  }
  ready_ = true;
}

FileReplacement::~FileReplacement() {
  if (ready_ && !committed_) temporary_.Remove();
}

bool FileReplacement::Commit() {
  if (!ready_ || committed_) return false;
  if (!temporary_.Unreadable().empty()) return false;  // the write made no file
  if (target_.Unreadable().empty()) KeepMode(target_, temporary_);
#if defined(_WIN32)
  constexpr std::uint32_t kReplaceExisting = 0x1;
  committed_ = MoveFileExW(Wide(temporary_).c_str(), Wide(target_).c_str(), kReplaceExisting) != 0;
#else
  committed_ = std::rename(temporary_.Utf8().c_str(), target_.Utf8().c_str()) == 0;
#endif
  return committed_;
}

}  // namespace host
