// The stand-in display library: ApplyMask attaches an AND mask, MaskFromBitmap makes the
// opaque-pixel mask from an attached mask, from alpha, or all opaque.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Callbacks.h"
#include "Codes.h"
#include "Records.h"
#include "base/WinApi.h"
#include "ZelcoreDiag.h"
#include "support/KernelCheck.h"
#include "support/LibraryFiles.h"

namespace {

using Record = std::array<std::uint8_t, rec::bitmap::kSize>;

// Loads the display library for one test and unloads it before the kernel check runs.
class ZelviewTest : public testsupport::KernelCheck {
 protected:
  // The base class goes first here and last in TearDown, so the library's whole life lies inside
  // the span that the kernel check covers.
  void SetUp() override {
    KernelCheck::SetUp();
    std::string path = testsupport::BinFile(testsupport::kDisplayFile);
    std::u16string wide(path.begin(), path.end());
    library_ = LoadLibraryW(wide.c_str());
    ASSERT_NE(library_, nullptr);
    // BindDisplay is not told a length, so the array needs room for every slot it fills. The tests
    // use slots 2 and 17, the last one.
    void* table[18] = {};
    ASSERT_EQ(BindDisplay(table), SUCCESS);
    applyMask_ = reinterpret_cast<ApplyMaskFn>(table[2]);
    maskFromBitmap_ = reinterpret_cast<MaskFromBitmapFn>(table[17]);
    ASSERT_NE(applyMask_, nullptr);
    ASSERT_NE(maskFromBitmap_, nullptr);
  }
  void TearDown() override {
    // TearDown runs even when SetUp stopped at a failed ASSERT, so the library may never have been
    // loaded.
    if (library_) FreeLibrary(library_);
    KernelCheck::TearDown();
  }

  // A 1-bit bitmap whose rows are the given bytes (one byte per row: widths up to 8).
  static void MakeMask(Record& r, std::int32_t width, const std::vector<std::uint8_t>& rows) {
    // Allocates the bitmap, which the test must release with FreeBitmap. A failed ASSERT leaves
    // only this helper, not the test that called it.
    ASSERT_EQ(CreateBitmap(r.data(), 272, 1, width, static_cast<std::int32_t>(rows.size()), 1, 0,
                           nullptr, 4, 0, 0),
              SUCCESS);
    for (std::size_t y = 0; y < rows.size(); ++y)
      ASSERT_EQ(PutBitmapRow(r.data(), &rows[y], static_cast<std::int32_t>(y), 1), SUCCESS);
  }

  // The first byte of every row of a 1-bit bitmap.
  static std::vector<int> FirstBytes(Record& r) {
    std::vector<int> out;
    for (std::int32_t y = 0; y < rec::Get<rec::bitmap::Height>(r.data()); ++y) {
      // A 1-bit row of up to 32 pixels takes 4 bytes, so the whole row is read and its first byte
      // kept.
      std::uint8_t row[4] = {};
      EXPECT_EQ(GetBitmapRow(r.data(), row, y, 4), SUCCESS);
      out.push_back(row[0]);
    }
    return out;
  }

