/*
 * Carries pictures between PNG data and the kernel's bitmap records. The load callback, the file
 * reader and the path from an already decoded picture share one builder, which makes 32-bit
 * storage, holds it while a step passed in writes the rows, and frees the record on failure.
 * Reading a file can first try an 8-bit route that keeps the palette, falling back to 32 bits.
 * Saving goes the other way: record to RGBA, RGBA to PNG, PNG into a global block. Single
 * delivered rows are placed so that storage stays top row first.
 */
#include "KernelCallbacks.h"

#include <cstring>
#include <new>
#include <vector>

#include "Bitmap.h"
#include "Codes.h"
#include "KernelFile.h"
#include "BitmapPixels.h"
#include "Png.h"
#include "PngImage.h"
#include "base/WinApi.h"
#include "Records.h"
#include "ZelcoreHostServices.h"

namespace host {
namespace {

void SetCompressionName(void* fileInfo, const char* name) {
  std::size_t i = 0;
  // i stops at kCompressionNameChars - 1 at the latest, so a longer name is cut and the terminator
  // still lands inside the field.
  for (; name[i] && i + 1 < rec::file_info::kCompressionNameChars; ++i)
    rec::SetCompressionChar(fileInfo, i, static_cast<char16_t>(name[i]));
  rec::SetCompressionChar(fileInfo, i, u'\0');
}

// The PNG's indices and palette as an 8-bit bitmap: ERR_FORMAT when it is not a palette PNG of
// opaque entries (or an index has no entry).
std::int32_t PalettePngIntoBitmap(const std::vector<std::uint8_t>& bytes, Bitmap* bitmap) {
  PngHeader h;
  if (!ReadPngHeader(bytes.data(), bytes.size(), &h) || h.colorType != 3 || !PngDataCanHold(h, bytes.size()) ||
      h.width > INT32_MAX || h.height > INT32_MAX)
    return ERR_FORMAT;
  const std::int32_t width = static_cast<std::int32_t>(h.width), height = static_cast<std::int32_t>(h.height);
  // Rows as the bitmap stores them (4-byte aligned), so each is put whole.
  const std::uint64_t stride = (std::uint64_t{h.width} + 3) / 4 * 4;
  // A width of 5 gives a stride of (5 + 3) / 4 * 4 = 8. With both sides at most INT32_MAX the
  // product stays below 2^63, so it cannot wrap before it is compared.
  if (stride * h.height > kMaxDecodedPngBytes) return ERR_FORMAT;
  std::vector<std::uint8_t> indices;
  try {
    indices.resize(static_cast<std::size_t>(stride * h.height));
  } catch (const std::bad_alloc&) {
    return ERR_NOMEM;
  }
  std::uint8_t rgb[256 * 3] = {};
  int count = 0;
  if (!DecodePngIndices(bytes.data(), bytes.size(), indices.data(), static_cast<std::size_t>(stride), rgb, &count))
    return ERR_FORMAT;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    // Only the width's own bytes are tested, not the padding. With 16 entries, an index of 16 is
    // refused. This runs before Create, so the bitmap has not been touched when the caller falls
    // back to the 32-bit decode.
    for (std::int32_t x = 0; x < width; ++x)
      if (row[x] >= count) return ERR_FORMAT;
  }
  std::int32_t r = bitmap->Create(width, height, 8);
  if (r != SUCCESS) return r;
  std::uint8_t palette[256 * 4] = {};
  for (int i = 0; i < count; ++i) {
    // Entries turn from red, green, blue into blue, green, red and a zero byte: 255, 128, 0 is
    // stored as 0, 128, 255, 0.
    palette[4 * i] = rgb[3 * i + 2];
    palette[4 * i + 1] = rgb[3 * i + 1];
    palette[4 * i + 2] = rgb[3 * i];
  }
  r = SetBitmapPalette(bitmap->get(), palette, count);
  const std::int32_t bytesPerLine = bitmap->BytesPerLine();
  // The rows below are stepped by stride but put with bytesPerLine, so the two must agree. The
  // answer is not ERR_FORMAT, which the caller would take as a reason to decode again.
  if (r == SUCCESS && static_cast<std::uint64_t>(bytesPerLine) != stride) r = ERR_NOMEM;
  if (r == SUCCESS) r = AccessBitmap(bitmap->get(), 0) == SUCCESS ? SUCCESS : ERR_NOMEM;
  if (r == SUCCESS) {
    for (std::int32_t y = 0; y < height && r == SUCCESS; ++y)
      r = PutBitmapRow(bitmap->get(), indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), y,
                       bytesPerLine);
    // Once access succeeded the storage is released even when a row failed. The release's own
    // answer counts only when the rows went well, so the first failure is the one reported.
    const std::int32_t released = ReleaseBitmap(bitmap->get(), 1, r);
    if (r == SUCCESS) r = released;
  }
  if (r != SUCCESS) {
    bitmap->Reset();
    return r;
  }
  namespace b = rec::bitmap;
  rec::Set<b::ViewPerspective>(bitmap->get(), VIEW_TOP_DOWN);
  rec::Set<b::XResolution>(bitmap->get(), h.hasPhysMetres ? DpiFromPixelsPerMetre(h.xPixelsPerMetre) : 0);
  rec::Set<b::YResolution>(bitmap->get(), h.hasPhysMetres ? DpiFromPixelsPerMetre(h.yPixelsPerMetre) : 0);
  return SUCCESS;
}

}  // namespace

