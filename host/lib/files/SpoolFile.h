// A scratch file of the host's own for data too large to hold in memory (the rows of a picture
// converted in bands): made in the folder of the file it serves, so that it takes room where the
// output will, never the memory of a temporary folder held in memory. It has no name anyone can
// open (Linux's O_TMPFILE; elsewhere a random name removed at once, or removed when closed on
// Windows), so that it goes with its owner on every exit path, a crash or a kill included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "Path.h"
#include "System.h"

namespace host {

class SpoolFile {
 public:
  // A new empty scratch file in the folder that holds (or will hold) `beside`. nullopt with the
  // system's reason in *why when it cannot be made.
  static std::optional<SpoolFile> Create(const Path& beside, std::string* why);

  SpoolFile(SpoolFile&&) noexcept = default;
  SpoolFile& operator=(SpoolFile&&) = delete;
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  ~SpoolFile() = default;

  // `size` bytes at `offset`; false with Error() set when the system refuses (a full disk).
  bool WriteAt(std::uint64_t offset, const void* data, std::size_t size);
  // `size` bytes from `offset`; bytes past what was written read as 0. False with Error() set
  // when the system refuses.
  bool ReadAt(std::uint64_t offset, void* data, std::size_t size);
  // The system's error code of the last failure (errno's values).
  int Error() const noexcept { return error_; }

 private:
  SpoolFile() = default;
  files::OwnedHandle file_;
  int error_ = 0;
};

}  // namespace host
