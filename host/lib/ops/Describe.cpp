#include "Describe.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "Codes.h"
#include "BitmapHeader.h"
#include "IconPages.h"
#include "KernelFile.h"
#include "PinnedFile.h"
#include "Png.h"
#include "common/Bmp/Layouts.h"

namespace host {
namespace {

namespace lay = bmp::layout;

const char* CompressionOf(const std::optional<BitmapHeader>& header, const PageInfo& info,
                          const IconDirectoryEntry* entry) {
  if (entry && entry->png) return kPngCompression;
  // The code the header stores, named for what it is in that header; the filter's own name
  // ("Run Length" for every code but 0 and 3) tells neither the kinds of RLE nor the rest apart.
  if (header) return CompressionCodeName(header->compression, header->os2);
  if (!info.compression.empty()) return CompressionName(info.bitsPerPixel == 4 ? lay::BI_RLE4 : lay::BI_RLE8);
  return CompressionName(lay::BI_RGB);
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
  out->form = FMT_PNG;
  return SUCCESS;
}

}  // namespace

const char* CompressionName(std::uint32_t code) noexcept {
  switch (code) {
    case lay::BI_RLE8: return "rle8";
    case lay::BI_RLE4: return "rle4";
    case lay::BI_BITFIELDS:
    case lay::BI_ALPHABITFIELDS: return "bitfields";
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
    if (r == DESCRIBED_ONLY) out->refused = DescribedOnlyRefusal(file, page);
    if (r != SUCCESS) return r;
  }
  out->page = page;
  const IconDirectoryEntry* entry = directory ? directory->Page(page) : nullptr;
  if (directory) out->hotspot = directory->HotspotOf(page);
  if (entry) {
    out->png = entry->png;
    out->bytes = entry->bytes;
  }
  const std::optional<BitmapHeader> header = ReadBitmapHeader(file, entry);
  out->compression = CompressionOf(header, out->info, entry);
  out->form = out->info.format;
  out->headerSize = header ? header->size : 0;
  if (entry) out->form = entry->png ? FMT_ICO_PNG : entry->cursor ? FMT_CUR : FMT_ICO;
  else if (out->info.format == FMT_OS2 && header && header->size > lay::kInfoHeaderSize && !header->os2)
    out->form = FMT_BMP;
  return SUCCESS;
}

// The first page's description and the file's page count; for PNG files the whole answer.
std::int32_t DescribeFirst(const Filter& filter, const std::string& path, PageDescription* first) {
  *first = PageDescription{};
  if (IsPngFile(path)) return DescribePng(path, first);
  const std::int32_t r = Describe(filter, path, 1, &first->info);
  if (r == DESCRIBED_ONLY) first->refused = DescribedOnlyRefusal(KernelFile(path), 1);
  if (r != SUCCESS) return r;
  first->iconPage = IsIconFormat(first->info.format);
  first->pages = first->iconPage ? first->info.pages : 1;
  return SUCCESS;
}

}  // namespace

namespace {

// DescribeImageFile's answer for page of path, from the file's first page as DescribeFirst
// answered (r), its directory and a describer of its other pages.
std::int32_t DescribeAfterFirst(std::int32_t r, const PageDescription& first, const PageDescriber& describe,
                                const std::string& path, std::int32_t page,
                                const std::optional<IconDirectory>* directory, PageDescription* out) {
  *out = first;
  if (r != SUCCESS) return r;
  if (page < 1 || page > first.pages) return ERR_BAD_PAGE;
  if (first.png) return SUCCESS;
  const KernelFile file(path);
  if (directory) return DescribeKnownPage(describe, page, first, file, *directory, out);
  const std::optional<IconDirectory> read = first.iconPage ? IconDirectory::Read(file) : std::nullopt;
  return DescribeKnownPage(describe, page, first, file, read, out);
}

}  // namespace

std::int32_t DescribeImageFile(const Filter& filter, const std::string& path, std::int32_t page,
                               PageDescription* out) {
  // The file's own page count first: a page it does not have is refused, never clamped.
  PageDescription first;
  const std::int32_t r = DescribeFirst(filter, path, &first);
  const PageDescriber describe = [&](std::int32_t p, PageInfo* info) { return Describe(filter, path, p, info); };
  return DescribeAfterFirst(r, first, describe, path, page, nullptr, out);
}