std::int32_t MemoryInfoCallback(const void* data, void* fileInfo, std::uint32_t recordSize,
                                std::uint64_t length, std::int32_t, void*) {
  // Checked before any field is set, since a smaller record would be written past its end.
  if (!fileInfo || recordSize < rec::file_info::kSize) return ERR_BAD_PARAM;
  PngHeader h;
  if (!ReadPngHeader(static_cast<const std::uint8_t*>(data), length, &h)) return ERR_FORMAT;
  if (h.width > INT32_MAX || h.height > INT32_MAX) return ERR_FORMAT;
  // 8-bit RGBA gives 8 × 4 = 32, and 16-bit RGB gives 16 × 3 = 48.
  std::int32_t bits = h.bitDepth * h.channels;
  // 16-bit grey and grey with alpha (colour type 4) fall outside this and are reported as
  // ORDER_BGR.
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

namespace {

// Makes `bitmap` a 32-bit kernel bitmap of width × height with storage, top row first, and has
// fill(pixels of the storage, its bytes per line) write its rows while the storage is held;
// fill answers SUCCESS or the failure. On failure the bitmap is freed and cleared.
template <typename Fill>
std::int32_t MakeBgraBitmap(void* bitmap, std::int32_t width, std::int32_t height, std::int32_t xDpi,
                            std::int32_t yDpi, Fill fill) {
  std::memset(bitmap, 0, rec::bitmap::kSize);
  std::int32_t r = InitBitmap(bitmap, rec::bitmap::kSize, width, height, 32);
  if (r != SUCCESS) {
    // AllocateBitmap has not run yet, so clearing the record is enough here; later failures go
    // through FreeBitmap first.
    std::memset(bitmap, 0, rec::bitmap::kSize);
    return r;
  }
  r = AllocateBitmap(bitmap, 1);
  const std::int32_t bytesPerLine = rec::Get<rec::bitmap::BytesPerLine>(bitmap);
  // A picture 10 pixels wide needs lines of at least 40 bytes; with shorter ones the rows would
  // not fit.
  if (r == SUCCESS && static_cast<std::uint64_t>(bytesPerLine) < std::uint64_t{4} * static_cast<std::uint64_t>(width))
    r = ERR_NOMEM;
  if (r == SUCCESS) {
    if (AccessBitmap(bitmap, 0) == SUCCESS) {
      // fill runs only between a successful AccessBitmap and its ReleaseBitmap, so pixel pointers
      // must not be kept beyond it.
      r = fill(bytesPerLine);
      const std::int32_t released = ReleaseBitmap(bitmap, 1, r);
      if (r == SUCCESS) r = released;
    } else {
      r = ERR_NOMEM;
    }
  }
  // Failures of allocation, line length, access, fill and release all meet here, so fill need not
  // clean up the bitmap itself.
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
  rec::Set<b::XResolution>(bitmap, xDpi);
  rec::Set<b::YResolution>(bitmap, yDpi);
  return SUCCESS;
}

}  // namespace

std::int32_t PngIntoBitmap(const PngImage& png, void* bitmap) {
  return MakeBgraBitmap(bitmap, png.width, png.height, png.xDpi, png.yDpi, [&](std::int32_t bytesPerLine) {
    const std::size_t row = static_cast<std::size_t>(png.width) * 4;
    std::int32_t r = SUCCESS;
    // Source rows are packed without padding: at a width of 3, row 2 starts at byte 2 × 12 = 24.
    for (std::int32_t y = 0; y < png.height && r == SUCCESS; ++y)
      r = PutBitmapRow(bitmap, png.bgra.data() + static_cast<std::size_t>(y) * row, y, bytesPerLine);
    return r;
  });
}

std::int32_t DecodePngIntoBitmap(const std::uint8_t* data, std::size_t size, void* bitmap) {
  // The checks of DecodePng, before the bitmap is made.
  PngHeader h;
  // Data refused here returns with the record untouched, whereas failures inside MakeBgraBitmap
  // clear it. A caller with an uninitialised record has to clear it first, as MemoryLoadCallback
  // does.
  if (!DecodablePng(data, size, &h)) return ERR_FORMAT;
  const std::int32_t xDpi = h.hasPhysMetres ? DpiFromPixelsPerMetre(h.xPixelsPerMetre) : 0;
  const std::int32_t yDpi = h.hasPhysMetres ? DpiFromPixelsPerMetre(h.yPixelsPerMetre) : 0;
  return MakeBgraBitmap(bitmap, static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height), xDpi, yDpi,
                        [&](std::int32_t bytesPerLine) {
                          // Row y of the storage is row y of the picture (PutBitmapRow's rows):
                          // the rows are decoded in place, with no picture between.
                          std::uint8_t* pixels = zcBitmapPixels(bitmap);
                          // Decoding may fail after some rows are written; the ERR_FORMAT answer
                          // makes MakeBgraBitmap free the half-filled storage.
                          return pixels && DecodePngBgra(data, size, pixels, static_cast<std::size_t>(bytesPerLine))
                                     ? SUCCESS
                                     : ERR_FORMAT;
                        });
}

