// Files of the host's own that no user's file depends on: the bytes of a call over memory, the
// output of a save into memory, a stream read once. Only this user can read them, and they do
// not outlive their owner, nor a terminating signal.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "System.h"

namespace host {

class TemporaryFile {
 public:
  // A new empty file (0600, made with O_EXCL) in a folder of its own (0700) in the system's
  // temporary folder. A writer may replace it through AtomicFile; the file and the folder go
  // with this owner.
  static std::optional<TemporaryFile> Create(std::string* why);
  // A file that holds `data`. Where the system offers a file in memory (Linux memfd_create) it
  // costs no disk and has no name in any folder, so that nothing can outlive the process;
  // elsewhere a Create()d file.
  static std::optional<TemporaryFile> Holding(const void* data, std::size_t size, std::string* why);
  // A new empty file for a small output to be written to by name and read back: a file in
  // memory where the system offers one (no folder to make and remove, nothing on a disk), else
  // a Create()d file.
  static std::optional<TemporaryFile> CreateInMemory(std::string* why);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // For a file in memory: its whole contents in a block of malloc's (*data, *size; the caller
  // frees it), read through the file's own descriptor, and true. False for a file in a folder,
  // or when it cannot be read or the block had.
  bool ReadMemory(void** data, std::size_t* size) const;

  // Its name in UTF-8, as the host's calls take names.
  const std::string& Name() const noexcept { return name_; }

 private:
  TemporaryFile() = default;
  // A file in memory holding `data` (Linux only; defined there).
  static std::optional<TemporaryFile> InMemory(const void* data, std::size_t size, std::string* why, bool* failed);

  std::string name_;
  std::string folder_;     // "" for a file in memory
  files::OwnedHandle memory_;
  int pooled_ = -1;  // a file in memory that goes back to the pool of empty ones (Linux)
  int fileSlot_ = -1, folderSlot_ = -1;
};

}  // namespace host