  HMODULE library_ = nullptr;
  ApplyMaskFn applyMask_ = nullptr;
  MaskFromBitmapFn maskFromBitmap_ = nullptr;
};

TEST_F(ZelviewTest, ApplyMaskAttachesTheAndMask) {
  Record image{}, mask{};
  ASSERT_EQ(CreateBitmap(image.data(), 272, 1, 5, 2, 8, 0, nullptr, 4, 0, 0), SUCCESS);
  // Five pixels sit in the top bits of each byte: 0xA0 is 10100 and 0x18 is 00011, followed by
  // three padding bits.
  MakeMask(mask, 5, {0xA0, 0x18});
  EXPECT_EQ(applyMask_(image.data(), 0, mask.data(), 6), SUCCESS);
  EXPECT_EQ(zcHasMask(image.data()), 1);
  std::uint8_t row[4] = {};
  EXPECT_EQ(zcGetMaskRow(image.data(), 1, row, 4), 1);
  EXPECT_EQ(row[0], 0x18);
  EXPECT_EQ(zcGetMaskRow(image.data(), 2, row, 4), 0) << "row out of range";
  EXPECT_EQ(zcGetMaskRow(image.data(), 0, row, 5), 0) << "longer than a mask row";

  EXPECT_EQ(applyMask_(nullptr, 0, mask.data(), 6), ERR_BAD_PARAM);
  EXPECT_EQ(applyMask_(image.data(), 0, nullptr, 6), ERR_BAD_PARAM);
  Record shortMask{};
  // One row against the image's two, with the width matching, so only the height can be refused.
  MakeMask(shortMask, 5, {0});
  EXPECT_EQ(applyMask_(image.data(), 0, shortMask.data(), 6), ERR_BAD_PARAM) << "one row for two";
  FreeBitmap(shortMask.data());
  FreeBitmap(mask.data());
  FreeBitmap(image.data());  // the attached mask goes with it
}

TEST_F(ZelviewTest, MaskFromAnAttachedMaskIsItsInverse) {
  Record image{}, andMask{}, out;
  // Filled with junk instead of zeros, so the call has to set up the whole output record itself.
  out.fill(0xEE);
  ASSERT_EQ(CreateBitmap(image.data(), 272, 1, 5, 2, 8, 0, nullptr, VIEW_TOP_DOWN, 0, 0), SUCCESS);
  MakeMask(andMask, 5, {0xA0, 0x18});
  ASSERT_EQ(applyMask_(image.data(), 0, andMask.data(), 6), SUCCESS);
  ASSERT_EQ(maskFromBitmap_(image.data(), out.data(), 272), SUCCESS);
  EXPECT_EQ(rec::Get<rec::bitmap::BitsPerPixel>(out.data()), 1);
  EXPECT_EQ(rec::Get<rec::bitmap::Width>(out.data()), 5);
  EXPECT_EQ(rec::Get<rec::bitmap::ViewPerspective>(out.data()), VIEW_TOP_DOWN);
  // 10100 inverted is 01011, or 0x58 with zero padding; 00011 becomes 11100, or 0xE0.
  EXPECT_EQ(FirstBytes(out), (std::vector<int>{0x58, 0xE0})) << "inverted, padding bits clear";
  FreeBitmap(out.data());
  FreeBitmap(andMask.data());
  FreeBitmap(image.data());
}

TEST_F(ZelviewTest, MaskFromAlphaOrAllOpaque) {
  Record image{}, out{};
  ASSERT_EQ(CreateBitmap(image.data(), 272, 1, 3, 2, 32, 1, nullptr, 4, 0, 0), SUCCESS);
  ASSERT_EQ(maskFromBitmap_(image.data(), out.data(), 272), SUCCESS);
  // Three set bits a row, 11100000. An alpha channel that is zero throughout counts as no alpha,
  // not as a wholly transparent picture.
  EXPECT_EQ(FirstBytes(out), (std::vector<int>{0xE0, 0xE0})) << "alpha all 0: opaque";
  FreeBitmap(out.data());

  // The alpha is every fourth byte: 255, 0, 1 gives 101, or 0xA0, and 0, 128, 0 in the next row
  // gives 010, or 0x40. Any alpha above 0 counts as opaque.
  const std::uint8_t row0[12] = {0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::uint8_t row1[12] = {0, 0, 0, 0, 9, 9, 9, 128, 0, 0, 0, 0};
  ASSERT_EQ(PutBitmapRow(image.data(), row0, 0, 12), SUCCESS);
  ASSERT_EQ(PutBitmapRow(image.data(), row1, 1, 12), SUCCESS);
  ASSERT_EQ(maskFromBitmap_(image.data(), out.data(), 272), SUCCESS);
  EXPECT_EQ(FirstBytes(out), (std::vector<int>{0xA0, 0x40}));
  FreeBitmap(out.data());
  FreeBitmap(image.data());

  // Nine pixels spill into a second byte, 0xFF then 0x80, so the row is read whole instead of
  // through FirstBytes. With neither mask nor alpha, every pixel is opaque.
  ASSERT_EQ(CreateBitmap(image.data(), 272, 1, 9, 1, 8, 0, nullptr, 4, 0, 0), SUCCESS);
  ASSERT_EQ(maskFromBitmap_(image.data(), out.data(), 272), SUCCESS);
  std::uint8_t row[4] = {};
  ASSERT_EQ(GetBitmapRow(out.data(), row, 0, 4), SUCCESS);
  EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{0xFF, 0x80, 0, 0}));
  FreeBitmap(out.data());
  FreeBitmap(image.data());
}

TEST_F(ZelviewTest, MaskFromBitmapPassesKernelFailuresOn) {
  Record image{}, out{};
  ASSERT_EQ(CreateBitmap(image.data(), 272, 1, 4, 4, 32, 1, nullptr, 4, 0, 0), SUCCESS);
  // One byte below the record size of 272 is refused.
  EXPECT_EQ(maskFromBitmap_(image.data(), out.data(), 271), ERR_BAD_PARAM);
  EXPECT_EQ(maskFromBitmap_(nullptr, out.data(), 272), ERR_BAD_PARAM);
  // Fails the output's set-up, then its allocation. Both must come back as ERR_NOMEM, and the
  // bitmap count shows that nothing half made stays behind.
  for (int op : {ZC_OP_INITBITMAP, ZC_OP_ALLOCATEBITMAP}) {
    zcDiagFailNth(op, 1);
    EXPECT_EQ(maskFromBitmap_(image.data(), out.data(), 272), ERR_NOMEM) << op;
    EXPECT_EQ(testsupport::Counts().bitmaps, before_.bitmaps + 1) << "only the source is left";
  }
  FreeBitmap(image.data());
}

}  // namespace
