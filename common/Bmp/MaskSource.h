// The mask source of an icon or cursor save: a temporary 1-bit bitmap of the source's size whose
// set bits mark opaque pixels (the save writes its rows inverted as the AND mask).
#pragma once

#include <utility>

namespace bmp {

// Makes the mask from `source` (the bitmap being saved) through the display library's
// MaskFromBitmap, or, when that slot is not bound, a mask with every bit set (every pixel
// opaque); opens it for row access. Null when any step fails; nothing is left behind then.
void* CreateMaskBitmap(void* source);

// Ends row access, frees the pixel storage and the record. Null does nothing.
void FreeMaskBitmap(void* mask);

// Owner of a mask bitmap: FreeMaskBitmap on destruction.
class MaskBitmap {
 public:
  MaskBitmap() noexcept = default;
  explicit MaskBitmap(void* mask) noexcept : mask_(mask) {}
  MaskBitmap(MaskBitmap&& o) noexcept : mask_(std::exchange(o.mask_, nullptr)) {}
  MaskBitmap& operator=(MaskBitmap&& o) noexcept {
    if (this != &o) {
      FreeMaskBitmap(mask_);
      mask_ = std::exchange(o.mask_, nullptr);
    }
    return *this;
  }
  MaskBitmap(const MaskBitmap&) = delete;
  MaskBitmap& operator=(const MaskBitmap&) = delete;
  ~MaskBitmap() { FreeMaskBitmap(mask_); }

  void* get() const noexcept { return mask_; }
  explicit operator bool() const noexcept { return mask_ != nullptr; }

 private:
  void* mask_ = nullptr;
};

}  // namespace bmp
