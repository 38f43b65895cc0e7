// Tracked memory and movable global memory. Every block the kernel hands out is recorded, so a
// free of anything else is counted as a bad free instead of being passed to the allocator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "Internal.h"
#include "base/WinApi.h"

namespace zc {
namespace {

struct BlockInfo {
  std::uint64_t bytes;
  std::int32_t line;
  std::string file;
};

std::mutex gMemMutex;
std::unordered_map<void*, BlockInfo>& Blocks() {
  static auto* blocks = new std::unordered_map<void*, BlockInfo>;  // outlives static destructors
  return *blocks;
}

std::mutex gGlobalMutex;
// Handles registered with TrackGlobal and not yet ended by FreeGlobal.
std::unordered_set<void*>& Tracked() {
  static auto* tracked = new std::unordered_set<void*>;
  return *tracked;
}

#if defined(_WIN32)
}  // namespace
}  // namespace zc

extern "C" uint32_t __stdcall GlobalFlags(HGLOBAL block);

namespace zc {
namespace {

constexpr std::uint32_t kGlobalInvalidHandle = 0x8000;  // GMEM_INVALID_HANDLE

// The system owns movable memory here. Blocks made through zcGlobalAlloc (where a test program
// routes its GlobalAlloc) are recorded with their size and a lock count of the kernel's own, so
// the counters, the memory budget and the failure switches work as they do elsewhere; blocks
// made by anyone else are handled by the system alone.
struct GlobalBlock {
  std::uint64_t bytes;
  std::int64_t locks;
};

std::unordered_map<void*, GlobalBlock>& Globals() {
  static auto* globals = new std::unordered_map<void*, GlobalBlock>;
  return *globals;
}

bool IsCountedGlobal(void* h) { return Globals().count(h) != 0; }

bool IsLiveGlobal(void* h) {
  return IsCountedGlobal(h) || ::GlobalFlags(static_cast<HGLOBAL>(h)) != kGlobalInvalidHandle;
}

// Frees a live block and ends its registration; the caller holds gGlobalMutex.
void FreeLiveGlobal(void* h) {
  if (Tracked().erase(h)) gTrackedGlobals.fetch_sub(1);
  auto it = Globals().find(h);
  if (it != Globals().end()) {
    ReleaseBytes(it->second.bytes);
    Globals().erase(it);
    gGlobalBlocks.fetch_sub(1);
  }
  ::GlobalFree(static_cast<HGLOBAL>(h));
}
#else
// A movable block: the handle is the address of this header, checked against the live set
// before any use.
struct GlobalBlock {
  std::uint64_t bytes;
  std::int64_t locks;
  void* data;
};

std::unordered_set<GlobalBlock*>& Globals() {
  static auto* globals = new std::unordered_set<GlobalBlock*>;
  return *globals;
}

bool IsLiveGlobal(void* h) { return Globals().count(static_cast<GlobalBlock*>(h)) != 0; }

// Frees a live block and ends its registration; the caller holds gGlobalMutex and has checked
// the handle.
void FreeLiveGlobal(void* h) {
  auto* g = static_cast<GlobalBlock*>(h);
  Globals().erase(g);
  if (Tracked().erase(h)) gTrackedGlobals.fetch_sub(1);
  ReleaseBytes(g->bytes);
  std::free(g->data);
  delete g;
  gGlobalBlocks.fetch_sub(1);
}
#endif

}  // namespace

std::int64_t WriteLeakReport(char* text, std::uint64_t capacity) noexcept {
  std::lock_guard<std::mutex> lock(gMemMutex);
  std::uint64_t used = 0;
  if (text && capacity) text[0] = '\0';
  for (const auto& [p, info] : Blocks()) {
    if (!text || capacity == 0) break;
    char line[512];
    int n = std::snprintf(line, sizeof line, "%llu bytes at line %d of %s\n",
                          static_cast<unsigned long long>(info.bytes), info.line, info.file.c_str());
    if (n <= 0) continue;
    std::uint64_t len = static_cast<std::uint64_t>(n) < sizeof line ? static_cast<std::uint64_t>(n)
                                                                     : sizeof line - 1;
    if (len > capacity - 1 - used) break;  // whole lines only
    std::memcpy(text + used, line, len);
    used += len;
    text[used] = '\0';
  }
  return static_cast<std::int64_t>(Blocks().size());
}

}  // namespace zc

