/*
 * Opens a regular file once, records its identity and gives the kernel a name for the open handle
 * where there is one, so that Unchanged() can later compare the file, and if needed its path, with
 * that record.
 */
#include "PinnedFile.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace host {

PinnedFile::PinnedFile(const Path& path) : path_(path), kernelName_(path.Kernel()) {
  const std::filesystem::path native = path.Native();
#if defined(_WIN32)
  HANDLE h = CreateFileW(native.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  file_ = files::OwnedHandle(h);
  if (GetFileType(h) != FILE_TYPE_DISK) {
    file_.Reset();
    return;
  }
  identity_ = files::IdentityOf(file_.get());
#else
  struct stat st {};
  if (stat(native.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  // O_NONBLOCK keeps open() from hanging should the name become a FIFO after stat(); the type is
  // checked again on the descriptor itself.
  const int fd = open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  file_ = files::OwnedHandle(fd);
  bool regular = false;
  identity_ = files::IdentityOf(fd, &regular);
  if (!regular) {
    file_.Reset();
    return;
  }
#endif
  kernelName_ = Path(files::NameOfHandle(file_.get(), native)).Kernel();
}

bool PinnedFile::Unchanged() const {
  if (!file_) return true;
  if (!files::IdentityOf(file_.get()).Unchanged(identity_)) return false;  // written to in place
  // A kernel name that differs from the path's leads to the held file, so a replaced path does not
  // matter. Otherwise the path is opened again and compared.
  if (kernelName_ != path_.Kernel()) return true;  // every look went through the held file
  PinnedFile now(path_);
  return now.file_ && now.identity_.Unchanged(identity_);
}

}  // namespace host
