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

// Binds the display services for one load or save: takes a reference of the display library
// beside the filter (loading it when the kernel answers that it is not loaded) and fills the table
// from a bind made while that reference is held, so that no other call's unload can take the
// functions away while this call uses them. The reference is dropped when the binding goes out
// of scope. Without the library, the table holds what the kernel answered (a registration the
// host keeps, or nulls).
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
