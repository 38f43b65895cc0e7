// The callbacks the host's filter calls hand the filter: its own production callbacks
// (KernelCallbacks.h, SaveCallbacks.h), unless a program installs others, as a test does that
// makes them fail on purpose.
#pragma once

#include "interface/Callbacks.h"

namespace host {

struct HostCallbacks {
  MemoryInfoCallbackFn describePng = nullptr;
  MemoryLoadCallbackFn decodePng = nullptr;
  RowCallbackFn row = nullptr;
  PrepareCallbackFn prepare = nullptr;
  FetchRowCallbackFn fetchRow = nullptr;
  FinishCallbackFn finish = nullptr;
  MemorySaveCallbackFn encodePng = nullptr;
};

// The host's own callbacks.
const HostCallbacks& ProductionCallbacks() noexcept;

// The callbacks every later request of the process takes: `callbacks` (which must outlive its
// use), or the production ones again when null. Install before the calls that should see them
// start, not while other threads are inside one.
void InstallHostCallbacks(const HostCallbacks* callbacks) noexcept;

// The callbacks installed now.
const HostCallbacks& CurrentCallbacks() noexcept;

}  // namespace host
