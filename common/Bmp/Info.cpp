// The info query: recognises a file the kernel has opened from its first bytes and describes it
// in the kernel's FileInfoRecord, clamping the requested icon or cursor page in its options. No
// pixel data is read; an icon page in PNG form is read whole and described by the kernel.
#include <climits>
#include <cstdint>
#include <cstring>

#include "Codes.h"
#include "Drivers.h"
#include "ImageHeader.h"
#include "Kernel.h"
#include "Layouts.h"
#include "PngPage.h"
#include "Records.h"

namespace bmp {
namespace {

// 68 bytes hold a bitmap array's two file headers and a 40-byte information header, or a "BM"
// file's header, a 40-byte information header and its three colour masks.
constexpr std::uint32_t kHeadBytes = 68;
constexpr std::uint32_t kIconHeaderBytes = lay::kInfoHeaderSize;

// FileRead takes a u32 count but answers an i32, so long PNG pages are read in pieces.
constexpr std::uint32_t kMaxReadPiece = 1u << 30;

constexpr char16_t kRunLength[] = u"Run Length";

// What the tail needs to know beyond the record's fields.
struct Described {
  std::uint16_t magic = 0;         // first u16 of the file
  std::uint32_t headerSize = 0;    // S of a bitmap file; 40 for an icon page
  std::uint32_t compression = lay::BI_RGB;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bits = 0;
  lay::Masks masks{};                // the u32 values at file offsets 54, 58 and 62
};

class Query {
 public:
  Query(std::int64_t file, void* info, void* options, MemoryInfoCallbackFn describePng) noexcept
      : file_(file), info_(info), options_(options), describePng_(describePng) {}

  std::int32_t Run() noexcept {
    FileSeek(file_, 0, 0);  // a failed seek shows up as a short read
    MemSet(head_, 0, sizeof head_);
    if (FileRead(file_, head_, kHeadBytes) <= 0) return ERR_READ;

    if (const auto dir = ParseIconDirectory(lay::ByteSpan(head_, kHeadBytes)))
      return DescribeIcon(dir->cursor, dir->count);
    return DescribeBitmap();
  }

 private:
  // ------------------------------------------------------------------------------------------
  // Bitmap files and arrays: everything comes from the 68 bytes already read.
  std::int32_t DescribeBitmap() noexcept {
    const lay::ByteSpan head(head_, kHeadBytes);
    Described d;
    d.magic = lay::Get<lay::Magic>(head);
    std::size_t at = 0;
    if (d.magic == lay::kMagicBitmap) {
      at = lay::kInfoHeaderOffset;
    } else if (d.magic == lay::kMagicArray) {
      if (lay::Get<lay::array_header::FileHeaderType>(head) != lay::kMagicBitmap) return ERR_FORMAT;
      at = lay::kArrayInfoHeaderOffset;
    } else {
      return ERR_FORMAT;
    }
    // Fields beyond the 68 bytes read as 0.
    const ImageDescription image = DescribeInfoHeader(head.subspan(at));
    d.headerSize = image.headerSize;
    d.width = image.width;
    d.height = image.height;
    d.bits = image.bitsPerPixel;
    d.compression = image.compression;
    d.masks = lay::ReadMasks(head, lay::kMasksFileOffset);

    switch (image.kind) {
      case lay::HeaderKind::NotBitmap:
        return ERR_FORMAT;
      case lay::HeaderKind::Windows:
        SetFormat(lay::IsRunLength(d.compression) ? FMT_BMP_RLE : FMT_BMP);
        break;
      case lay::HeaderKind::Core:
        SetFormat(FMT_OS2_CORE);
        break;
      case lay::HeaderKind::Extended:
        // Described as far as the header goes: one without a bit count answers 0, its size set.
        SetFormat(FMT_OS2);
        SetSize(d);
        if (!image.hasBitCount) return 0;
        break;
    }
    // An extended header's resolutions are both set when given, a 0 becoming 96 in the tail.
    SetResolutions(image);
    SetSize(d);
    return Finish(d);
  }

