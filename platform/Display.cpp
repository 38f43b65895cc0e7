#include "Display.h"

#include <atomic>
#include <cstdint>

#if !defined(_WIN32)
#include <dlfcn.h>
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

// True when function lies in a mapped module other than the one holding reference: a display
// registration of someone else's, not a stale pointer into an unloaded copy of our library.
bool ForeignToLibrary(void* function, void* reference) noexcept {
#if defined(_WIN32)
  HMODULE a = nullptr, b = nullptr;
  const std::uint32_t flags =
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!function || !GetModuleHandleExW(flags, static_cast<const char16_t*>(function), &a)) return false;
  if (!reference || !GetModuleHandleExW(flags, static_cast<const char16_t*>(reference), &b)) return false;
  return a != b;
#else
  Dl_info a{}, b{};
  if (!function || !dladdr(function, &a)) return false;
  if (!reference || !dladdr(reference, &b)) return false;
  return a.dli_fbase != b.dli_fbase;
#endif
}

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
  std::int32_t bound = BindDisplay(first);
  library_ = LoadLibraryBesideFilter(u"ZELVIEW.DLL");
  if (!library_) {
    // The library cannot be loaded: whatever is registered (a library the host keeps, say) is
    // all there is.
    Publish(first);
    return;
  }
  void* held[kDisplaySlots] = {};
  if (BindDisplay(held) != SUCCESS) {
    UnloadLibrary(library_);
    library_ = nullptr;
    Publish(bound == SUCCESS ? first : held);
    return;
  }
  // A registration that did not come from the library beside the filter (the host's own
  // display functions) stays what the kernel answered; its owner keeps it alive.
  const bool foreign = bound == SUCCESS && first[kApplyMaskSlot] != held[kApplyMaskSlot] &&
                       ForeignToLibrary(first[kApplyMaskSlot], held[kApplyMaskSlot]);
  Publish(foreign ? first : held);
}

DisplayBinding::~DisplayBinding() {
  if (library_) UnloadLibrary(library_);
}

}  // namespace bmp
