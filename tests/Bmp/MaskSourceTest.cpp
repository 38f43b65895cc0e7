// CreateMaskBitmap and FreeMaskBitmap: the plain opaque mask without MaskFromBitmap, the display's
// mask with it, the source's perspective, and every failure leaving nothing behind.
#include "Bmp/MaskSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Bitmap.h"
#include "Codes.h"
#include "Display.h"
#include "Records.h"
#include "support/KernelCheck.h"

namespace {

namespace bm = rec::bitmap;

int g_maskCalls = 0;
bool g_maskFails = false;

// Mixes row and byte index so that a row or byte out of place changes the value: row 1, byte 2
// gives 31 + 14 = 0x2D, and 0x2D ^ 0x5A = 0x77.
std::uint8_t PatternByte(std::int32_t row, std::int32_t b) {
  return static_cast<std::uint8_t>((row * 31 + b * 7) ^ 0x5A);
}

// A display MaskFromBitmap of our own: a patterned 1-bit bitmap of the source's size, or a
// refusal that leaves the record empty.
std::int32_t FakeMaskFromBitmap(void* source, void* mask, std::uint32_t size) {
  // Counted before the refusal, so a test can tell a refused call from no call at all.
  ++g_maskCalls;
  if (g_maskFails) return 0;
  const std::int32_t w = rec::Get<bm::Width>(source), h = rec::Get<bm::Height>(source);
  if (InitBitmap(mask, size, w, h, 1) != SUCCESS) return ERR_NOMEM;
  if (AllocateBitmap(mask, 1) != SUCCESS) {
    // InitBitmap has already set the record up, so it is released here before the error goes back.
    FreeBitmap(mask);
    return ERR_NOMEM;
  }
  // The stride comes from the new record and includes padding: 40 pixels need 5 bytes, yet the
  // tests read rows of 8, and all 8 carry the pattern.
  const std::int32_t stride = rec::Get<bm::BytesPerLine>(mask);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
  for (std::int32_t r = 0; r < h; ++r) {
    for (std::int32_t b = 0; b < stride; ++b) row[b] = PatternByte(r, b);
    PutBitmapRow(mask, row.data(), r, stride);
  }
  return SUCCESS;
}
std::int32_t FakeApplyMask(void*, std::int32_t, void*, std::int32_t) { return SUCCESS; }

// Puts the display registration back as the test found it.
class MaskSourceTest : public testsupport::KernelCheck {
 protected:
  // The registered pair is read before any test replaces it. The base class's SetUp runs last here
  // and its TearDown first below, so saving and restoring stay outside that pair.
  void SetUp() override {
    void* table[bmp::kDisplaySlots] = {};
    BindDisplay(table);
    savedApply_ = table[bmp::kApplyMaskSlot];
    savedMask_ = table[bmp::kMaskFromBitmapSlot];
    g_maskCalls = 0;
    g_maskFails = false;
    KernelCheck::SetUp();
  }
  void TearDown() override {
    KernelCheck::TearDown();
    // Registration takes both functions together, so a missing one means there was no usable pair
    // to put back.
    if (savedApply_ && savedMask_) {
      zcRegisterDisplay(savedApply_, savedMask_);
    } else {
      zcUnregisterDisplay();
    }
  }
  static void UseFakeDisplay() {
    zcRegisterDisplay(reinterpret_cast<void*>(&FakeApplyMask), reinterpret_cast<void*>(&FakeMaskFromBitmap));
  }
  // No display: nothing registered, and loading the library fails.
  static void UseNoDisplay() {
    zcUnregisterDisplay();
    // Armed for the first library load, so a test must call this before it builds its
    // DisplayBinding.
    zcDiagFailNth(ZC_OP_LOADLIBRARY, 1);
  }

