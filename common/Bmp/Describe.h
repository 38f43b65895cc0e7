// The info query's two describers, bitmap files and icon or cursor pages, and what they share:
// the head of the file read once at the start, and the writer of the kernel's FileInfoRecord
// with the tail that every page in bitmap form ends with.
#pragma once

#include <cstdint>

#include "Callbacks.h"
#include "ImageHeader.h"
#include "Layouts.h"

namespace bmp {

// The first bytes of the file, zero past what the file holds. 68 bytes hold a bitmap array's two
// file headers and a 40-byte information header, or a "BM" file's header, a 40-byte information
// header and its three colour masks. With the bit-field addition the head reaches the masks
// behind any header (a bitmap array's 124-byte header and four masks). An icon's directory
// entries and page headers are read into the same bytes.
struct FileHead {
  static constexpr std::uint32_t kBytes = 68;
  static constexpr std::uint32_t kWideBytes = 28 + 124 + 16;
  std::uint8_t bytes[kWideBytes] = {};
  std::uint32_t size = kBytes;  // the bytes that count: kBytes, or kWideBytes with the addition
  lay::ByteSpan Span() const noexcept { return lay::ByteSpan(bytes, size); }
};

// What the tail needs to know beyond the record's fields.
struct Described {
  std::uint16_t magic = 0;                   // first u16 of the file
  std::uint32_t headerSize = 0;              // S of a bitmap file; an icon page's own size
  std::uint32_t compression = lay::BI_RGB;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bits = 0;
  lay::Masks masks{};                        // the u32 values at file offsets 54, 58 and 62
  // The bit-field addition: the masks behind the header, and what they make of the rows.
  bool bitfields = false;
  lay::Masks headerMasks{};
  std::uint32_t alphaMask = 0;
  BitfieldChoice choice{};
};

// Writes the description into the kernel's FileInfoRecord.
class InfoWriter {
 public:
  InfoWriter(void* info, std::uint32_t additions) noexcept : info_(info), additions_(additions) {}

  bool Adds(std::uint32_t bit) const noexcept { return (additions_ & bit) != 0; }
  void* Record() const noexcept { return info_; }

  void SetFormat(std::int32_t format) noexcept;
  void SetSize(const Described& d) noexcept;
  // The resolutions the header gives; the others keep what the record holds.
  void SetResolutions(const ImageDescription& image) noexcept;
  // At most 19 characters and a terminator, whether or not the source is terminated.
  void CopyCompressionName(const void* from) noexcept;
  // The tail of bitmap files and bitmap-form icon pages: depth, direction, order, image size,
  // compression name, default resolutions, and with the bit-field addition its fields.
  std::int32_t Finish(Described& d) noexcept;

 private:
  void WriteAdditions(const Described& d) noexcept;

  void* info_;
  std::uint32_t additions_;
};

// With the bit-field addition: the masks that stand 40 bytes into the information header at
// `headerOffset` of `bytes` (behind a 40-byte header, inside a larger one), and what they make
// of the rows. Nothing for pages without bit fields.
void ReadHeaderMasks(lay::ByteSpan bytes, std::size_t headerOffset, const ImageDescription& image,
                     Described& d) noexcept;

// A bitmap file or array, all from the head.
std::int32_t DescribeBitmapFile(const FileHead& head, InfoWriter& out) noexcept;

// An icon or cursor file of `count` pages: the page the options ask for, clamped in place.
std::int32_t DescribeIconFile(std::int64_t file, FileHead& head, bool cursor, std::uint16_t count,
                              void* options, MemoryInfoCallbackFn describePng, InfoWriter& out) noexcept;

}  // namespace bmp
