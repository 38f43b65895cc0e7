/*
 * Manages the life of one bitmap record: Describe fills it in, Create also allocates for it, and
 * both begin with Reset, which releases earlier contents only if initialised_ is set.
 */
#include "Bitmap.h"

#include <cstring>

#include "Codes.h"
#include "ZelcoreHostServices.h"

namespace host {

std::int32_t Bitmap::Describe(std::int32_t width, std::int32_t height, std::int32_t bits) {
  Reset();
  const std::int32_t r = InitBitmap(get(), rec::bitmap::kSize, width, height, bits);
  if (r != SUCCESS) {
    // Reset would skip this record, as initialised_ is still false.
    std::memset(get(), 0, rec_.size());
    return r;
  }
  initialised_ = true;
  return r;
}

std::int32_t Bitmap::Create(std::int32_t width, std::int32_t height, std::int32_t bits) {
  std::int32_t r = Describe(width, height, bits);
  if (r != SUCCESS) return r;
  r = AllocateBitmap(get(), 1);
  if (r != SUCCESS) Reset();
  return r;
}

void Bitmap::Reset() noexcept {
  if (!initialised_) return;
  if (zcHasMask(get())) zcDetachMask(get());
  FreeBitmap(get());
  initialised_ = false;
  // Cleared last, because the calls above still need the record.
  std::memset(get(), 0, rec_.size());
}

}  // namespace host
