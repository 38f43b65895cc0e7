/*
 * Lets an imaging kernel read and write PNG data held in memory, and store rows into bitmap
 * records, through callbacks that answer with status codes. Info and load both parse the PNG
 * header first; load then decodes to 32-bit BGRA in a scratch vector and copies that row by row
 * into a record whose pixels the kernel allocates. Save runs the other way, from record to RGBA to
 * PNG bytes to a global memory block. Each callback first asks the diagnostic hook whether it
 * should fail on purpose, before it looks at its arguments.
 */
#include "KernelCallbacks.h"

#include <cstring>
#include <vector>

#include "Codes.h"
#include "Image.h"
#include "Png.h"
#include "WinApi.h"
#include "Records.h"
#include "ZelcoreDiag.h"

namespace host {
namespace {

// Any image whose 32-bit pixels would not fit in 31-bit row sizes, or whose decode buffer
// would exceed this, is refused before anything is allocated.
constexpr std::uint64_t kMaxDecodedBytes = std::uint64_t{1} << 30;

// Copies at most kCompressionNameChars - 1 characters, then writes the terminator at the index
// where the loop stopped, so a longer name is cut but still ends in zero. "PNG" fills indexes 0 to
// 2 and the zero goes to 3.
void SetCompressionName(void* fileInfo, const char* name) {
  std::size_t i = 0;
  for (; name[i] && i + 1 < rec::file_info::kCompressionNameChars; ++i)
    rec::SetCompressionChar(fileInfo, i, static_cast<char16_t>(name[i]));
  rec::SetCompressionChar(fileInfo, i, u'\0');
}

}  // namespace

std::int32_t MemoryInfoCallback(const void* data, void* fileInfo, std::uint32_t recordSize,
                                std::uint64_t length, std::int32_t, void*) {
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  if (!fileInfo || recordSize < rec::file_info::kSize) return ERR_BAD_PARAM;
  PngHeader h;
  if (!ReadPngHeader(static_cast<const std::uint8_t*>(data), length, &h)) return ERR_FORMAT;
  // The record holds signed 32-bit sizes; a larger value would not survive the casts below.
  if (h.width > INT32_MAX || h.height > INT32_MAX) return ERR_FORMAT;
  // Depth as stored in the file, not as decoded: 8-bit RGBA gives 8 * 4 = 32, 16-bit RGB gives 48,
  // a 4-bit palette image gives 4. The load callback produces 32 bits for all of them.
  std::int32_t bits = h.bitDepth * h.channels;
  bool palette = h.colorType == 3 || (h.colorType == 0 && h.bitDepth <= 8);  // palette, grey
  namespace f = rec::file_info;
  rec::Set<f::Width>(fileInfo, static_cast<std::int32_t>(h.width));
  rec::Set<f::Height>(fileInfo, static_cast<std::int32_t>(h.height));
  rec::Set<f::BitsPerPixel>(fileInfo, bits);
  rec::Set<f::ViewPerspective>(fileInfo, VIEW_TOP_DOWN);
  rec::Set<f::Order>(fileInfo, palette ? ORDER_PALETTE : ORDER_BGR);
  rec::Set<f::XResolution>(fileInfo, h.hasPhysMetres ? DpiFromPixelsPerMetre(h.xPixelsPerMetre) : 0);
  rec::Set<f::YResolution>(fileInfo, h.hasPhysMetres ? DpiFromPixelsPerMetre(h.yPixelsPerMetre) : 0);
  SetCompressionName(fileInfo, "PNG");
  return SUCCESS;
}

std::int32_t MemoryLoadCallback(const void* data, void* bitmap, std::uint32_t recordSize,
                                std::int32_t, std::int32_t, std::uint64_t length, void*, void*) {
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  if (!bitmap || recordSize < rec::bitmap::kSize) return ERR_BAD_PARAM;
  // The record arrives uninitialised; make it a record that owns nothing first, so every
  // failure below leaves it so.
  std::memset(bitmap, 0, rec::bitmap::kSize);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  PngHeader h;
  if (!ReadPngHeader(bytes, length, &h) || !PngDataCanHold(h, length)) return ERR_FORMAT;
  // Computed in 64 bits so that neither the row size nor its product with the height can wrap
  // before the limits are tested. A 16384 x 16384 image needs exactly 2^30 bytes and still passes;
  // one more row is refused.
  std::uint64_t stride = std::uint64_t{h.width} * 4;
  if (h.width == 0 || h.height == 0 || stride > INT32_MAX || h.height > INT32_MAX ||
      stride * h.height > kMaxDecodedBytes)
    return ERR_FORMAT;
  auto width = static_cast<std::int32_t>(h.width);
  auto height = static_cast<std::int32_t>(h.height);

  std::int32_t r = InitBitmap(bitmap, rec::bitmap::kSize, width, height, 32);
  if (r != SUCCESS) {
    std::memset(bitmap, 0, rec::bitmap::kSize);
    return r;
  }
  r = AllocateBitmap(bitmap, 1);
  // Here FreeBitmap has to run before the memset, which would wipe the fields it works from.
  if (r != SUCCESS) {
    FreeBitmap(bitmap);
    std::memset(bitmap, 0, rec::bitmap::kSize);
    return r;
  }
  std::int32_t bytesPerLine = rec::Get<rec::bitmap::BytesPerLine>(bitmap);
  std::vector<std::uint8_t> pixels;
  bool decoded = false;
  // The kernel chooses the row size, which may include padding, so the scratch buffer uses the
  // same stride. The product width * 4 cannot overflow, because the stride was limited to
  // INT32_MAX above.
  if (bytesPerLine >= width * 4) {
    pixels.resize(static_cast<std::size_t>(bytesPerLine) * static_cast<std::size_t>(height));
    decoded = DecodePngBgra(bytes, length, pixels.data(), static_cast<std::size_t>(bytesPerLine));
  }
  if (decoded && AccessBitmap(bitmap, 0) == SUCCESS) {
    for (std::int32_t y = 0; y < height && r == SUCCESS; ++y)
      r = PutBitmapRow(bitmap, pixels.data() + static_cast<std::size_t>(y) * bytesPerLine, y,
                       bytesPerLine);
    // Runs after a failed row too, so a successful AccessBitmap is matched by a release. The row's
    // error is kept; the release result counts only when all rows were stored.
    std::int32_t released = ReleaseBitmap(bitmap, 1, r);
    if (r == SUCCESS) r = released;
  } else {
    // Reached either because decoding failed or because the decoded pixels could not be stored for
    // lack of access to the bitmap.
    r = decoded ? ERR_NOMEM : ERR_FORMAT;
  }
  if (r != SUCCESS) {
    FreeBitmap(bitmap);
    std::memset(bitmap, 0, rec::bitmap::kSize);
    return r;
  }
  namespace b = rec::bitmap;
  rec::Set<b::PaletteCount>(bitmap, 0);
  rec::Set<b::Palette>(bitmap, nullptr);
  rec::Set<b::ViewPerspective>(bitmap, VIEW_TOP_DOWN);
  rec::Set<b::Order>(bitmap, ORDER_BGR);
  rec::Set<b::XResolution>(bitmap, h.hasPhysMetres ? DpiFromPixelsPerMetre(h.xPixelsPerMetre) : 0);
  rec::Set<b::YResolution>(bitmap, h.hasPhysMetres ? DpiFromPixelsPerMetre(h.yPixelsPerMetre) : 0);
  return SUCCESS;
}

std::int32_t MemorySaveCallback(void** handle, void* source, std::int32_t, std::int32_t,
                                std::int32_t, std::uint64_t* length, void*) {
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  if (!handle || !source || !length) return ERR_BAD_PARAM;
  *handle = nullptr;
  *length = 0;
  RgbaImage image;
  std::int32_t r = ConvertRecordToRgba(source, {Transparency::kIconPage, false}, &image);
  if (r != SUCCESS) return r;
  std::vector<std::uint8_t> png;
  if (!EncodePng(static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                 image.pixels, image.xDpi, image.yDpi, &png, nullptr))
    return ERR_NOMEM;
  // A moveable block is a handle, not an address, so it must be locked for the copy and unlocked
  // before it is handed over. On success the block belongs to the caller, and the exact PNG size
  // travels separately because the system may round the block up.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, png.size());
  if (!block) return ERR_NOMEM;
  void* bytes = GlobalLock(block);
  if (!bytes) {
    GlobalFree(block);
    return ERR_NOMEM;
  }
  std::memcpy(bytes, png.data(), png.size());
  GlobalUnlock(block);
  *handle = block;
  *length = png.size();
  return SUCCESS;
}

// Maps an image row, counted from the top, to its place in the record. With height 10, row 0 goes
// to 9 in a bottom-up bitmap and stays 0 in any other; a row outside 0 to 9 gives -1.
std::int32_t StorageRowOf(std::int32_t viewPerspective, std::int32_t height,
                          std::int32_t rowIndex) noexcept {
  if (rowIndex < 0 || rowIndex >= height) return -1;
  return viewPerspective == VIEW_BOTTOM_UP ? height - 1 - rowIndex : rowIndex;
}

std::int32_t RowCallback(void*, void* bitmap, const std::uint8_t* row, std::uint32_t,
                         std::int32_t rowIndex, std::int32_t, void*) {
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  if (!bitmap || !row) return ERR_BAD_PARAM;
  namespace b = rec::bitmap;
  std::int32_t storageRow = StorageRowOf(rec::Get<b::ViewPerspective>(bitmap),
                                         rec::Get<b::Height>(bitmap), rowIndex);
  // Rows outside the bitmap are skipped and reported as success, so they do not stop the operation
  // that delivers them.
  if (storageRow < 0) return SUCCESS;
  std::int32_t bytesPerLine = rec::Get<b::BytesPerLine>(bitmap);
  if (bytesPerLine <= 0) return SUCCESS;
  return PutBitmapRow(bitmap, row, storageRow, bytesPerLine);
}

}  // namespace host