  // ------------------------------------------------------------------------------------------
  // Icons and cursors.
  std::int32_t DescribeIcon(bool cursor, std::uint16_t count) noexcept {
    rec::Set<rec::file_info::TotalPages>(info_, count);
    const std::uint32_t page = ClampIconPage(rec::Get<rec::file_options::Page>(options_), count);
    rec::Set<rec::file_options::Page>(options_, static_cast<std::int32_t>(page));
    rec::Set<rec::file_info::PageNumber>(info_, static_cast<std::int32_t>(page));

    std::uint8_t entry[lay::icon_entry::kSize];
    std::uint8_t signature[lay::kIconSignatureBytes];
    if (std::int32_t r = ReadEntry(page, entry, signature); r != SUCCESS)
      return r;
    if (IsPngSignature(signature)) return DescribePngPage(cursor, entry);

    if (std::int32_t r = ReadIconHeader(entry); r != SUCCESS) return r;
    const lay::ByteSpan hdr(head_, kHeadBytes);
    if (lay::Get<lay::info_header::Size>(hdr) != lay::kInfoHeaderSize) return 0;

    const ImageDescription image = DescribeIconImage(hdr);
    Described d;
    d.magic = lay::kMagicIcon;
    d.headerSize = lay::kInfoHeaderSize;
    d.width = image.width;
    d.height = image.height;
    d.bits = image.bitsPerPixel;
    d.compression = image.compression;
    SetFormat(cursor ? FMT_CUR : IsLargePage(image.width, image.storedHeight) ? FMT_ICO_PNG : FMT_ICO);
    SetSize(d);
    SetResolutions(image);

    if (!cursor) {
      if (std::int32_t r = ScanForLargeOrPngPages(count); r != SUCCESS) return r;
    }
    return Finish(d);
  }

  // A page that only the PNG-capable icon format holds: 256 pixels wide, or a stored (doubled)
  // height of 256 (a page 128 rows high) or of 512 (a page 256 rows high).
  static bool IsLargePage(std::int32_t width, std::int32_t storedHeight) noexcept {
    return width == lay::kLargeIconDimension || storedHeight == lay::kLargeIconDimension ||
           storedHeight == 2 * lay::kLargeIconDimension;
  }

  // Reads the directory entry of `page` into entry (through the head buffer) and the first 8
  // bytes of its image into signature.
  std::int32_t ReadEntry(std::uint32_t page, std::uint8_t* entry, std::uint8_t* signature) noexcept {
    FileSeek(file_, static_cast<std::int64_t>(lay::IconEntryOffset(page)), 0);
    MemSet(head_, 0, sizeof head_);
    if (FileRead(file_, head_, lay::icon_entry::kSize) <= 0) return ERR_READ;
    std::memcpy(entry, head_, lay::icon_entry::kSize);
    const lay::ByteSpan e(entry, lay::icon_entry::kSize);
    FileSeek(file_, lay::Get<lay::icon_entry::ImageOffset>(e), 0);
    if (FileRead(file_, signature, lay::kIconSignatureBytes) < static_cast<std::int32_t>(lay::kIconSignatureBytes))
      return ERR_READ;
    return SUCCESS;
  }

  // Reads the 40-byte information header of an entry's bitmap-form image into the head buffer;
  // the buffer's bytes 40 to 67 stay as the entry read left them, zero.
  std::int32_t ReadIconHeader(const std::uint8_t* entry) noexcept {
    FileSeek(file_, lay::Get<lay::icon_entry::ImageOffset>(lay::ByteSpan(entry, lay::icon_entry::kSize)), 0);
    if (FileRead(file_, head_, kIconHeaderBytes) < static_cast<std::int32_t>(kIconHeaderBytes))
      return ERR_READ;
    return SUCCESS;
  }

