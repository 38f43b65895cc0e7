// The kernel's bitmap record as the host owns it: 272 bytes set up by InitBitmap (or by the
// PNG decode callback) and released with FreeBitmap. The kernel may key its own state on the
// record's address, so a Bitmap never moves; hold it by unique_ptr to pass it around.
#pragma once

#include <cstdint>

#include "Requests.h"
#include "interface/Records.h"

namespace host {

class Bitmap {
 public:
  Bitmap() = default;
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() { Reset(); }

  // InitBitmap, then AllocateBitmap; the kernel's answer (1 on success). The record owns
  // nothing after a failure.
  std::int32_t Create(std::int32_t width, std::int32_t height, std::int32_t bits);
  // InitBitmap alone: a record that describes rows without holding them (a load whose rows go
  // elsewhere, a save whose rows are fetched from elsewhere).
  std::int32_t Describe(std::int32_t width, std::int32_t height, std::int32_t bits);
  // The record was set up by someone else (InitBitmap called on get()): FreeBitmap it later.
  void Adopt() noexcept { initialised_ = true; }
  // Detaches the mask and frees the storage; the record is zero again.
  void Reset() noexcept;

  void* get() noexcept { return rec_.get(); }
  const void* get() const noexcept { return rec_.get(); }
  bool Initialised() const noexcept { return initialised_; }

  std::int32_t Width() const noexcept { return rec::Get<rec::bitmap::Width>(get()); }
  std::int32_t Height() const noexcept { return rec::Get<rec::bitmap::Height>(get()); }
  std::int32_t Bits() const noexcept { return rec::Get<rec::bitmap::BitsPerPixel>(get()); }
  std::int32_t BytesPerLine() const noexcept { return rec::Get<rec::bitmap::BytesPerLine>(get()); }
  std::int32_t Order() const noexcept { return rec::Get<rec::bitmap::Order>(get()); }
  std::int32_t ViewPerspective() const noexcept {
    return rec::Get<rec::bitmap::ViewPerspective>(get());
  }

 private:
  Record rec_{rec::bitmap::kSize};
  bool initialised_ = false;
};

}  // namespace host
