/*
 * Counts the live DeferredFlush scopes and, on Linux, keeps one open folder per device for
 * FlushAll() to call syncfs on. DeferFlushOf() adds to that map, and Finish() or the end of the
 * last scope empties it. The map belongs to the whole process, so one scope's Finish() also
 * flushes what others recorded.
 */
#include "DeferredFlush.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "SystemWords.h"

namespace host {
namespace {

std::atomic<int> gScopes{0};
std::mutex gMutex;
#if defined(__linux__)
std::map<dev_t, int> gFileSystems;  // one open folder on each file system written to
#endif

bool FlushAll(std::string* why) {
  bool ok = true;
#if defined(__linux__)
  std::lock_guard<std::mutex> lock(gMutex);
  for (auto& [device, fd] : gFileSystems) {
    // A failure does not stop the loop: the rest are still flushed and closed. The first reason is
    // kept, read from errno before close() can change it.
    if (syncfs(fd) != 0 && ok) {
      ok = false;
      if (why) *why = SystemWords(errno);
    }
    close(fd);
  }
  gFileSystems.clear();
  files::ForgetSharedFolders();
#else
  (void)why;
#endif
  return ok;
}

}  // namespace

DeferredFlush::DeferredFlush() { gScopes.fetch_add(1); }

DeferredFlush::~DeferredFlush() {
  if (gScopes.fetch_sub(1) == 1) FlushAll(nullptr);
}

bool DeferredFlush::Finish(std::string* why) { return FlushAll(why); }

namespace files {

bool FlushIsDeferred() noexcept {
#if defined(__linux__)
  return gScopes.load() > 0;
#else
  return false;
#endif
}

void DeferFlushOf(const Target& target) {
#if defined(__linux__)
  if (!target.folderKnown) {
    syncfs(target.folder.get());  // cannot tell which: flushed now
    return;
  }
  const dev_t device = static_cast<dev_t>(target.folderIdentity.device);
  std::lock_guard<std::mutex> lock(gMutex);
  if (gFileSystems.count(device)) return;
  // The map needs a descriptor of its own, one that stays open until FlushAll() closes it.
  const int fd = fcntl(target.folder.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    syncfs(target.folder.get());
    return;
  }
  gFileSystems.emplace(device, fd);
#else
  (void)target;
#endif
}

}  // namespace files
}  // namespace host
