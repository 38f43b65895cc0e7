// The info query's describer of bitmap files and bitmap arrays: everything comes from the head
// of the file, read once.
#include <cstdint>

#include "Codes.h"
#include "Describe.h"

namespace bmp {

std::int32_t DescribeBitmapFile(const FileHead& fileHead, InfoWriter& out) noexcept {
  const lay::ByteSpan head = fileHead.Span();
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
  // Fields beyond the bytes read count as 0.
  const ImageDescription image = DescribeInfoHeader(head.subspan(at));
  d.headerSize = image.headerSize;
  d.width = image.width;
  d.height = image.height;
  d.bits = image.bitsPerPixel;
  d.compression = image.compression;
  d.masks = lay::ReadMasks(head, lay::kMasksFileOffset);
  if (out.Adds(OPT_ADD_BITFIELDS) && image.kind != lay::HeaderKind::Core)
    ReadHeaderMasks(head, at, image, d);

  switch (image.kind) {
    case lay::HeaderKind::NotBitmap:
      return ERR_FORMAT;
    case lay::HeaderKind::Windows:
      out.SetFormat(lay::IsRunLength(d.compression) && !d.bitfields ? FMT_BMP_RLE : FMT_BMP);
      break;
    case lay::HeaderKind::Core:
      out.SetFormat(FMT_OS2_CORE);
      break;
    case lay::HeaderKind::Extended:
      // Described as far as the header goes: one without a bit count answers 0, its size set.
      out.SetFormat(FMT_OS2);
      out.SetSize(d);
      if (!image.hasBitCount) return DESCRIBED_ONLY;
      break;
  }
  // An extended header's resolutions are both set when given, a 0 becoming 96 in the tail.
  out.SetResolutions(image);
  out.SetSize(d);
  return out.Finish(d);
}

}  // namespace bmp
