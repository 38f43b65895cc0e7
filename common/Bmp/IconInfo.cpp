// The info query's describer of icon and cursor files: the directory, the page the kernel asks
// for (its bitmap-form header, or its PNG data described by the kernel), and for icons a scan of
// the directory for pages that only the PNG-capable icon format holds.
#include <cstdint>
#include <cstring>

#include "Codes.h"
#include "Describe.h"
#include "FileIo.h"
#include "Kernel.h"
#include "PngPage.h"
#include "Records.h"

namespace bmp {
namespace {

constexpr std::uint32_t kIconHeaderBytes = lay::kInfoHeaderSize;
// With the bit-field addition a page header's first 40 bytes and the four masks behind them.
constexpr std::uint32_t kIconHeaderAndMaskBytes = lay::kInfoHeaderSize + lay::kMasksBytes + 4;
static_assert(kIconHeaderAndMaskBytes <= FileHead::kBytes);

class IconDescriber {
 public:
  IconDescriber(std::int64_t file, FileHead& head, InfoWriter& out, MemoryInfoCallbackFn describePng) noexcept
      : file_(file), head_(head), out_(out), describePng_(describePng) {}

  std::int32_t Describe(bool cursor, std::uint16_t count, void* options) noexcept {
    void* const info = out_.Record();
    rec::Set<rec::file_info::TotalPages>(info, count);
    const std::uint32_t page = ClampIconPage(rec::Get<rec::file_options::Page>(options), count);
    rec::Set<rec::file_options::Page>(options, static_cast<std::int32_t>(page));
    rec::Set<rec::file_info::PageNumber>(info, static_cast<std::int32_t>(page));

    std::uint8_t entry[lay::icon_entry::kSize];
    std::uint8_t signature[lay::kIconSignatureBytes];
    if (std::int32_t r = ReadEntry(page, entry, signature); r != SUCCESS) return r;
    if (IsPngSignature(signature)) return DescribePngPage(cursor, entry);

    const bool masks = out_.Adds(OPT_ADD_BITFIELDS);
    if (std::int32_t r = ReadIconHeader(entry, masks ? kIconHeaderAndMaskBytes : kIconHeaderBytes);
        r != SUCCESS)
      return r;
    const lay::ByteSpan hdr(head_.bytes, FileHead::kBytes);
    // A page whose header this filter does not load is described no further.
    if (!IsLoadableIconHeader(lay::Get<lay::info_header::Size>(hdr), out_.Adds(OPT_ADD_ICON_PAGES)))
      return DESCRIBED_ONLY;

    const ImageDescription image = DescribeIconImage(hdr);
    Described d;
    d.magic = lay::kMagicIcon;
    d.headerSize = image.headerSize;
    d.width = image.width;
    d.height = image.height;
    d.bits = image.bitsPerPixel;
    d.compression = image.compression;
    // Masks stand behind a 40-byte header; a larger one (an addition) holds them 40 bytes in.
    if (masks) ReadHeaderMasks(hdr, 0, image, d);
    out_.SetFormat(cursor ? FMT_CUR : IsLargePage(image.width, image.storedHeight) ? FMT_ICO_PNG : FMT_ICO);
    out_.SetSize(d);
    out_.SetResolutions(image);

    if (!cursor) {
      if (std::int32_t r = ScanForLargeOrPngPages(count); r != SUCCESS) return r;
    }
    return out_.Finish(d);
  }

 private:
  // A page that only the PNG-capable icon format holds: 256 pixels wide, or a stored (doubled)
  // height of 256 (a page 128 rows high) or of 512 (a page 256 rows high).
  static bool IsLargePage(std::int32_t width, std::int32_t storedHeight) noexcept {
    return width == lay::kLargeIconDimension || storedHeight == lay::kLargeIconDimension ||
           storedHeight == 2 * lay::kLargeIconDimension;
  }

  // Reads the directory entry of `page` into entry (through the head bytes, zeroed first) and
  // the first 8 bytes of its image into signature. An entry cut short by the end of the file
  // counts with zeros for the bytes that are not there.
  std::int32_t ReadEntry(std::uint32_t page, std::uint8_t* entry, std::uint8_t* signature) noexcept {
    (void)Seek(file_, static_cast<std::int64_t>(lay::IconEntryOffset(page)), SeekFrom::kStart);
    std::memset(head_.bytes, 0, sizeof head_.bytes);
    if (ReadUpTo(file_, head_.bytes, lay::icon_entry::kSize) <= 0) return ERR_READ;
    std::memcpy(entry, head_.bytes, lay::icon_entry::kSize);
    const lay::ByteSpan e(entry, lay::icon_entry::kSize);
    (void)Seek(file_, lay::Get<lay::icon_entry::ImageOffset>(e), SeekFrom::kStart);
    if (ReadUpTo(file_, signature, lay::kIconSignatureBytes) < static_cast<std::int32_t>(lay::kIconSignatureBytes))
      return ERR_READ;
    return SUCCESS;
  }

