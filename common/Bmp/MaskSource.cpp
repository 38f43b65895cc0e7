#include "MaskSource.h"

#include <cstdint>

#include "Codes.h"
#include "Display.h"
#include "Kernel.h"
#include "Records.h"

namespace bmp {
namespace {

// The palette-index form of a colour value: palette entry 1, white in the fallback palette.
constexpr std::uint32_t kPaletteEntryOne = 0x1000001;

// Entry 0 black, entry 1 white (blue, green, red, reserved); CreateBitmap keeps its own copy.
constexpr std::uint8_t kFallbackPalette[8] = {0, 0, 0, 0, 255, 255, 255, 0};

}  // namespace

void* CreateMaskBitmap(void* source) {
  void* mask = MemAlloc(1, rec::bitmap::kSize, __LINE__, kSourceName);
  if (!mask) return nullptr;
  ScopeExit freeRecord([mask] { MemFree(mask, __LINE__, kSourceName); });
  MemSet(mask, 0, rec::bitmap::kSize);  // an empty record for the kernel or the display to fill

  if (MaskFromBitmapFn fromBitmap = DisplayMaskFromBitmap()) {
    if (fromBitmap(source, mask, rec::bitmap::kSize) != SUCCESS) {
      // A display function that made storage before it failed leaves it to the caller.
      if (rec::Get<rec::bitmap::Flags>(mask) & BITMAP_OWNS_STORAGE) FreeBitmap(mask);
      return nullptr;
    }
  } else {
    if (CreateBitmap(mask, rec::bitmap::kSize, 1, rec::Get<rec::bitmap::Width>(source),
                     rec::Get<rec::bitmap::Height>(source), 1, ORDER_PALETTE, kFallbackPalette,
                     rec::Get<rec::bitmap::ViewPerspective>(source), 0, 0) != SUCCESS) {
      return nullptr;
    }
    FillBitmap(mask, kPaletteEntryOne);  // a failed fill leaves what CreateBitmap made
  }
  if (AccessBitmap(mask, 0) != SUCCESS) {
    FreeBitmap(mask);
    return nullptr;
  }
  freeRecord.Cancel();
  return mask;
}

void FreeMaskBitmap(void* mask) {
  if (!mask) return;
  ReleaseBitmap(mask, 1, 1);
  FreeBitmap(mask);
  MemFree(mask, __LINE__, kSourceName);
}

}  // namespace bmp
