#include "Describe.h"

#include <cstring>
#include <functional>

#include "Codes.h"
#include "IconPages.h"
#include "KernelFile.h"
#include "Png.h"
#include "common/Bmp/Layouts.h"

namespace host {
namespace {

namespace lay = bmp::layout;

// The compression code BI_ALPHABITFIELDS: bitfields with an alpha mask.
constexpr std::uint32_t kAlphaBitfields = 6;

// The compression field of the Windows information header at `at` (40 to 124 bytes); nullopt
// for any other header (a core header, an OS/2 2.x header, where 3 means Huffman coding) or when
// it cannot be read.
std::optional<std::uint32_t> HeaderCompression(const KernelFile& file, std::int64_t at) {
  std::uint8_t header[20];
  if (!file.ReadAt(at, header, sizeof header)) return std::nullopt;
  const lay::ByteSpan bytes(header, sizeof header);
  const std::uint32_t size = lay::Get<lay::info_header::Size>(bytes);
  if (size != lay::kInfoHeaderSize && size != 52 && size != 56 && size != lay::kV4HeaderSize &&
      size != lay::kV5HeaderSize)
    return std::nullopt;
  return lay::Get<lay::info_header::Compression>(bytes);
}

// Where the described page's information header starts: after the file header of a bitmap, after
// the array header and the first file header of a bitmap array, at the entry's offset for an
// icon or cursor page.
std::optional<std::int64_t> HeaderOffset(const KernelFile& file, const IconDirectoryEntry* entry) {
  if (entry) return entry->offset;
  std::uint8_t magic[2];
  if (!file.ReadAt(0, magic, sizeof magic)) return std::nullopt;
  const std::uint16_t type = lay::ReadU16(lay::ByteSpan(magic, sizeof magic), 0);
  if (type == lay::kMagicBitmap) return static_cast<std::int64_t>(lay::kInfoHeaderOffset);
  if (type == lay::kMagicArray) return static_cast<std::int64_t>(lay::kArrayInfoHeaderOffset);
  return std::nullopt;
}

const char* CompressionOf(const KernelFile& file, const PageInfo& info, const IconDirectoryEntry* entry) {
  if (entry && entry->png) return kPngCompression;
  // The filter names every run-length form "Run Length"; the depth tells them apart.
  if (!info.compression.empty()) return CompressionName(info.bitsPerPixel == 4 ? lay::BI_RLE4 : lay::BI_RLE8);
  if (info.bitsPerPixel != 16 && info.bitsPerPixel != 32) return CompressionName(lay::BI_RGB);
  const std::optional<std::int64_t> at = HeaderOffset(file, entry);
  const std::optional<std::uint32_t> code = at ? HeaderCompression(file, *at) : std::nullopt;
  return CompressionName(code && (*code == lay::BI_BITFIELDS || *code == kAlphaBitfields) ? *code : lay::BI_RGB);
}

// A PNG file as one 32-bit top-down page; false for a file that is not a PNG.
std::int32_t DescribePng(const std::string& path, PageDescription* out) {
  std::vector<std::uint8_t> bytes;
  if (!KernelFile(path).ReadAll(&bytes, kDefaultMaxInputBytes)) return ERR_OPEN;
  PngHeader header;
  if (!ReadPngHeader(bytes.data(), bytes.size(), &header) || header.width > INT32_MAX || header.height > INT32_MAX)
    return ERR_FORMAT;
  PageInfo& info = out->info;
  info = PageInfo{};
  info.format = FMT_PNG;
  info.width = static_cast<std::int32_t>(header.width);
  info.height = static_cast<std::int32_t>(header.height);
  info.bitsPerPixel = 32;
  info.compression = "PNG";  // as the filter names a PNG page's
  info.viewPerspective = VIEW_TOP_DOWN;
  info.order = ORDER_BGR;
  info.xDpi = header.hasPhysMetres ? DpiFromPixelsPerMetre(header.xPixelsPerMetre) : 0;
  info.yDpi = header.hasPhysMetres ? DpiFromPixelsPerMetre(header.yPixelsPerMetre) : 0;
  info.imageSize = std::uint64_t{header.width} * header.height * 4;
  info.page = 1;
  info.pages = 1;
  out->page = 1;
  out->pages = 1;
  out->compression = kPngCompression;
  out->png = true;
  return SUCCESS;
}

}  // namespace

const char* CompressionName(std::uint32_t code) noexcept {
  switch (code) {
    case lay::BI_RLE8: return "rle8";
    case lay::BI_RLE4: return "rle4";
    case lay::BI_BITFIELDS:
    case kAlphaBitfields: return "bitfields";
    default: return "none";
  }
}

bool IsPngFile(const std::string& path) {
  const KernelFile file(path);
  std::uint8_t head[8];
  return file.ReadAt(0, head, sizeof head) && HasPngSignature(head, sizeof head);
}

namespace {

using PageDescriber = std::function<std::int32_t(std::int32_t page, PageInfo* info)>;

// Page `page` (within the file's count, which `first` describes) with what the directory adds.
std::int32_t DescribeKnownPage(const PageDescriber& describe, std::int32_t page,
                               const PageDescription& first, const KernelFile& file,
                               const std::optional<IconDirectory>& directory, PageDescription* out) {
  *out = first;
  if (page != 1) {
    const std::int32_t r = describe(page, &out->info);
    if (r != SUCCESS) return r;
  }
  out->page = page;
  const IconDirectoryEntry* entry = directory ? directory->Page(page) : nullptr;
  if (directory) out->hotspot = directory->HotspotOf(page);
  if (entry) {
    out->png = entry->png;
    out->bytes = entry->bytes;
  }
  out->compression = CompressionOf(file, out->info, entry);
  return SUCCESS;
}

// The first page's description and the file's page count; for PNG files the whole answer.
std::int32_t DescribeFirst(const Filter& filter, const std::string& path, PageDescription* first) {
  *first = PageDescription{};
  if (IsPngFile(path)) return DescribePng(path, first);
  const std::int32_t r = Describe(filter, path, 1, &first->info);
  if (r != SUCCESS) return r;
  first->iconPage = IsIconFormat(first->info.format);
  first->pages = first->iconPage ? first->info.pages : 1;
  return SUCCESS;
}

}  // namespace

std::int32_t DescribeImageFile(const Filter& filter, const std::string& path, std::int32_t page,
                               PageDescription* out) {
  // The file's own page count first: a page it does not have is refused, never clamped.
  PageDescription first;
  const std::int32_t r = DescribeFirst(filter, path, &first);
  *out = first;
  if (r != SUCCESS) return r;
  if (page < 1 || page > first.pages) return ERR_BAD_PAGE;
  if (first.png) return SUCCESS;
  const KernelFile file(path);
  const std::optional<IconDirectory> directory = first.iconPage ? IconDirectory::Read(file) : std::nullopt;
  const PageDescriber describe = [&](std::int32_t p, PageInfo* info) { return Describe(filter, path, p, info); };
  return DescribeKnownPage(describe, page, first, file, directory, out);
}

std::int32_t DescribeEveryPage(const Filter& filter, const std::string& path, std::vector<PageDescription>* out) {
  out->clear();
  PageDescription first;
  std::int32_t r = DescribeFirst(filter, path, &first);
  if (r != SUCCESS) return r;
  if (first.png) {
    out->push_back(first);
    return SUCCESS;
  }
  const KernelFile file(path);
  const std::optional<IconDirectory> directory = first.iconPage ? IconDirectory::Read(file) : std::nullopt;
  // The filter's description of each page reads the whole directory; the pages after the first
  // are described in one pass instead.
  std::optional<IconPageDescriber> pages;
  if (first.iconPage && first.pages > 1) pages.emplace(filter, path, first.info);
  const PageDescriber describe = [&](std::int32_t page, PageInfo* info) {
    return pages ? pages->Describe(page, info) : Describe(filter, path, page, info);
  };
  for (std::int32_t p = 1; p <= first.pages; ++p) {
    PageDescription d;
    if ((r = DescribeKnownPage(describe, p, first, file, directory, &d)) != SUCCESS) return r;
    out->push_back(d);
  }
  return SUCCESS;
}

}  // namespace host
