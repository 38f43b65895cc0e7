// A small tmpfs mounted on a fresh folder for the life of a test: a nearly full or read-only
// file system to write into. Mounting needs root; Mounted() is false (with the reason in Why())
// where the system refuses, and the test skips.
#pragma once

#if !defined(_WIN32)
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace testsupport {

class SmallTmpfs {
 public:
  // `bytes` of room; `readOnly` mounts it so that nothing can be created in it.
  explicit SmallTmpfs(std::size_t bytes, bool readOnly = false) : dir_("bmpf-tmpfs") {
    const std::string options = "size=" + std::to_string(bytes);
    if (mount("tmpfs", dir_.Path().c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0)
      mounted_ = true;
    else
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (mounted_) umount2(dir_.Path().c_str(), MNT_DETACH);
  }

  bool Mounted() const noexcept { return mounted_; }
  const std::string& Why() const noexcept { return why_; }
  const std::filesystem::path& Path() const noexcept { return dir_.Path(); }
  // Remounts with `readOnly` toggled: files put there first stay, and nothing new fits.
  bool Remount(bool readOnly) {
    return mount("tmpfs", dir_.Path().c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testsupport
#endif