  // Reads the information header of an entry's bitmap-form image into the head bytes: its 40
  // bytes at least, and up to `bytes` of it and what follows; the rest stays as the entry read
  // left it, zero past the entry.
  std::int32_t ReadIconHeader(const std::uint8_t* entry, std::uint32_t bytes) noexcept {
    (void)Seek(file_, lay::Get<lay::icon_entry::ImageOffset>(lay::ByteSpan(entry, lay::icon_entry::kSize)),
               SeekFrom::kStart);
    if (bytes > kIconHeaderBytes) std::memset(head_.bytes, 0, bytes);
    if (ReadUpTo(file_, head_.bytes, bytes) < static_cast<std::int32_t>(kIconHeaderBytes)) return ERR_READ;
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
        out_.SetFormat(FMT_ICO_PNG);
        return SUCCESS;
      }
      const lay::ByteSpan e(entry, lay::icon_entry::kSize);
      if (lay::Get<lay::icon_entry::Width>(e) != 0 && lay::Get<lay::icon_entry::Height>(e) != 0) continue;
      if (std::int32_t r = ReadIconHeader(entry, kIconHeaderBytes); r != SUCCESS) return r;
      const lay::ByteSpan hdr(head_.bytes, kIconHeaderBytes);
      if (IsLargePage(lay::Get<lay::info_header::Width>(hdr), lay::Get<lay::info_header::Height>(hdr))) {
        out_.SetFormat(FMT_ICO_PNG);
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
    const std::int64_t fileSize = SeekToEnd(file_);
    if (fileSize < 0 || offset > fileSize || length > static_cast<std::uint64_t>(fileSize) - offset ||
        length < lay::kIconSignatureBytes)
      return ERR_READ;

    TrackedBlock data = BMP_ALLOC(length, 1);
    if (!data) return ERR_NOMEM;
    (void)Seek(file_, offset, SeekFrom::kStart);
    for (std::uint32_t done = 0; done < length;) {
      const std::int32_t got = ReadUpTo(file_, data.bytes() + done, length - done);
      if (got <= 0 || static_cast<std::uint32_t>(got) > length - done) return ERR_READ;
      done += static_cast<std::uint32_t>(got);
    }

    std::uint8_t scratch[rec::file_info::kSize];
    MemSet(scratch, 0, sizeof scratch);
    rec::Set<rec::file_info::StructSize>(scratch, rec::file_info::kSize);
    rec::Set<rec::file_info::Flags>(scratch, 0);
    const std::int32_t r =
        describePng_(data.get(), scratch, rec::file_info::kSize, length, 0, nullptr);
    if (r != SUCCESS) return r;

    // The entry's bit count, unless the kernel asked for the PNG's own depth (an addition).
    const std::uint16_t entryBits = lay::Get<lay::icon_entry::BitCount>(entry);
    const std::int32_t pngBits = rec::Get<rec::file_info::BitsPerPixel>(scratch);
    const std::int32_t bits = entryBits != 0 && !out_.Adds(OPT_ADD_ICON_PAGES) ? entryBits : pngBits;
    const std::int32_t width = rec::Get<rec::file_info::Width>(scratch);
    const std::int32_t height = rec::Get<rec::file_info::Height>(scratch);
    void* const info = out_.Record();
    out_.SetFormat(FMT_ICO_PNG);
    rec::Set<rec::file_info::BitsPerPixel>(info, bits);
    rec::Set<rec::file_info::Width>(info, width);
    rec::Set<rec::file_info::Height>(info, height);
    out_.CopyCompressionName(scratch);
    rec::Set<rec::file_info::ViewPerspective>(info, rec::Get<rec::file_info::ViewPerspective>(scratch));
    rec::Set<rec::file_info::Order>(info, rec::Get<rec::file_info::Order>(scratch));
    rec::Set<rec::file_info::XResolution>(info, rec::Get<rec::file_info::XResolution>(scratch));
    rec::Set<rec::file_info::YResolution>(info, rec::Get<rec::file_info::YResolution>(scratch));
    // The depth is the kernel's word and is not tested; the size is taken on the magnitudes.
    rec::Set<rec::file_info::ImageSize>(info,
                                        lay::ImageBytes(static_cast<std::uint32_t>(bits), width, height));
    return SUCCESS;
  }

  std::int64_t file_;
  FileHead& head_;
  InfoWriter& out_;
  MemoryInfoCallbackFn describePng_;
};

}  // namespace

std::int32_t DescribeIconFile(std::int64_t file, FileHead& head, bool cursor, std::uint16_t count,
                              void* options, MemoryInfoCallbackFn describePng, InfoWriter& out) noexcept {
  IconDescriber describer(file, head, out, describePng);
  return describer.Describe(cursor, count, options);
}

}  // namespace bmp
