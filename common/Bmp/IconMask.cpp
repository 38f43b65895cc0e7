#include "IconMask.h"

#include "Codes.h"
#include "Display.h"
#include "Kernel.h"
#include "Layouts.h"
#include "Records.h"

namespace bmp {
namespace {

// FreeBitmap on scope exit for a record that InitBitmap set up.
class InitialisedBitmap {
 public:
  explicit InitialisedBitmap(void* record) noexcept : record_(record) {}
  InitialisedBitmap(const InitialisedBitmap&) = delete;
  InitialisedBitmap& operator=(const InitialisedBitmap&) = delete;
  ~InitialisedBitmap() { FreeBitmap(record_); }

 private:
  void* record_;
};

}  // namespace

std::int32_t ReadIconMask(std::int64_t file, void* bitmap, BufferedReader& in,
                          bool alphaDecides) noexcept {
  const ApplyMaskFn applyMask = DisplayApplyMask();
  if (!applyMask) return ERR_BAD_PARAM;

  const std::int32_t width = rec::Get<rec::bitmap::Width>(bitmap);
  const std::int32_t height = rec::Get<rec::bitmap::Height>(bitmap);
  // A mask that the rest of the data cannot hold is cut off by the end of the file: refused
  // before a bitmap of the size the header claims is made for it.
  const std::int64_t remaining = in.Remaining();
  if (width > 0 && height > 0 && remaining >= 0 &&
      lay::ImageBytes(1, width, height) > static_cast<std::uint64_t>(remaining))
    return alphaDecides ? SUCCESS : ERR_READ;

  TrackedBlock record = BMP_ALLOC(1, rec::bitmap::kSize);
  if (!record) return ERR_NOMEM;
  void* mask = record.get();
  std::int32_t rc = InitBitmap(mask, rec::bitmap::kSize, width, height, 1);
  if (rc != SUCCESS) return rc;
  InitialisedBitmap initialised(mask);

  rc = AllocateBitmap(mask, 1);
  if (rc != SUCCESS) return rc;

  // The file's mask rows have the stride of a 1-bit row of this width; a record that names no
  // row length has nothing a row buffer could be made for.
  const std::int32_t bpl = rec::Get<rec::bitmap::BytesPerLine>(mask);
  if (bpl < 1) return ERR_NOMEM;
  TrackedBlock rowBuffer = BMP_ALLOC(1, static_cast<std::uint64_t>(bpl));
  if (!rowBuffer) return ERR_NOMEM;

  // The kernel writes the default palette of the depth; room for any depth's table.
  std::uint8_t palette[256 * 4] = {};
  (void)DefaultPalette(palette, 1);
  (void)SetBitmapPalette(mask, palette, 2);

  if (AccessBitmap(mask, 0) != SUCCESS) return ERR_NOMEM;
  const std::int32_t rows = rec::Get<rec::bitmap::Height>(mask);
  for (std::int32_t i = 0; i < rows; ++i) {
    // A mask cut off by the end of the file is never reported as applied.
    if (ReadBlock(file, rowBuffer.get(), static_cast<std::uint32_t>(bpl), in) !=
        static_cast<std::uint32_t>(bpl)) {
      (void)ReleaseBitmap(mask, 1, ERR_READ);
      return alphaDecides ? SUCCESS : ERR_READ;
    }
    rc = PutBitmapRow(mask, rowBuffer.get(), i, bpl);
    if (rc != SUCCESS) {
      (void)ReleaseBitmap(mask, 1, rc);
      return rc;
    }
  }
  rc = ReleaseBitmap(mask, 1, SUCCESS);
  if (rc != SUCCESS) return rc;
  return applyMask(bitmap, 0, mask, 6);
}

}  // namespace bmp