  // Format becomes FMT_ICO_PNG when any page is in PNG form or large. Entries whose width and
  // height bytes are both non-zero cannot be large and are not read past their signature.
  std::int32_t ScanForLargeOrPngPages(std::uint16_t count) noexcept {
    std::uint8_t entry[lay::icon_entry::kSize];
    std::uint8_t signature[lay::kIconSignatureBytes];
    for (std::uint32_t page = 1; page <= count; ++page) {
      if (std::int32_t r = ReadEntry(page, entry, signature); r != SUCCESS) return r;
      if (IsPngSignature(signature)) {
        SetFormat(FMT_ICO_PNG);
        return SUCCESS;
      }
      const lay::ByteSpan e(entry, lay::icon_entry::kSize);
      if (lay::Get<lay::icon_entry::Width>(e) != 0 && lay::Get<lay::icon_entry::Height>(e) != 0) continue;
      if (std::int32_t r = ReadIconHeader(entry); r != SUCCESS) return r;
      const lay::ByteSpan hdr(head_, kIconHeaderBytes);
      if (IsLargePage(lay::Get<lay::info_header::Width>(hdr), lay::Get<lay::info_header::Height>(hdr))) {
        SetFormat(FMT_ICO_PNG);
        return SUCCESS;
      }
    }
    return SUCCESS;
  }

  // A page in PNG form: the kernel describes the data; none of the common tail applies.
  std::int32_t DescribePngPage(bool cursor, const std::uint8_t* entryBytes) noexcept {
    if (cursor) return ERR_FORMAT;
    if (!describePng_) return ERR_BAD_PARAM;
    const lay::ByteSpan entry(entryBytes, lay::icon_entry::kSize);
    const std::uint32_t length = lay::Get<lay::icon_entry::BytesInRes>(entry);
    const std::uint32_t offset = lay::Get<lay::icon_entry::ImageOffset>(entry);

    // The length is checked against the file before anything is allocated for it: a hostile
    // directory entry may name up to 4 GiB. Data shorter than the signature just read is short.
    const std::int64_t fileSize = FileSeek(file_, 0, 2);
    if (fileSize < 0 || offset > fileSize || length > static_cast<std::uint64_t>(fileSize) - offset ||
        length < lay::kIconSignatureBytes)
      return ERR_READ;

    TrackedBlock data = BMP_ALLOC(length, 1);
    if (!data) return ERR_NOMEM;
    FileSeek(file_, offset, 0);
    for (std::uint32_t done = 0; done < length;) {
      const std::uint32_t piece = length - done < kMaxReadPiece ? length - done : kMaxReadPiece;
      const std::int32_t got = FileRead(file_, data.bytes() + done, piece);
      if (got <= 0 || static_cast<std::uint32_t>(got) > piece) return ERR_READ;
      done += static_cast<std::uint32_t>(got);
    }

    std::uint8_t scratch[rec::file_info::kSize];
    MemSet(scratch, 0, sizeof scratch);
    rec::Set<rec::file_info::StructSize>(scratch, rec::file_info::kSize);
    rec::Set<rec::file_info::Flags>(scratch, 0);
    const std::int32_t r =
        describePng_(data.get(), scratch, rec::file_info::kSize, length, 0, nullptr);
    if (r != SUCCESS) return r;

    const std::uint16_t entryBits = lay::Get<lay::icon_entry::BitCount>(entry);
    const std::int32_t bits =
        entryBits != 0 ? entryBits : rec::Get<rec::file_info::BitsPerPixel>(scratch);
    const std::int32_t width = rec::Get<rec::file_info::Width>(scratch);
    const std::int32_t height = rec::Get<rec::file_info::Height>(scratch);
    SetFormat(FMT_ICO_PNG);
    rec::Set<rec::file_info::BitsPerPixel>(info_, bits);
    rec::Set<rec::file_info::Width>(info_, width);
    rec::Set<rec::file_info::Height>(info_, height);
    CopyCompressionName(scratch);
    rec::Set<rec::file_info::ViewPerspective>(info_, rec::Get<rec::file_info::ViewPerspective>(scratch));
    rec::Set<rec::file_info::Order>(info_, rec::Get<rec::file_info::Order>(scratch));
    rec::Set<rec::file_info::XResolution>(info_, rec::Get<rec::file_info::XResolution>(scratch));
    rec::Set<rec::file_info::YResolution>(info_, rec::Get<rec::file_info::YResolution>(scratch));
    // The depth is the kernel's word and is not tested; the size is taken on the magnitudes.
    rec::Set<rec::file_info::ImageSize>(info_,
                                        lay::ImageBytes(static_cast<std::uint32_t>(bits), width, height));
    return SUCCESS;
  }

