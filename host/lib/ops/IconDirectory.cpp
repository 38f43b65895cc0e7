#include "IconDirectory.h"

#include <cstdio>

#include "Codes.h"
#include "Png.h"

namespace host {
namespace {

std::uint16_t U16(const std::uint8_t* b) { return static_cast<std::uint16_t>(b[0] | (b[1] << 8)); }

std::uint32_t U32(const std::uint8_t* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// The information header's compression field (BI_RGB 0, BI_RLE8 1, BI_RLE4 2, BI_BITFIELDS 3,
// BI_ALPHABITFIELDS 6) of the Windows information header at `at`; nullopt for any other header
// (a core header, an OS/2 2.x header, where 3 means Huffman coding) or when it cannot be read.
std::optional<std::uint32_t> HeaderCompression(const Path& file, std::uint64_t at) {
  std::uint8_t header[20];
  if (!file.ReadAt(at, header, sizeof header)) return std::nullopt;
  const std::uint32_t size = U32(header);
  if (size != 40 && size != 52 && size != 56 && size != 108 && size != 124) return std::nullopt;
  return U32(header + 16);
}

// Where the information header of the described page starts: after the 14-byte file header of
// a bitmap, after the array header and the first file header of a bitmap array, at the entry's
// offset for an icon or cursor page.
std::optional<std::uint64_t> HeaderOffset(const Path& file, const PageInfo& info) {
  std::uint8_t magic[2];
  if (!file.ReadHead(magic, sizeof magic)) return std::nullopt;
  if (magic[0] == 'B' && magic[1] == 'M') return 14;
  if (magic[0] == 'B' && magic[1] == 'A') return 28;
  DirectoryEntry entry;
  if (IsIconFormat(info.format) && ReadDirectoryEntry(file, info.page, &entry)) return entry.offset;
  return std::nullopt;
}

}  // namespace

bool ReadDirectoryEntry(const Path& file, std::int32_t page, DirectoryEntry* entry) {
  if (page < 1 || page > 65535) return false;
  std::uint8_t bytes[16];
  if (!file.ReadAt(6 + 16 * static_cast<std::uint64_t>(page - 1), bytes, sizeof bytes)) return false;
  entry->planes = U16(bytes + 4);
  entry->bitCount = U16(bytes + 6);
  entry->bytes = U32(bytes + 8);
  entry->offset = U32(bytes + 12);
  return true;
}

bool IsCursorFile(const Path& file) {
  std::uint8_t head[4];
  return file.ReadHead(head, sizeof head) && head[0] == 0 && head[1] == 0 && head[2] == 2 && head[3] == 0;
}

std::optional<Hotspot> CursorHotspot(const Path& file, std::int32_t page) {
  DirectoryEntry entry;
  if (!IsCursorFile(file) || !ReadDirectoryEntry(file, page, &entry)) return std::nullopt;
  return Hotspot{entry.planes, entry.bitCount};
}

const char* CompressionKind(const Path& file, const PageInfo& info) {
  // FMT_ICO_PNG names the file, not the page: a page is PNG data when its data starts so.
  DirectoryEntry entry;
  std::uint8_t head[8];
  if (IsIconFormat(info.format) && ReadDirectoryEntry(file, info.page, &entry) &&
      file.ReadAt(entry.offset, head, sizeof head) && HasPngSignature(head, sizeof head))
    return "png";
  // The filter names every run-length form "Run Length"; the depth tells them apart.
  if (!info.compression.empty()) return info.bitsPerPixel == 4 ? "rle4" : "rle8";
  if (info.bitsPerPixel != 16 && info.bitsPerPixel != 32) return "none";
  const std::optional<std::uint64_t> at = HeaderOffset(file, info);
  const std::optional<std::uint32_t> compression = at ? HeaderCompression(file, *at) : std::nullopt;
  return compression && (*compression == 3 || *compression == 6) ? "bitfields" : "none";
}

std::int32_t DirectoryPageCount(const Path& file) {
  std::uint8_t head[6];
  return file.ReadHead(head, sizeof head) ? U16(head + 4) : 0;
}

std::int32_t WriteCursorHotspot(const Path& path, std::int32_t page, std::int32_t x, std::int32_t y) {
  if (x < 0 || x > 65535 || y < 0 || y > 65535) return ERR_BAD_PARAM;
  if (!IsCursorFile(path)) return ERR_FORMAT;
  if (page < 1 || page > DirectoryPageCount(path)) return ERR_BAD_PAGE;
  std::FILE* file = path.Open("r+b");
  if (!file) return ERR_OPEN;
  // Bytes 4-5 and 6-7 of the page's 16-byte entry, after the 6-byte directory header.
  const long at = static_cast<long>(6 + 16 * static_cast<std::size_t>(page - 1) + 4);
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                                 static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8)};
  bool ok = std::fseek(file, at, SEEK_SET) == 0 && std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
  ok = std::fclose(file) == 0 && ok;
  return ok ? SUCCESS : ERR_WRITE;
}

bool ReadCursorHotspot(const Path& path, std::int32_t page, std::int32_t* x, std::int32_t* y) {
  const std::optional<Hotspot> hotspot = CursorHotspot(path, page);
  if (!hotspot) return false;
  *x = hotspot->x;
  *y = hotspot->y;
  return true;
}

}  // namespace host
