// A file a reader looks at more than once (described, then loaded) held open, so that every look
// reads the same file even when another program replaces its name in between.
#pragma once

#include <string>

#include "Path.h"
#include "System.h"

namespace host {

class PinnedFile {
 public:
  // Opens `path` for reading when it is a regular file; otherwise (not there, a folder, a FIFO)
  // nothing is held and the name is passed on as it is, for the kernel to refuse in its words.
  explicit PinnedFile(const Path& path);

  // The UTF-16 name a request record takes: one that opens the held file itself where the
  // system can name an open descriptor (/proc/self/fd/N), else the path.
  const std::u16string& KernelName() const noexcept { return kernelName_; }
  // The file under the name is still the one held, unchanged (where nothing could be held:
  // true).
  bool Unchanged() const;
  // Whether a file is held, and its size when it was opened.
  bool Held() const noexcept { return static_cast<bool>(file_); }
  std::uint64_t Size() const noexcept { return identity_.size; }
  // Which file is held and its size and time of change when it was opened (all 0: nothing held).
  const files::FileIdentity& Identity() const noexcept { return identity_; }

 private:
  Path path_;
  files::OwnedHandle file_;
  files::FileIdentity identity_;
  std::u16string kernelName_;
};

}  // namespace host
