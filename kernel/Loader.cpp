// The library loader (over dlopen where the platform has no LoadLibraryW) and the display
// library's registration behind BindDisplay.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Codes.h"
#include "Internal.h"
#include "base/WinApi.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace zc {
namespace {

constexpr int kDisplaySlots = 18;
constexpr int kApplyMaskSlot = 2;
constexpr int kMaskFromBitmapSlot = 17;

std::atomic<void*> gApplyMask{nullptr};
std::atomic<void*> gMaskFromBitmap{nullptr};

std::mutex gLibraryMutex;
// References per handle that LoadLibraryW gave out and FreeLibrary has not dropped.
std::unordered_map<void*, std::int64_t>& Libraries() {
  static auto* libraries = new std::unordered_map<void*, std::int64_t>;
  return *libraries;
}

}  // namespace
}  // namespace zc

extern "C" {

ZC_API void zcRegisterDisplay(void* applyMask, void* maskFromBitmap) {
  zc::gApplyMask.store(applyMask, std::memory_order_release);
  zc::gMaskFromBitmap.store(maskFromBitmap, std::memory_order_release);
}

ZC_API void zcUnregisterDisplay(void) {
  zc::gApplyMask.store(nullptr, std::memory_order_release);
  zc::gMaskFromBitmap.store(nullptr, std::memory_order_release);
}

// Writes all 18 slots, each atomically: the two display functions when the display library is
// registered, otherwise nulls, so a table never keeps pointers into a library that has gone.
ZC_API int32_t BindDisplay(void** table) {
  if (!table) return ERR_BAD_PARAM;
  void* applyMask = zc::gApplyMask.load(std::memory_order_acquire);
  void* maskFromBitmap = zc::gMaskFromBitmap.load(std::memory_order_acquire);
  const bool loaded = applyMask && maskFromBitmap;
  for (int i = 0; i < zc::kDisplaySlots; ++i) {
    void* v = nullptr;
    if (loaded && i == zc::kApplyMaskSlot) v = applyMask;
    if (loaded && i == zc::kMaskFromBitmapSlot) v = maskFromBitmap;
    __atomic_store_n(&table[i], v, __ATOMIC_RELEASE);
  }
  return loaded ? SUCCESS : ERR_DISPLAY_NOT_LOADED;
}

#if defined(_WIN32)

// A full path: a drive ("C:\\", "C:/"), a share ("\\\\server") or the current drive's root.
static bool IsFullPath(const char16_t* p) {
  if (!p || !p[0]) return false;
  if (p[0] == u'\\' || p[0] == u'/') return true;
  return ((p[0] >= u'A' && p[0] <= u'Z') || (p[0] >= u'a' && p[0] <= u'z')) && p[1] == u':' &&
         (p[2] == u'\\' || p[2] == u'/');
}

// The system's loader, counted per handle as the stand-in below counts it.
ZC_API void* zcLoadLibraryW(const char16_t* path) {
  if (zc::ShouldFail(ZC_OP_LOADLIBRARY)) return nullptr;
  std::string utf8;
  if (!zc::Utf16ToUtf8(path, utf8) || !IsFullPath(path)) return nullptr;
  std::lock_guard<std::mutex> lock(zc::gLibraryMutex);
  HMODULE h = ::LoadLibraryW(path);
  if (!h) return nullptr;
  try {
    ++zc::Libraries()[h];
  } catch (...) {
    ::FreeLibrary(h);
    return nullptr;
  }
  zc::gLibraryRefs.fetch_add(1);
  return h;
}

ZC_API int32_t zcFreeLibrary(void* module) {
  std::lock_guard<std::mutex> lock(zc::gLibraryMutex);
  auto it = zc::Libraries().find(module);
  if (it == zc::Libraries().end()) return 0;
  if (--it->second == 0) zc::Libraries().erase(it);
  zc::gLibraryRefs.fetch_sub(1);
  return ::FreeLibrary(static_cast<HMODULE>(module)) != 0 ? 1 : 0;
}

#else

// Full paths only: a bare name would go through a search path that another folder could take
// over. Each successful call is one reference, dropped by one FreeLibrary.
ZC_API HMODULE LoadLibraryW(const char16_t* path) {
  if (zc::ShouldFail(ZC_OP_LOADLIBRARY)) return nullptr;
  std::string utf8;
  if (!zc::Utf16ToUtf8(path, utf8) || utf8[0] != '/') return nullptr;
  std::lock_guard<std::mutex> lock(zc::gLibraryMutex);
  void* h = dlopen(utf8.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return nullptr;
  try {
    ++zc::Libraries()[h];
  } catch (...) {
    dlclose(h);
    return nullptr;
  }
  zc::gLibraryRefs.fetch_add(1);
  return h;
}

ZC_API int32_t FreeLibrary(HMODULE module) {
  std::lock_guard<std::mutex> lock(zc::gLibraryMutex);
  auto it = zc::Libraries().find(module);
  if (it == zc::Libraries().end()) return 0;
  if (--it->second == 0) zc::Libraries().erase(it);
  zc::gLibraryRefs.fetch_sub(1);
  return dlclose(module) == 0 ? 1 : 0;
}

// Only for handles LoadLibraryW gave out.
ZC_API void* GetProcAddress(HMODULE module, const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> lock(zc::gLibraryMutex);
  if (!zc::Libraries().count(module)) return nullptr;
  return dlsym(module, name);
}

#endif

}  // extern "C"
