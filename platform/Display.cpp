#include "Display.h"

#include <atomic>
#include <cstdint>
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

#include "Codes.h"
#include "WinApi.h"
#include "Zelcore.h"

namespace bmp {
namespace {

alignas(sizeof(void*)) void* g_table[kDisplaySlots] = {};

void* LoadSlot(int slot) noexcept {
  return std::atomic_ref<void*>(g_table[slot]).load(std::memory_order_acquire);
}

void Publish(void* const* table) noexcept {
  for (int i = 0; i < kDisplaySlots; ++i)
    std::atomic_ref<void*>(g_table[i]).store(table[i], std::memory_order_release);
}

// True when function lies in the display library beside the filter's own file, as opposed to a
// display registration that someone else made (and keeps alive). Only the former is a library
// this call can and must hold; loading it over someone else's registration would replace that
// registration, and unloading it again would take it away.
#if defined(_WIN32)
std::u16string ModuleFile(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const char16_t*>(address), &module))
    return {};
  char16_t path[32768];
  const std::uint32_t n = GetModuleFileNameW(module, path, 32768);
  if (n == 0 || n >= 32768) return {};
  std::u16string p(path, n);
  for (char16_t& c : p)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return p;
}

bool InLibraryBesideFilter(void* function) noexcept {
  try {
    if (!function) return false;
    const std::u16string self = ModuleFile(reinterpret_cast<const void*>(&InLibraryBesideFilter));
    const std::u16string other = ModuleFile(function);
    const auto slash = self.find_last_of(u"\\/");
    if (self.empty() || other.empty() || slash == std::u16string::npos) return false;
    return other == self.substr(0, slash + 1) + u"zelview.dll";
  } catch (...) {
    return false;
  }
}
#else
bool InLibraryBesideFilter(void* function) noexcept {
  try {
    Dl_info other{}, self{};
    if (!function || !dladdr(function, &other) || !other.dli_fname) return false;
    if (!dladdr(reinterpret_cast<void*>(&InLibraryBesideFilter), &self) || !self.dli_fname) return false;
    char otherPath[PATH_MAX], selfPath[PATH_MAX];
    if (!realpath(other.dli_fname, otherPath) || !realpath(self.dli_fname, selfPath)) return false;
    std::string dir = selfPath;
    const auto slash = dir.find_last_of('/');
    if (slash == std::string::npos) return false;
    dir.resize(slash + 1);
    return std::string(otherPath) == dir + "libzelview.so";
  } catch (...) {
    return false;
  }
}
#endif

}  // namespace

ApplyMaskFn DisplayApplyMask() noexcept {
  return reinterpret_cast<ApplyMaskFn>(LoadSlot(kApplyMaskSlot));
}

MaskFromBitmapFn DisplayMaskFromBitmap() noexcept {
  return reinterpret_cast<MaskFromBitmapFn>(LoadSlot(kMaskFromBitmapSlot));
}

// The functions a bind hands out live in the display library, and another call's binding may
// unload that library while this call still uses them: a library that one call loaded, and that
// a second call found registered and bound without a reference, goes when the first call ends.
// So every binding holds a reference of its own for as long as it lives: it loads the library
// when nothing is registered, and takes one more reference when the library is registered
// already. The table is filled from a bind made while that reference is held; a bind that found
// nothing registered, made by a call that is about to load the library, never reaches the shared
// table, so it cannot blank the slots under a call that is using them.
DisplayBinding::DisplayBinding() noexcept {
  void* first[kDisplaySlots] = {};
  const std::int32_t bound = BindDisplay(first);
  if (bound == SUCCESS && !InLibraryBesideFilter(first[kApplyMaskSlot])) {
    Publish(first);  // someone else's display functions: their owner keeps them alive
    return;
  }
  if (bound != SUCCESS && bound != ERR_DISPLAY_NOT_LOADED) {
    Publish(first);
    return;
  }
  library_ = LoadLibraryBesideFilter(u"ZELVIEW.DLL");
  if (!library_) {
    // The library cannot be loaded: whatever is registered (a library the host keeps, say) is
    // all there is.
    Publish(first);
    return;
  }
  // Bound again with the reference held: the library may have gone and come back at another
  // address between the first bind and the load.
  void* held[kDisplaySlots] = {};
  if (BindDisplay(held) != SUCCESS) {
    UnloadLibrary(library_);
    library_ = nullptr;
  }
  Publish(held);
}

DisplayBinding::~DisplayBinding() {
  if (library_) UnloadLibrary(library_);
}

}  // namespace bmp