std::int32_t ReadPngIntoBitmap(const Path& path, Bitmap* bitmap, bool keepPalette) {
  // Read through the kernel, as the filter reads every file.
  std::vector<std::uint8_t> bytes;
  // A file above kDefaultMaxInputBytes also answers ERR_OPEN, as ReadAll returns false for it.
  if (!KernelFile(path.Kernel()).ReadAll(&bytes, kDefaultMaxInputBytes)) return ERR_OPEN;
  if (keepPalette) {
    // Only ERR_FORMAT leads on to the 32-bit decode; running out of memory, for example, is final.
    const std::int32_t r = PalettePngIntoBitmap(bytes, bitmap);
    if (r != ERR_FORMAT) return r;  // else not a palette PNG of opaque entries: decoded whole
  }
  // The decode below clears the record without freeing what it held, so the old bitmap has to go
  // first.
  bitmap->Reset();
  const std::int32_t r = DecodePngIntoBitmap(bytes.data(), bytes.size(), bitmap->get());
  // Adopt follows success only, when the record really holds storage.
  if (r == SUCCESS) bitmap->Adopt();
  return r;
}

std::int32_t MemoryLoadCallback(const void* data, void* bitmap, std::uint32_t recordSize,
                                std::int32_t, std::int32_t, std::uint64_t length, void*, void*) {
  // The size is checked first because the clearing below writes kSize bytes.
  if (!bitmap || recordSize < rec::bitmap::kSize) return ERR_BAD_PARAM;
  // The record arrives uninitialised; make it a record that owns nothing first, so every
  // failure below leaves it so.
  std::memset(bitmap, 0, rec::bitmap::kSize);
  return DecodePngIntoBitmap(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length), bitmap);
}

std::int32_t MemorySaveCallback(void** handle, void* source, std::int32_t, std::int32_t,
                                std::int32_t, std::uint64_t* length, void*) {
  // Past this check both outputs are cleared, and they are set again only when the block is
  // complete. A failure in between leaves a null handle and a length of 0.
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
  // A movable block is a handle, not an address, so it must be locked for the copy and is unlocked
  // before it is handed over.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, png.size());
  if (!block) return ERR_NOMEM;
  void* bytes = GlobalLock(block);
  if (!bytes) {
    // The handle has not reached the caller yet, so the block must be freed here.
    GlobalFree(block);
    return ERR_NOMEM;
  }
  std::memcpy(bytes, png.data(), png.size());
  GlobalUnlock(block);
  *handle = block;
  *length = png.size();
  return SUCCESS;
}

std::int32_t StorageRowOf(std::int32_t viewPerspective, std::int32_t height,
                          std::int32_t rowIndex) noexcept {
  if (rowIndex < 0 || rowIndex >= height) return -1;
  // In a bottom-up bitmap of height 10, delivered row 0 goes to storage row 9 and row 9 to storage
  // row 0.
  return viewPerspective == VIEW_BOTTOM_UP ? height - 1 - rowIndex : rowIndex;
}

std::int32_t RowCallback(void*, void* bitmap, const std::uint8_t* row, std::uint32_t,
                         std::int32_t rowIndex, std::int32_t, void*) {
  if (!bitmap || !row) return ERR_BAD_PARAM;
  namespace b = rec::bitmap;
  std::int32_t storageRow = StorageRowOf(rec::Get<b::ViewPerspective>(bitmap),
                                         rec::Get<b::Height>(bitmap), rowIndex);
  // A row outside the bitmap answers SUCCESS, so skipping it is not reported as an error.
  if (storageRow < 0) return SUCCESS;
  std::int32_t bytesPerLine = rec::Get<b::BytesPerLine>(bitmap);
  if (bytesPerLine <= 0) return SUCCESS;
  return PutBitmapRow(bitmap, row, storageRow, bytesPerLine);
}

}  // namespace host