  void* savedApply_ = nullptr;
  void* savedMask_ = nullptr;
};

TEST_F(MaskSourceTest, WithoutMaskFromBitmapEveryBitIsSet) {
  UseNoDisplay();
  bmp::DisplayBinding display;
  ASSERT_EQ(bmp::DisplayMaskFromBitmap(), nullptr);
  host::Bitmap source;
  ASSERT_EQ(source.Create(37, 3, 24), SUCCESS);
  rec::Set<bm::ViewPerspective>(source.get(), VIEW_TOP_DOWN);
  bmp::MaskBitmap mask{bmp::CreateMaskBitmap(source.get())};
  ASSERT_TRUE(mask);
  EXPECT_EQ(rec::Get<bm::Width>(mask.get()), 37);
  EXPECT_EQ(rec::Get<bm::Height>(mask.get()), 3);
  EXPECT_EQ(rec::Get<bm::BitsPerPixel>(mask.get()), 1);
  // At 1 bit, 37 pixels fill 5 bytes; the expected row length of 8 includes the padding.
  EXPECT_EQ(rec::Get<bm::BytesPerLine>(mask.get()), 8);
  EXPECT_EQ(rec::Get<bm::ViewPerspective>(mask.get()), VIEW_TOP_DOWN);
  std::vector<std::uint8_t> row(8);
  for (std::int32_t r = 0; r < 3; ++r) {
    ASSERT_EQ(GetBitmapRow(mask.get(), row.data(), r, 8), SUCCESS);
    for (int b = 0; b < 4; ++b) EXPECT_EQ(row[b], 0xFF) << "row " << r;
    EXPECT_EQ(row[4] & 0xE0, 0xE0);  // pixels 32 to 36
  }
}

TEST_F(MaskSourceTest, WithMaskFromBitmapTheDisplayMakesTheMask) {
  UseFakeDisplay();
  bmp::DisplayBinding display;
  host::Bitmap source;
  ASSERT_EQ(source.Create(40, 4, 8), SUCCESS);
  bmp::MaskBitmap mask{bmp::CreateMaskBitmap(source.get())};
  ASSERT_TRUE(mask);
  EXPECT_EQ(g_maskCalls, 1);
  std::vector<std::uint8_t> row(8);
  for (std::int32_t r = 0; r < 4; ++r) {
    ASSERT_EQ(GetBitmapRow(mask.get(), row.data(), r, 8), SUCCESS);
    // The whole stride is compared, padding included, which shows that the display's bitmap is
    // handed on unchanged.
    for (int b = 0; b < 8; ++b) EXPECT_EQ(row[b], PatternByte(r, b));
  }
}

TEST_F(MaskSourceTest, MaskFromBitmapRefusingGivesNullAndFreesTheRecord) {
  UseFakeDisplay();
  // The fake then answers 0 without touching the record. One counted call and a null result show
  // that the plain opaque mask is not used as a fallback.
  g_maskFails = true;
  bmp::DisplayBinding display;
  host::Bitmap source;
  ASSERT_EQ(source.Create(4, 4, 8), SUCCESS);
  EXPECT_EQ(bmp::CreateMaskBitmap(source.get()), nullptr);
  EXPECT_EQ(g_maskCalls, 1);
}

TEST_F(MaskSourceTest, EveryKernelFailureGivesNullAndLeavesNothing) {
  // Both routes are needed: with the fake display, its own InitBitmap and AllocateBitmap calls are
  // among those made to fail.
  for (const bool fake : {false, true}) {
    if (fake) {
      UseFakeDisplay();
    } else {
      UseNoDisplay();
    }
    bmp::DisplayBinding display;
    host::Bitmap source;
    ASSERT_EQ(source.Create(9, 2, 4), SUCCESS);
    for (const int op : {ZC_OP_MEMALLOC, ZC_OP_CREATEBITMAP, ZC_OP_INITBITMAP, ZC_OP_ALLOCATEBITMAP,
                         ZC_OP_ACCESSBITMAP}) {
      // Taken while the display binding and source already exist, so only what CreateMaskBitmap
      // leaves behind would make a difference.
      const ZcDiagCounts before = testsupport::Counts();
      zcDiagResetCalls();
      void* probe = bmp::CreateMaskBitmap(source.get());
      ASSERT_NE(probe, nullptr);
      bmp::FreeMaskBitmap(probe);
      // The undisturbed run tells how many calls there are to fail; an operation this route does
      // not use gives 0 and skips the loop.
      const std::int64_t calls = zcDiagCallCount(op);
      for (std::int64_t n = 1; n <= calls; ++n) {
        zcDiagResetCalls();
        zcDiagFailNth(op, n);
        EXPECT_EQ(bmp::CreateMaskBitmap(source.get()), nullptr) << "op " << op << " call " << n;
        EXPECT_NOTHING_OUTSTANDING(before);
      }
      // Disarms the last failure, so that the probe for the next operation can succeed.
      zcDiagFailNth(-1, 0);
    }
  }
}

TEST_F(MaskSourceTest, FreeingNullDoesNothing) { bmp::FreeMaskBitmap(nullptr); }

}  // namespace