  // At most 19 characters and a terminator, whether or not the source is terminated.
  void CopyCompressionName(const void* from) noexcept {
    constexpr std::size_t kLast = rec::file_info::kCompressionNameChars - 1;
    std::size_t i = 0;
    for (; i < kLast; ++i) {
      const char16_t c = rec::GetCompressionChar(from, i);
      rec::SetCompressionChar(info_, i, c);
      if (c == 0) return;
    }
    rec::SetCompressionChar(info_, i, 0);
  }

  // ------------------------------------------------------------------------------------------
  // The common tail of bitmap files and bitmap-form icon pages.
  std::int32_t Finish(Described& d) noexcept {
    rec::Set<rec::file_info::BitsPerPixel>(info_, static_cast<std::int32_t>(d.bits));
    if (!lay::IsValidBitCount(d.bits)) return ERR_FORMAT;
    // A height of INT_MIN has no positive counterpart in the record.
    if (d.height == INT_MIN) return ERR_FORMAT;
    std::int32_t view = VIEW_BOTTOM_UP;
    if (d.height < 0) {
      d.height = -d.height;
      view = VIEW_TOP_DOWN;
    }
    rec::Set<rec::file_info::Height>(info_, static_cast<std::int32_t>(d.height));
    rec::Set<rec::file_info::ViewPerspective>(info_, view);

    std::int32_t order = d.bits > 8 ? ORDER_BGR : ORDER_PALETTE;
    if (d.magic == lay::kMagicBitmap && d.headerSize == lay::kInfoHeaderSize &&
        d.compression == lay::BI_BITFIELDS && d.bits == 16 && d.masks == lay::kMasks565)
      order = ORDER_565;
    rec::Set<rec::file_info::Order>(info_, order);

    rec::Set<rec::file_info::ImageSize>(
        info_, lay::ImageBytes(static_cast<std::uint32_t>(d.bits), d.width, d.height));

    if (lay::IsRunLength(d.compression)) {
      for (std::size_t i = 0; i < std::size(kRunLength); ++i) rec::SetCompressionChar(info_, i, kRunLength[i]);
    }
    if (rec::Get<rec::file_info::XResolution>(info_) == 0)
      rec::Set<rec::file_info::XResolution>(info_, lay::kDefaultDpi);
    if (rec::Get<rec::file_info::YResolution>(info_) == 0)
      rec::Set<rec::file_info::YResolution>(info_, lay::kDefaultDpi);
    return SUCCESS;
  }

  void SetFormat(std::int32_t format) noexcept { rec::Set<rec::file_info::Format>(info_, format); }

  void SetSize(const Described& d) noexcept {
    rec::Set<rec::file_info::Width>(info_, static_cast<std::int32_t>(d.width));
    rec::Set<rec::file_info::Height>(info_, static_cast<std::int32_t>(d.height));
  }

  // The resolutions the header gives; the others keep what the record holds.
  void SetResolutions(const ImageDescription& image) noexcept {
    if (image.xResolutionGiven)
      rec::Set<rec::file_info::XResolution>(info_, lay::DpiFromPixelsPerMetre(image.xPelsPerMeter));
    if (image.yResolutionGiven)
      rec::Set<rec::file_info::YResolution>(info_, lay::DpiFromPixelsPerMetre(image.yPelsPerMeter));
  }

  std::int64_t file_;
  void* info_;
  void* options_;
  MemoryInfoCallbackFn describePng_;
  std::uint8_t head_[kHeadBytes];
};

}  // namespace

std::int32_t QueryInfo(void* infoRequest) {
  void* info = rec::Get<rec::info_request::FileInfo>(infoRequest);
  void* options = rec::Get<rec::info_request::Options>(infoRequest);
  if (!info || !options) return ERR_BAD_PARAM;
  Query query(rec::Get<rec::info_request::File>(infoRequest), info, options,
              rec::Get<rec::info_request::MemoryInfoCallback>(infoRequest));
  return query.Run();
}

}  // namespace bmp
