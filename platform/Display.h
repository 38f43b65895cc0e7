// The display function table and its binding. The table is the only state the filter keeps
// between calls; its slots are written by every bind, on any thread, so they are read and
// written atomically.
#pragma once

#include <cstdint>

#include "Callbacks.h"

namespace bmp {

inline constexpr int kDisplaySlots = 18;
inline constexpr int kApplyMaskSlot = 2;
inline constexpr int kMaskFromBitmapSlot = 17;

ApplyMaskFn DisplayApplyMask() noexcept;
MaskFromBitmapFn DisplayMaskFromBitmap() noexcept;

// Binds the display services for one load or save: asks the kernel to fill the table and, when
// the kernel answers that the display library is not loaded, loads it from beside the filter and
// binds again. A library loaded here is unloaded when the binding goes out of scope.
class DisplayBinding {
 public:
  DisplayBinding() noexcept;
  DisplayBinding(const DisplayBinding&) = delete;
  DisplayBinding& operator=(const DisplayBinding&) = delete;
  ~DisplayBinding();

  bool LoadedLibrary() const noexcept { return library_ != nullptr; }

 private:
  void* library_ = nullptr;
};

// Loads a library that sits beside the filter's own file, by full path; null on failure.
void* LoadLibraryBesideFilter(const char16_t* dllName) noexcept;
void UnloadLibrary(void* library) noexcept;

}  // namespace bmp
