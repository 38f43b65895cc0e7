#include "Display.h"

#include <atomic>

#include "Codes.h"
#include "WinApi.h"
#include "Zelcore.h"

namespace bmp {
namespace {

alignas(sizeof(void*)) void* g_table[kDisplaySlots] = {};

void* LoadSlot(int slot) noexcept {
  return std::atomic_ref<void*>(g_table[slot]).load(std::memory_order_acquire);
}

}  // namespace

ApplyMaskFn DisplayApplyMask() noexcept {
  return reinterpret_cast<ApplyMaskFn>(LoadSlot(kApplyMaskSlot));
}

MaskFromBitmapFn DisplayMaskFromBitmap() noexcept {
  return reinterpret_cast<MaskFromBitmapFn>(LoadSlot(kMaskFromBitmapSlot));
}

DisplayBinding::DisplayBinding() noexcept {
  if (BindDisplay(g_table) != ERR_DISPLAY_NOT_LOADED) return;
  library_ = LoadLibraryBesideFilter(u"ZELVIEW.DLL");
  if (library_ && BindDisplay(g_table) != SUCCESS) {
    UnloadLibrary(library_);
    library_ = nullptr;
  }
}

DisplayBinding::~DisplayBinding() {
  if (library_) UnloadLibrary(library_);
}

}  // namespace bmp
