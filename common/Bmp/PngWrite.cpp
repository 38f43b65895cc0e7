// PNG-compressed icon pages: the kernel's MemorySaveCallback encodes the source into a movable
// global block, and the data goes into the file unchanged behind a directory entry that
// describes it, with no information header and no AND mask.
#include <cstdint>
#include <limits>

#include "Codes.h"
#include "IconEdit.h"
#include "Kernel.h"
#include "Layouts.h"
#include "PngPage.h"
#include "Records.h"
#include "Save.h"
#include "WinApi.h"

namespace bmp {
namespace {

namespace lay = layout;
namespace sr = rec::save_request;
namespace bm = rec::bitmap;

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kFreshImageOffset = lay::icon_dir::kSize + lay::icon_entry::kSize;  // 22

// A lock on a global block, undone on destruction.
class GlobalLockGuard {
 public:
  explicit GlobalLockGuard(void* handle) noexcept : handle_(handle), bytes_(GlobalLock(handle)) {}
  GlobalLockGuard(const GlobalLockGuard&) = delete;
  GlobalLockGuard& operator=(const GlobalLockGuard&) = delete;
  ~GlobalLockGuard() {
    if (bytes_) GlobalUnlock(handle_);
  }
  const std::uint8_t* bytes() const noexcept { return static_cast<const std::uint8_t*>(bytes_); }

 private:
  void* handle_;
  void* bytes_;
};

std::uint8_t EntryDimension(std::int32_t pixels) {
  return static_cast<std::uint8_t>(pixels == lay::kLargeIconDimension ? 0 : pixels);
}

}  // namespace

PngBlock::~PngBlock() {
  if (handle_) FreeGlobal(handle_, __LINE__, kSourceName);
}

std::int32_t EncodePngPage(void* req, std::int32_t trackKind, PngBlock* out) {
  const MemorySaveCallbackFn encode = rec::Get<sr::MemorySaveCallback>(req);
  void* const source = rec::Get<sr::Bitmap>(req);
  if (!encode || !source || !out || out->handle_) return ERR_BAD_PARAM;
  void* handle = nullptr;
  std::uint64_t length = 0;
  const std::int32_t encoded =
      encode(&handle, source, FMT_PNG, rec::Get<sr::BitsPerPixel>(req), 0, &length, nullptr);
  if (encoded != SUCCESS) return encoded;
  if (!handle) return ERR_WRITE;
  // The block is the filter's from here on, whatever follows.
  TrackGlobal(trackKind, handle, __LINE__, kSourceName);
  out->handle_ = handle;
  out->length_ = length;
  if (length == 0 || length > kMaxU32 || length > GlobalSize(handle)) return ERR_WRITE;
  return SUCCESS;
}

std::int32_t WritePngData(std::int64_t file, std::uint32_t offset, const PngBlock& png) {
  const std::uint64_t length = png.length();
  if (!png.handle() || length == 0 || length > kMaxU32 - offset) return ERR_WRITE;
  GlobalLockGuard lock(png.handle());
  if (!lock.bytes()) return ERR_WRITE;
  if (length < lay::kIconSignatureBytes || !IsPngSignature(lock.bytes())) return ERR_WRITE;
  if (FileSeek(file, offset, 0) != offset) return ERR_WRITE;
  // FileWrite answers a signed count: the block goes in pieces of at most 1 GiB, so every answer
  // can say the whole piece was written.
  constexpr std::uint64_t kPiece = 0x40000000u;
  for (std::uint64_t done = 0; done < length;) {
    const auto piece = static_cast<std::uint32_t>(length - done < kPiece ? length - done : kPiece);
    if (FileWrite(file, lock.bytes() + done, piece) != static_cast<std::int32_t>(piece)) return ERR_WRITE;
    done += piece;
  }
  return SUCCESS;
}

void FillPngEntry(void* req, std::uint64_t length, std::uint32_t offset, std::uint8_t* entry) {
  void* const source = rec::Get<sr::Bitmap>(req);
  const std::int32_t depth = rec::Get<sr::BitsPerPixel>(req);
  const lay::MutableByteSpan e(entry, lay::icon_entry::kSize);
  for (std::uint8_t& b : e) b = 0;
  e[lay::icon_entry::kWidth] = EntryDimension(rec::Get<bm::Width>(source));
  e[lay::icon_entry::kHeight] = EntryDimension(rec::Get<bm::Height>(source));
  e[lay::icon_entry::kColorCount] = static_cast<std::uint8_t>(depth >= 1 && depth < 8 ? 1u << depth : 0u);
  lay::WriteU16(e, lay::icon_entry::kBitCount, static_cast<std::uint16_t>(depth));
  lay::WriteU32(e, lay::icon_entry::kBytesInRes, static_cast<std::uint32_t>(length));
  lay::WriteU32(e, lay::icon_entry::kImageOffset, offset);
}

std::int32_t AppendPngEntry(void* req, std::int64_t file, std::uint32_t dataOffset,
                            std::uint8_t* entry) {
  PngBlock png;
  std::int32_t r = EncodePngPage(req, GLOBAL_APPENDED_PNG_ENTRY, &png);
  if (r != SUCCESS) return r;
  r = WritePngData(file, dataOffset, png);
  if (r != SUCCESS) return r;
  FillPngEntry(req, png.length(), dataOffset, entry);
  return SUCCESS;
}

// A fresh file: the encoding first, so that a failed encoding leaves whatever stood under the
// name untouched; then the directory of one entry and the data right behind it.
std::int32_t WritePngIcon(void* req) {
  const char16_t* const name = rec::Get<sr::FileName>(req);
  if (!name || !rec::Get<sr::Bitmap>(req)) return ERR_BAD_PARAM;
  PngBlock png;
  std::int32_t r = EncodePngPage(req, GLOBAL_FRESH_PNG_ICON, &png);
  if (r != SUCCESS) return r;
  if (png.length() > kMaxU32 - kFreshImageOffset) return ERR_WRITE;

  std::uint8_t directory[kFreshImageOffset] = {};
  const lay::MutableByteSpan dir(directory, sizeof directory);
  lay::WriteU16(dir, lay::icon_dir::kType, lay::kIconTypeIcon);
  lay::WriteU16(dir, lay::icon_dir::kCount, 1);
  FillPngEntry(req, png.length(), kFreshImageOffset, directory + lay::icon_dir::kSize);

  OpenFile file{FileOpen(name, ZC_OPEN_READ_WRITE | ZC_OPEN_CREATE, ZC_PERM_WRITE)};
  if (!file) return ERR_CREATE;
  if (FileWrite(file.get(), directory, sizeof directory) != static_cast<std::int32_t>(sizeof directory))
    return ERR_WRITE;
  return WritePngData(file.get(), kFreshImageOffset, png);
}

}  // namespace bmp
