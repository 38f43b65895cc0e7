// Replacing a user's file without ever leaving it half-written: the new bytes go to a temporary
// file in the target's own folder (so that the rename stays on one file system), which is
// flushed and renamed over the target, and the folder is flushed. Until Commit() the target is
// untouched; an AtomicFile that goes away uncommitted removes its temporary file, and so does
// SIGINT or SIGTERM. A temporary file left by a killed process is removed by the next
// AtomicFile for the same target.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Path.h"

namespace host {

enum class AtomicMode {
  kFresh,  // the temporary file starts empty: a new file replaces the target
  kEdit,   // the temporary file starts as a copy of the target, which must exist
};

class AtomicFile {
 public:
  // Prepares the temporary file for `target`. A symbolic link is followed and its final target
  // replaced (the link stays); a target that exists but is not a regular file (a folder, a FIFO,
  // a device) is refused. nullopt with the reason in `why` when the file cannot be prepared.
  static std::optional<AtomicFile> Create(const Path& target, AtomicMode mode, std::string* why);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // The file to write or edit; it exists from Create() on.
  const std::filesystem::path& TempPath() const noexcept { return temp_; }
  // The temporary file's UTF-16 name, as a request record takes it.
  std::u16string KernelName() const { return Path(temp_).Kernel(); }
  // The file that Commit() replaces: the target with its symbolic links followed.
  const std::filesystem::path& Target() const noexcept { return target_; }

  // Flushes the temporary file, renames it over the target and flushes the folder. After a
  // failure the target is as it was and the temporary file is gone.
  bool Commit(std::string* why);

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int slot) noexcept;
  void Discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;
  int slot_ = -1;  // its place among the temporary files removed on a signal
  bool done_ = false;
};

// The follow-the-links answer for `path`: the file a write to `path` would replace.
std::filesystem::path ResolveLinks(const std::filesystem::path& path);

// Why a write may not replace `target` ("is a folder", "is a device", "is not a regular file",
// the system's words when it cannot even be looked at), or "" when it is a regular file or
// does not exist; *exists tells which.
std::string RefusedTarget(const Path& target, bool* exists = nullptr);

// The system's words for an errno value, in lower case as error lines show them
// ("permission denied", "no space left on device").
std::string SystemWords(int error);

}  // namespace host
