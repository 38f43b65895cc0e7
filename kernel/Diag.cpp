// Diagnostics: outstanding counters, call counting, failure injection and the memory budget.
#include <atomic>
#include <cstdint>

#include "Internal.h"

namespace zc {

std::atomic<std::int64_t> gMemoryBlocks{0};
std::atomic<std::int64_t> gMemoryBytes{0};
std::atomic<std::int64_t> gOpenFiles{0};
std::atomic<std::int64_t> gBitmaps{0};
std::atomic<std::int64_t> gBitmapStorage{0};
std::atomic<std::int64_t> gOpenAccesses{0};
std::atomic<std::int64_t> gGlobalBlocks{0};
std::atomic<std::int64_t> gTrackedGlobals{0};
std::atomic<std::int64_t> gLibraryRefs{0};
std::atomic<std::int64_t> gBadFrees{0};

namespace {

// Counted whether or not a failure is armed; an operation number out of range is neither counted
// nor failed.
std::atomic<std::int64_t> gCalls[ZC_OP_COUNT];
// Calls of each operation left before the one that fails; 0 when nothing is to fail.
std::atomic<std::int64_t> gFailIn[ZC_OP_COUNT];

// The default budget: 4 GiB over MemAlloc, bitmap storage and global blocks together.
constexpr std::uint64_t kDefaultLimit = std::uint64_t{4} << 30;
std::atomic<std::uint64_t> gLimit{kDefaultLimit};
std::atomic<std::uint64_t> gUsed{0};

bool ValidOp(int op) noexcept { return op >= 0 && op < ZC_OP_COUNT; }

}  // namespace

bool ShouldFail(int op) noexcept {
  if (!ValidOp(op)) return false;
  gCalls[op].fetch_add(1, std::memory_order_relaxed);
  std::int64_t left = gFailIn[op].load(std::memory_order_relaxed);
  // Each successful exchange takes one step of the countdown, so concurrent callers can't both get
  // the failing one. Armed with 3, the calls see 3, 2 and 1; the last returns true and leaves 0,
  // which disarms it.
  while (left > 0) {
    if (gFailIn[op].compare_exchange_weak(left, left - 1, std::memory_order_relaxed))
      return left == 1;
  }
  return false;
}

bool ReserveBytes(std::uint64_t bytes) noexcept {
  std::uint64_t used = gUsed.load(std::memory_order_relaxed);
  for (;;) {
    std::uint64_t limit = gLimit.load(std::memory_order_relaxed);
    // Testing bytes > limit first keeps limit - bytes from wrapping, and used + bytes is never
    // formed before it is known to fit. With limit 100 and used 90, a request for 20 is refused
    // because 90 > 80.
    if (limit != 0 && (bytes > limit || used > limit - bytes)) return false;
    // Even without a limit the total must not wrap.
    if (limit == 0 && bytes > UINT64_MAX - used) return false;
    if (gUsed.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed)) return true;
  }
}

std::uint64_t MemoryLimit() noexcept { return gLimit.load(std::memory_order_relaxed); }

// Pass exactly what was reserved: the total is unsigned, so releasing more would wrap it to a huge
// value.
void ReleaseBytes(std::uint64_t bytes) noexcept { gUsed.fetch_sub(bytes, std::memory_order_relaxed); }

}  // namespace zc

extern "C" {

// Each counter is loaded separately, so the set is no single snapshot while other threads work.
ZC_API void zcDiagGetCounts(ZcDiagCounts* counts) {
  if (!counts) return;
  counts->memoryBlocks = zc::gMemoryBlocks.load();
  counts->memoryBytes = zc::gMemoryBytes.load();
  counts->openFiles = zc::gOpenFiles.load();
  counts->bitmaps = zc::gBitmaps.load();
  counts->bitmapStorage = zc::gBitmapStorage.load();
  counts->openAccesses = zc::gOpenAccesses.load();
  counts->globalBlocks = zc::gGlobalBlocks.load();
  counts->trackedGlobals = zc::gTrackedGlobals.load();
  counts->libraryRefs = zc::gLibraryRefs.load();
  counts->badFrees = zc::gBadFrees.load();
}

ZC_API int64_t zcDiagLeakReport(char* text, uint64_t capacity) {
  return zc::WriteLeakReport(text, capacity);
}

ZC_API void zcDiagFailNth(int32_t operation, int64_t nth) {
  if (operation == -1) {
    for (auto& f : zc::gFailIn) f.store(0);
    return;
  }
  if (!zc::ValidOp(operation)) return;
  // Counts from the next call, so 1 fails that one; zero or less disarms.
  zc::gFailIn[operation].store(nth > 0 ? nth : 0);
}

ZC_API int64_t zcDiagCallCount(int32_t operation) {
  return zc::ValidOp(operation) ? zc::gCalls[operation].load() : 0;
}

// Armed failures keep their countdown.
ZC_API void zcDiagResetCalls(void) {
  for (auto& c : zc::gCalls) c.store(0);
}

// This counts as a call and uses up a countdown step.
ZC_API int32_t zcDiagShouldFail(int32_t operation) { return zc::ShouldFail(operation) ? 1 : 0; }

// Bytes already reserved stay; a lower limit only refuses new requests until enough is released.
ZC_API void zcDiagSetMemoryLimit(uint64_t bytes) { zc::gLimit.store(bytes); }

}  // extern "C"
