// Every write that would replace a user's file goes through here: the new contents are written
// to a fresh file beside it (same folder, so the rename cannot cross file systems) and moved
// over the old name only when the write succeeded. A failed save or edit leaves the user's file
// as it was, never truncated or half-written, and leaves no temporary file behind.
#pragma once

#include <string>

#include "Path.h"

namespace host {

class FileReplacement {
 public:
  // How the temporary file starts: absent, for a save that creates its file; or a copy of the
  // target, for an edit of the file in place (absent when there is no target yet).
  enum class Start { kFresh, kCopyOfTarget };

  FileReplacement(const Path& target, Start start);
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  ~FileReplacement();  // removes the temporary file unless it was committed

  // False when no temporary name could be had or the copy failed; nothing was touched then.
  bool Ready() const noexcept { return ready_; }
  // The name the write goes to.
  const Path& Temporary() const noexcept { return temporary_; }
  // Puts the temporary file in place of the target; false (and the target unchanged) when the
  // system refuses.
  bool Commit();

 private:
  Path target_;
  Path temporary_;
  bool ready_ = false;
  bool committed_ = false;
};

}  // namespace host
