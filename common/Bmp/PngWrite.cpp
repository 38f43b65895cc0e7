/*
 * Has the request's callback encode the source bitmap as PNG, takes over the global block it
 * returns, and stores those bytes unchanged behind a directory entry. Encoding comes first in both
 * writers, because the entry needs the encoded length and a failed encoding must not touch the
 * file. The block is then locked, checked for a PNG signature and written. A local PngBlock owns
 * it throughout, so it is freed on every exit.
 */
#include "PngWrite.h"

#include <cstdint>
#include <limits>

#include "Codes.h"
#include "FileIo.h"
#include "Headers.h"
#include "Kernel.h"
#include "Layouts.h"
#include "PngPage.h"
#include "Records.h"
#include "base/WinApi.h"

namespace bmp {
namespace {

namespace sr = rec::save_request;
namespace bm = rec::bitmap;

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kFreshImageOffset = kSinglePageDirectoryBytes;

// A lock on a global block, undone on destruction.
class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(void* handle) noexcept : handle_(handle), bytes_(GlobalLock(handle)) {}
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  ~GlobalLockGuard() {
    // A failed lock leaves bytes_ null, and then there is no lock to undo.
    if (bytes_) GlobalUnlock(handle_);
  }
  const std::uint8_t* bytes() const noexcept { return static_cast<const std::uint8_t*>(bytes_); }

 private:
  void* handle_;
  void* bytes_;
};

// A width or height of 256 goes into its byte as 0.
DirectoryEntry PngPageEntry(void* req, std::uint64_t length, std::uint32_t offset) {
  void* const source = rec::Get<sr::Bitmap>(req);
  const std::int32_t depth = rec::Get<sr::BitsPerPixel>(req);
  return {.width = rec::Get<bm::Width>(source),
          .height = rec::Get<bm::Height>(source),
          .colourBits = depth,
          .bitCount = static_cast<std::uint16_t>(depth),
          .bytesInRes = static_cast<std::uint32_t>(length),
          .imageOffset = offset};
}

}  // namespace

PngBlock::~PngBlock() {
  if (handle_) FreeGlobal(handle_, __LINE__, kSourceName);
}

std::int32_t EncodePngPage(void* req, std::int32_t trackKind, PngBlock* out) {
  const MemorySaveCallbackFn encode = rec::Get<sr::MemorySaveCallback>(req);
  void* const source = rec::Get<sr::Bitmap>(req);
  // An output that already holds a block is refused, since overwriting its handle would leak that
  // block.
  if (!encode || !source || !out || out->handle_) return ERR_BAD_PARAM;
  void* handle = nullptr;
  std::uint64_t length = 0;
  const std::int32_t encoded =
      encode(&handle, source, FMT_PNG, rec::Get<sr::BitsPerPixel>(req), 0, &length, nullptr);
  if (encoded != SUCCESS) return encoded;
  if (!handle) return ERR_WRITE;
  // The block is the filter's from here on, whatever follows.
  TrackGlobal(trackKind, handle, __LINE__, kSourceName);
  // Stored before the length is tested, so that a block refused below is still freed by the
  // caller's PngBlock.
  out->handle_ = handle;
  out->length_ = length;
  // GlobalSize may exceed the size that was requested, so it serves only as an upper bound on
  // length, not as the length itself.
  if (length == 0 || length > kMaxU32 || length > GlobalSize(handle)) return ERR_WRITE;
  return SUCCESS;
}

std::int32_t WritePngData(std::int64_t file, std::uint32_t offset, const PngBlock& png) {
  const std::uint64_t length = png.length();
  // Subtracting from the maximum avoids a wrapping sum: at offset 100 the longest data accepted is
  // 4294967195 bytes, which ends exactly at the 32-bit limit.
  if (!png.handle() || length == 0 || length > kMaxU32 - offset) return ERR_WRITE;
  GlobalLockGuard lock(png.handle());
  if (!lock.bytes()) return ERR_WRITE;
  // The length test must come first, because IsPngSignature reads its bytes without knowing how
  // many there are.
  if (length < lay::kIconSignatureBytes || !IsPngSignature(lock.bytes())) return ERR_WRITE;
  if (!SeekTo(file, offset)) return ERR_SEEK;
  return WriteExact(file, lock.bytes(), length) ? SUCCESS : ERR_WRITE;
}

void FillPngEntry(void* req, std::uint64_t length, std::uint32_t offset, std::uint8_t* entry) {
  FillDirectoryEntry(entry, PngPageEntry(req, length, offset));
}

std::int32_t AppendPngEntry(void* req, std::int64_t file, std::uint32_t dataOffset,
                            std::uint8_t* entry) {
  PngBlock png;
  std::int32_t r = EncodePngPage(req, GLOBAL_APPENDED_PNG_ENTRY, &png);
  if (r != SUCCESS) return r;
  r = WritePngData(file, dataOffset, png);
  if (r != SUCCESS) return r;
  // Filled only once the data is written, so the caller's entry stays unchanged on failure.
  FillPngEntry(req, png.length(), dataOffset, entry);
  return SUCCESS;
}

// The directory of one entry and the data right behind it.
std::int32_t WritePngIcon(void* req) {
  const char16_t* const name = rec::Get<sr::FileName>(req);
  if (!name || !rec::Get<sr::Bitmap>(req)) return ERR_BAD_PARAM;
  PngBlock png;
  std::int32_t r = EncodePngPage(req, GLOBAL_FRESH_PNG_ICON, &png);
  if (r != SUCCESS) return r;
  // WritePngData applies the same limit, but testing it here refuses oversized data before
  // FileOpen can affect an existing file.
  if (png.length() > kMaxU32 - kFreshImageOffset) return ERR_WRITE;

  std::uint8_t directory[kFreshImageOffset] = {};
  FillSinglePageDirectory(directory, HDR_ICO, PngPageEntry(req, png.length(), kFreshImageOffset));

  OpenFile file{FileOpen(name, ZC_OPEN_READ_WRITE | ZC_OPEN_CREATE, ZC_PERM_WRITE)};
  if (!file) return ERR_CREATE;
  if (!WriteExact(file.get(), directory, sizeof directory)) return ERR_WRITE;
  return WritePngData(file.get(), kFreshImageOffset, png);
}

}  // namespace bmp