struct PageDescriptionCache::Held {
  const Filter* filter = nullptr;
  std::string path;
  files::FileIdentity identity;
  PageDescription first;
  std::optional<IconDirectory> directory;
  std::optional<IconPageDescriber> pages;
};

PageDescriptionCache::PageDescriptionCache() = default;
PageDescriptionCache::~PageDescriptionCache() = default;

IconPageDescriber* PageDescriptionCache::Hold(const Filter& filter, const std::string& path, std::int32_t* firstCode,
                                              PageDescription* first, bool build) {
  if (!held_ && !build) return nullptr;
  const PinnedFile pinned{Path(path)};
  const files::FileIdentity& id = pinned.Identity();
  if (held_ && pinned.Held() && held_->filter == &filter && held_->path == path && held_->identity.Unchanged(id)) {
    *firstCode = SUCCESS;
    *first = held_->first;
    return &*held_->pages;
  }
  held_.reset();
  if (!build) return nullptr;
  *firstCode = DescribeFirst(filter, path, first);
  // Only a file of several pages is worth holding: another is described afresh each time.
  if (!pinned.Held() || *firstCode != SUCCESS || !first->iconPage || first->pages < 2) return nullptr;
  auto held = std::make_unique<Held>();
  held->filter = &filter;
  held->path = path;
  held->identity = id;
  held->first = *first;
  held->directory = IconDirectory::Read(KernelFile(path));
  held->pages.emplace(filter, path, first->info);
  held_ = std::move(held);
  return &*held_->pages;
}

std::int32_t PageDescriptionCache::Describe(const Filter& filter, const std::string& path, std::int32_t page,
                                            PageDescription* out) {
  std::int32_t r = SUCCESS;
  PageDescription first;
  IconPageDescriber* pages = Hold(filter, path, &r, &first, true);
  const PageDescriber describe = [&](std::int32_t p, PageInfo* info) {
    return pages ? pages->Describe(p, info) : host::Describe(filter, path, p, info);
  };
  return DescribeAfterFirst(r, first, describe, path, page, pages ? &held_->directory : nullptr, out);
}

IconPageDescriber* PageDescriptionCache::PagesOf(const Filter& filter, const std::string& path, bool read) {
  std::int32_t r = SUCCESS;
  PageDescription first;
  return Hold(filter, path, &r, &first, read);
}

Refusal CheckPageOf(const Filter& filter, const std::string& path, std::int32_t page) {
  PageDescription first;
  if (DescribeFirst(filter, path, &first) != SUCCESS) return {};
  return CheckPageNumber(page, first.pages);
}

std::int32_t LargestPage(const Filter& filter, const std::string& path) {
  // Only a directory of several pages has a choice to make: other files are not described twice.
  const std::optional<IconDirectory> directory = IconDirectory::Read(path);
  if (!directory || directory->Count() <= 1) return 1;
  std::vector<PageDescription> pages;
  if (DescribeEveryPage(filter, path, &pages) != SUCCESS || pages.empty()) return 1;
  const PageDescription* best = &pages.front();
  const auto pixels = [](const PageDescription& d) {
    return std::int64_t{std::max(d.info.width, 0)} * std::max(d.info.height, 0);
  };
  for (const PageDescription& d : pages)
    if (pixels(d) > pixels(*best) || (pixels(d) == pixels(*best) && d.info.bitsPerPixel > best->info.bitsPerPixel))
      best = &d;
  return best->page;
}

std::int32_t DescribeEveryPage(const Filter& filter, const std::string& path, std::vector<PageDescription>* out) {
  out->clear();
  PageDescription first;
  std::int32_t r = DescribeFirst(filter, path, &first);
  if (r == DESCRIBED_ONLY) out->push_back(first);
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
  // What the host reads beside each description comes from the bytes the describer holds.
  const std::unique_ptr<KernelFile> held = pages ? pages->OpenHeld() : nullptr;
  const KernelFile& read = held ? *held : file;
  out->reserve(static_cast<std::size_t>(first.pages));
  for (std::int32_t p = 1; p <= first.pages; ++p) {
    PageDescription d;
    r = DescribeKnownPage(describe, p, first, read, directory, &d);
    if (r == DESCRIBED_ONLY) out->push_back(d);
    if (r != SUCCESS) return r;
    out->push_back(d);
  }
  return SUCCESS;
}

}  // namespace host
