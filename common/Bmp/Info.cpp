// The info query: recognises a file the kernel has opened from its first bytes and describes it
// in the kernel's FileInfoRecord, clamping the requested icon or cursor page in its options. No
// pixel data is read; an icon page in PNG form is read whole and described by the kernel. The
// two describers live in BitmapInfo.cpp and IconInfo.cpp; the tail they share is here.
#include <climits>
#include <cstdint>
#include <iterator>

#include "Codes.h"
#include "Describe.h"
#include "Drivers.h"
#include "FileIo.h"
#include "Records.h"

namespace bmp {
namespace {

constexpr char16_t kRunLength[] = u"Run Length";

}  // namespace

void InfoWriter::SetFormat(std::int32_t format) noexcept {
  rec::Set<rec::file_info::Format>(info_, format);
}

void InfoWriter::SetSize(const Described& d) noexcept {
  rec::Set<rec::file_info::Width>(info_, static_cast<std::int32_t>(d.width));
  rec::Set<rec::file_info::Height>(info_, static_cast<std::int32_t>(d.height));
}

void InfoWriter::SetResolutions(const ImageDescription& image) noexcept {
  if (image.xResolutionGiven)
    rec::Set<rec::file_info::XResolution>(info_, lay::DpiFromPixelsPerMetre(image.xPelsPerMeter));
  if (image.yResolutionGiven)
    rec::Set<rec::file_info::YResolution>(info_, lay::DpiFromPixelsPerMetre(image.yPelsPerMeter));
}

void InfoWriter::CopyCompressionName(const void* from) noexcept {
  constexpr std::size_t kLast = rec::file_info::kCompressionNameChars - 1;
  std::size_t i = 0;
  for (; i < kLast; ++i) {
    const char16_t c = rec::GetCompressionChar(from, i);
    rec::SetCompressionChar(info_, i, c);
    if (c == 0) return;
  }
  rec::SetCompressionChar(info_, i, 0);
}

std::int32_t InfoWriter::Finish(Described& d) noexcept {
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

  // Rows made into 32-bit pixels are described as the load delivers them.
  const bool expanded = d.bitfields && d.choice.rows == BitfieldRows::ToBgra;
  const std::int64_t rowBits = expanded ? 32 : d.bits;
  if (expanded) {
    rec::Set<rec::file_info::BitsPerPixel>(info_, 32);
    rec::Set<rec::file_info::Order>(info_, ORDER_BGR);
  }
  rec::Set<rec::file_info::ImageSize>(
      info_, lay::ImageBytes(static_cast<std::uint32_t>(rowBits), d.width, d.height));

  if (lay::IsRunLength(d.compression) && !d.bitfields) {
    for (std::size_t i = 0; i < std::size(kRunLength); ++i) rec::SetCompressionChar(info_, i, kRunLength[i]);
  }
  if (rec::Get<rec::file_info::XResolution>(info_) == 0)
    rec::Set<rec::file_info::XResolution>(info_, lay::kDefaultDpi);
  if (rec::Get<rec::file_info::YResolution>(info_) == 0)
    rec::Set<rec::file_info::YResolution>(info_, lay::kDefaultDpi);
  if (Adds(OPT_ADD_BITFIELDS)) WriteAdditions(d);
  return SUCCESS;
}

void InfoWriter::WriteAdditions(const Described& d) noexcept {
  namespace f = rec::file_info;
  std::uint32_t flags = 0;
  if (d.bitfields && d.choice.alpha) flags |= FILEINFO_ALPHA;
  if (d.bitfields && d.choice.rows == BitfieldRows::ToBgra) flags |= FILEINFO_EXPANDED;
  rec::Set<f::Additions>(info_, flags);
  rec::Set<f::StoredBitsPerPixel>(info_, static_cast<std::int32_t>(d.bits));
  rec::Set<f::HeaderSize>(info_, d.headerSize);
  rec::Set<f::RedMask>(info_, d.bitfields ? d.headerMasks.red : 0);
  rec::Set<f::GreenMask>(info_, d.bitfields ? d.headerMasks.green : 0);
  rec::Set<f::BlueMask>(info_, d.bitfields ? d.headerMasks.blue : 0);
  rec::Set<f::AlphaMask>(info_, d.bitfields ? d.alphaMask : 0);
}

void ReadHeaderMasks(lay::ByteSpan bytes, std::size_t headerOffset, const ImageDescription& image,
                     Described& d) noexcept {
  if (!HasBitfields(image, true)) return;
  const std::size_t at = headerOffset + lay::info_header::kRedMask;
  d.bitfields = true;
  d.headerMasks = lay::ReadMasks(bytes, at);
  d.alphaMask = MaskBytes(image, true) > lay::kMasksBytes ? lay::ReadU32(bytes, at + lay::kMasksBytes) : 0;
  d.choice = ChooseBitfieldRows(image.bitsPerPixel, d.headerMasks, d.alphaMask, true);
}

std::int32_t QueryInfo(void* infoRequest) {
  void* info = rec::Get<rec::info_request::FileInfo>(infoRequest);
  void* options = rec::Get<rec::info_request::Options>(infoRequest);
  if (!info || !options) return ERR_BAD_PARAM;
  const std::int64_t file = rec::Get<rec::info_request::File>(infoRequest);
  InfoWriter out(info, rec::Get<rec::file_options::Flags>(options) & OPT_ADDITIONS);

  FileHead head;
  if (out.Adds(OPT_ADD_BITFIELDS)) head.size = FileHead::kWideBytes;
  (void)Seek(file, 0, SeekFrom::kStart);  // a failed seek shows up as a short read
  if (ReadUpTo(file, head.bytes, head.size) <= 0) return ERR_READ;

  if (const auto dir = ParseIconDirectory(head.Span()))
    return DescribeIconFile(file, head, dir->cursor, dir->count, options,
                            rec::Get<rec::info_request::MemoryInfoCallback>(infoRequest), out);
  return DescribeBitmapFile(head, out);
}

}  // namespace bmp
