// The flush policy of a batch. Replacing an existing file always flushes the new one before the
// rename, so that a crash leaves the old file or the new, never an empty one. A new file has no
// earlier content to lose: while a DeferredFlush lives, new files skip their own flush, and
// Finish() flushes each file system they went to once (syncfs) before the batch reports success.
// Where the system has no syncfs, nothing is deferred.
#pragma once

#include <string>

#include "System.h"

namespace host {

class DeferredFlush {
 public:
  DeferredFlush();
  DeferredFlush(const DeferredFlush&) = delete;
  DeferredFlush& operator=(const DeferredFlush&) = delete;
  ~DeferredFlush();  // flushes what Finish() did not

  // Flushes every file system that new files went to since the start; false with the system's
  // reason when one could not be flushed (the new files may then not all be on the disk).
  bool Finish(std::string* why);
};

namespace files {
// Whether a new file may skip its own flush now.
bool FlushIsDeferred() noexcept;
// A new file went to the target's folder: its file system is flushed by Finish().
void DeferFlushOf(const Target& target);
}  // namespace files

}  // namespace host