extern "C" {

// count × size bytes, checked in 64 bits; a zero-byte request gets a unique valid block.
ZC_API void* MemAlloc(uint64_t count, uint64_t size, int32_t line, const char* file) {
  if (zc::ShouldFail(ZC_OP_MEMALLOC)) return nullptr;
  if (size != 0 && count > UINT64_MAX / size) return nullptr;
  std::uint64_t bytes = count * size;
  if (bytes > SIZE_MAX - 16) return nullptr;
  if (!zc::ReserveBytes(bytes)) return nullptr;
  void* p = std::malloc(bytes ? static_cast<std::size_t>(bytes) : 1);
  if (!p) {
    zc::ReleaseBytes(bytes);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(zc::gMemMutex);
    zc::Blocks().emplace(p, zc::BlockInfo{bytes, line, file ? file : "(null)"});
  } catch (...) {
    std::free(p);
    zc::ReleaseBytes(bytes);
    return nullptr;
  }
  zc::gMemoryBlocks.fetch_add(1);
  zc::gMemoryBytes.fetch_add(static_cast<std::int64_t>(bytes));
  return p;
}

ZC_API void MemFree(void* block, int32_t, const char*) {
  if (!block) return;
  std::uint64_t bytes;
  {
    std::lock_guard<std::mutex> lock(zc::gMemMutex);
    auto it = zc::Blocks().find(block);
    if (it == zc::Blocks().end()) {
      zc::gBadFrees.fetch_add(1);
      return;
    }
    bytes = it->second.bytes;
    zc::Blocks().erase(it);
  }
  std::free(block);
  zc::ReleaseBytes(bytes);
  zc::gMemoryBlocks.fetch_sub(1);
  zc::gMemoryBytes.fetch_sub(static_cast<std::int64_t>(bytes));
}

ZC_API void MemSet(void* block, int32_t value, uint64_t count) {
  if (block && count) std::memset(block, value, static_cast<std::size_t>(count));
}

// Overlapping ranges are fine.
ZC_API void MemCopy(void* destination, const void* source, uint64_t count) {
  if (destination && source && count) std::memmove(destination, source, static_cast<std::size_t>(count));
}

// -1, 0 or 1.
ZC_API int32_t MemCompare(const void* a, const void* b, uint64_t count) {
  if (!count) return 0;
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  int r = std::memcmp(a, b, static_cast<std::size_t>(count));
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

#if !defined(_WIN32)
// Windows has its own movable memory; elsewhere these stand in for it.
ZC_API HGLOBAL GlobalAlloc(uint32_t flags, uint64_t bytes) {
  if (zc::ShouldFail(ZC_OP_GLOBALALLOC)) return nullptr;
  if (bytes > SIZE_MAX - 16 || !zc::ReserveBytes(bytes)) return nullptr;
  std::size_t n = bytes ? static_cast<std::size_t>(bytes) : 1;
  void* data = (flags & GMEM_ZEROINIT) ? std::calloc(n, 1) : std::malloc(n);
  zc::GlobalBlock* g = data ? new (std::nothrow) zc::GlobalBlock{bytes, 0, data} : nullptr;
  if (!g) {
    std::free(data);
    zc::ReleaseBytes(bytes);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
    zc::Globals().insert(g);
  } catch (...) {
    std::free(data);
    delete g;
    zc::ReleaseBytes(bytes);
    return nullptr;
  }
  zc::gGlobalBlocks.fetch_add(1);
  return g;
}

ZC_API void* GlobalLock(HGLOBAL block) {
  if (zc::ShouldFail(ZC_OP_GLOBALLOCK)) return nullptr;
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  auto* g = static_cast<zc::GlobalBlock*>(block);
  if (!zc::Globals().count(g)) return nullptr;
  ++g->locks;
  return g->data;
}

ZC_API int32_t GlobalUnlock(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  auto* g = static_cast<zc::GlobalBlock*>(block);
  if (!zc::Globals().count(g) || g->locks <= 0) return 0;
  return --g->locks != 0 ? 1 : 0;
}

// Frees a block, locked or not; it also ends a TrackGlobal registration of it, since the block
// no longer exists.
ZC_API HGLOBAL GlobalFree(HGLOBAL block) {
  if (!block) return nullptr;
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  auto* g = static_cast<zc::GlobalBlock*>(block);
  if (!zc::Globals().count(g)) return block;
  zc::FreeLiveGlobal(g);
  return nullptr;
}

ZC_API uint64_t GlobalSize(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  auto* g = static_cast<zc::GlobalBlock*>(block);
  return zc::Globals().count(g) ? g->bytes : 0;
}
#endif

#if defined(_WIN32)
// The system's movable memory, counted: the same answers as the stand-ins above give elsewhere.
ZC_API HGLOBAL zcGlobalAlloc(uint32_t flags, uint64_t bytes) {
  if (zc::ShouldFail(ZC_OP_GLOBALALLOC)) return nullptr;
  if (bytes > SIZE_MAX - 16 || !zc::ReserveBytes(bytes)) return nullptr;
  HGLOBAL h = ::GlobalAlloc(flags & (GMEM_MOVEABLE | GMEM_ZEROINIT), bytes ? bytes : 1);
  if (!h) {
    zc::ReleaseBytes(bytes);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
    zc::Globals().emplace(h, zc::GlobalBlock{bytes, 0});
  } catch (...) {
    ::GlobalFree(h);
    zc::ReleaseBytes(bytes);
    return nullptr;
  }
  zc::gGlobalBlocks.fetch_add(1);
  return h;
}

ZC_API void* zcGlobalLock(HGLOBAL block) {
  if (zc::ShouldFail(ZC_OP_GLOBALLOCK)) return nullptr;
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  auto it = zc::Globals().find(block);
  if (it == zc::Globals().end()) return nullptr;
  void* p = ::GlobalLock(block);
  if (p) ++it->second.locks;
  return p;
}

ZC_API int32_t zcGlobalUnlock(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  auto it = zc::Globals().find(block);
  if (it == zc::Globals().end() || it->second.locks <= 0) return 0;
  ::GlobalUnlock(block);
  return --it->second.locks != 0 ? 1 : 0;
}

ZC_API HGLOBAL zcGlobalFree(HGLOBAL block) {
  if (!block) return nullptr;
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  if (!zc::IsCountedGlobal(block)) return block;
  zc::FreeLiveGlobal(block);
  return nullptr;
}

ZC_API uint64_t zcGlobalSize(HGLOBAL block) {
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  auto it = zc::Globals().find(block);
  return it == zc::Globals().end() ? 0 : it->second.bytes;
}
#endif

// Registers a live global block as owned by the filter; anything else is ignored.
ZC_API void TrackGlobal(int32_t, void* handle, int32_t, const char*) {
  if (!handle) return;
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  if (!zc::IsLiveGlobal(handle)) return;
  try {
    if (zc::Tracked().insert(handle).second) zc::gTrackedGlobals.fetch_add(1);
  } catch (...) {
  }
}

// Ends the registration and frees the block. A handle that was not registered is a bad free;
// it is still freed when it names a live global block.
ZC_API void FreeGlobal(void* handle, int32_t, const char*) {
  if (!handle) return;
  std::lock_guard<std::mutex> lock(zc::gGlobalMutex);
  if (zc::Tracked().erase(handle)) {
    zc::gTrackedGlobals.fetch_sub(1);
  } else {
    zc::gBadFrees.fetch_add(1);
  }
  if (zc::IsLiveGlobal(handle)) zc::FreeLiveGlobal(handle);
}

}  // extern "C"
