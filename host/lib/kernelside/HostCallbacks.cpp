/*
 * One process-wide atomic pointer selects the callback table: null, its state at start and after
 * installing null, stands for the production table.
 */
#include "HostCallbacks.h"

#include <atomic>

#include "KernelCallbacks.h"
#include "SaveCallbacks.h"

namespace host {
namespace {

std::atomic<const HostCallbacks*> g_installed{nullptr};

}  // namespace

const HostCallbacks& ProductionCallbacks() noexcept {
  static const HostCallbacks production{&MemoryInfoCallback, &MemoryLoadCallback, &RowCallback,
                                        &PrepareCallback,    &FetchRowCallback,   &FinishCallback,
                                        &MemorySaveCallback};
  return production;
}

void InstallHostCallbacks(const HostCallbacks* callbacks) noexcept { g_installed.store(callbacks); }

const HostCallbacks& CurrentCallbacks() noexcept {
  // Loaded once, so the null test and the dereference use the same pointer even if another thread
  // installs meanwhile.
  const HostCallbacks* installed = g_installed.load();
  return installed ? *installed : ProductionCallbacks();
}

}  // namespace host
