// The kernel's records, described once: every field the filter touches, with its type and its
// byte offset. Records are byte-packed and little-endian; fields are read and written through
// Get/Set (memcpy, so unaligned offsets are fine), never through a struct laid over the bytes.
// The filter touches no byte that is not named here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Callbacks.h"

namespace rec {

// Maps fixed byte offsets in caller-owned records to typed values. Each alias in the namespaces
// below is a Field type that holds no data, only a type and an offset, and it is passed as the
// template argument of Get, Set, Address or End. Get and Set copy the value out of or into the raw
// bytes, while End feeds the compile-time checks that keep fields inside their record's size. The
// text field has its own pair of functions because it is an array rather than one value.
template <class T, std::size_t Off>
struct Field {
  using Type = T;
  static constexpr std::size_t kOffset = Off;
  // memcpy is a valid way to move a value only for trivially copyable types, so a field of a class
  // such as std::string stops the build here.
  static_assert(std::is_trivially_copyable_v<T>);
};

// F cannot be deduced and must be named: Get<bitmap::Width>(r) copies bytes 20 to 23. The record
// is not checked, so it must be non-null and at least End<F>() bytes long.
template <class F>
inline typename F::Type Get(const void* record) noexcept {
  typename F::Type v;
  std::memcpy(&v, static_cast<const std::byte*>(record) + F::kOffset, sizeof v);
  return v;
}

// The value converts to the field's own type before the copy, so a plain 0 or nullptr works and
// exactly that type's size is written, leaving neighbouring fields intact.
template <class F>
inline void Set(void* record, typename F::Type v) noexcept {
  std::memcpy(static_cast<std::byte*>(record) + F::kOffset, &v, sizeof v);
}

// Address of a field, for callbacks that receive a pointer into a record (SaveRequest.Flags).
template <class F>
inline typename F::Type* Address(void* record) noexcept {
  // Points into the record itself, so writes through it change the record and it lives no longer
  // than the record does. Access is direct rather than by memcpy, so the field's address must suit
  // its type's alignment.
  return reinterpret_cast<typename F::Type*>(static_cast<std::byte*>(record) + F::kOffset);
}

// Offset of the first byte after the field: End<bitmap::Width>() is 20 + 4 = 24, where Height
// begins.
template <class F>
constexpr std::size_t End() noexcept {
  return F::kOffset + sizeof(typename F::Type);
}

namespace load_request {
inline constexpr std::size_t kSize = 2168;
using FileName = Field<const char16_t*, 0>;
using Bitmap = Field<void*, 8>;
using RowCallback = Field<RowCallbackFn, 20>;
using UserData = Field<void*, 28>;
using ReadBufferSize = Field<std::int32_t, 36>;
using WindowEnabled = Field<std::int32_t, 44>;
using WindowStart = Field<std::int32_t, 48>;
using WindowStartTop = Field<std::int32_t, 52>;
using WindowRows = Field<std::int32_t, 60>;
using FileInfo = Field<void*, 72>;
using RawOffsetValid = Field<std::int32_t, 996>;
using RawOffset = Field<std::int64_t, 1028>;
using RawFlags = Field<std::uint32_t, 1036>;
inline constexpr std::size_t kRawPaletteOffset = 1040;  // 256 RGBQUAD entries
inline constexpr std::size_t kRawPaletteBytes = 1024;
using RedMask = Field<std::uint32_t, 2064>;
using GreenMask = Field<std::uint32_t, 2068>;
using BlueMask = Field<std::uint32_t, 2072>;
// Written only under the addition bits of FileOptions.Flags (Codes.h): the alpha mask of an
// accepted bit-field layout (OPT_ADD_BITFIELDS), and the file row, counting from 0 in file order,
// inside which the pixel data ended, or DATA_COMPLETE (OPT_ADD_DATA_END).
using AlphaMask = Field<std::uint32_t, 2076>;
using DataEndRow = Field<std::int32_t, 2080>;
// Written only under OPT_ADD_DATA_FAULTS: the DATA_FAULT_ bits of the data the load read, the
// file rows (from 0, in file order) of the first RLE code that left the picture and of the first
// index past the palette (-1: none), and the colours the file's palette stores (2^bits for a
// whole palette, 0 above 8 bits).
using DataFaults = Field<std::uint32_t, 2084>;
using DataFaultRow = Field<std::int32_t, 2088>;
using IndexFaultRow = Field<std::int32_t, 2092>;
using StoredColours = Field<std::uint32_t, 2096>;
using Options = Field<void*, 2104>;
using MemoryLoadCallback = Field<MemoryLoadCallbackFn, 2160>;
static_assert(End<MemoryLoadCallback>() <= kSize);
static_assert(End<StoredColours>() <= Options::kOffset);
static_assert(kRawPaletteOffset + kRawPaletteBytes <= RedMask::kOffset);

// Separate bits, so one flags word can carry both as 0x3000.
inline constexpr std::uint32_t kRawHasPalette = 0x1000;
inline constexpr std::uint32_t kRawHasMasks = 0x2000;
}  // namespace load_request

namespace info_request {
inline constexpr std::size_t kSize = 1000;
using File = Field<std::int64_t, 12>;
using FileInfo = Field<void*, 20>;
using Options = Field<void*, 56>;
using MemoryInfoCallback = Field<MemoryInfoCallbackFn, 992>;
static_assert(End<MemoryInfoCallback>() <= kSize);
}  // namespace info_request

namespace save_request {
inline constexpr std::size_t kSize = 1008;
using FileName = Field<const char16_t*, 0>;
using Bitmap = Field<void*, 8>;
using BitsPerPixel = Field<std::int32_t, 16>;
using Format = Field<std::int32_t, 20>;
using Flags = Field<std::uint32_t, 24>;
using CallerData = Field<void*, 28>;
using CallerData2 = Field<void*, 36>;
using Options = Field<void*, 690>;
using PrepareCallback = Field<PrepareCallbackFn, 960>;
using FinishCallback = Field<FinishCallbackFn, 968>;
using FetchRowCallback = Field<FetchRowCallbackFn, 976>;
using MemorySaveCallback = Field<MemorySaveCallbackFn, 1000>;
static_assert(End<MemorySaveCallback>() <= kSize);
}  // namespace save_request

namespace delete_request {
// An 8-byte pointer plus a 4-byte page; an ordinary struct would usually be padded to 16.
inline constexpr std::size_t kSize = 12;
using FileName = Field<const char16_t*, 0>;
using Page = Field<std::int32_t, 8>;
static_assert(End<Page>() <= kSize);
}  // namespace delete_request

namespace bitmap {
// InitBitmap refuses a smaller size and zeroes this many bytes. The kernel keeps its own link in
// bytes 0 to 11, so fields must stay clear of those.
inline constexpr std::size_t kSize = 272;
using Width = Field<std::int32_t, 20>;
using Height = Field<std::int32_t, 24>;
using BitsPerPixel = Field<std::int32_t, 28>;
using BytesPerLine = Field<std::int32_t, 32>;
using Flags = Field<std::uint32_t, 48>;
using PaletteCount = Field<std::int32_t, 52>;
using Palette = Field<const std::uint8_t*, 56>;  // RGBQUAD entries
using ViewPerspective = Field<std::int32_t, 64>;
using Order = Field<std::int32_t, 68>;
using XResolution = Field<std::int32_t, 100>;
using YResolution = Field<std::int32_t, 104>;
static_assert(End<YResolution>() <= kSize);
}  // namespace bitmap

namespace file_info {
inline constexpr std::size_t kSize = 2280;
using StructSize = Field<std::uint32_t, 0>;
using Format = Field<std::int32_t, 4>;
using Width = Field<std::int32_t, 1032>;
using Height = Field<std::int32_t, 1036>;
using BitsPerPixel = Field<std::int32_t, 1040>;
using ImageSize = Field<std::uint64_t, 1052>;
inline constexpr std::size_t kCompressionNameOffset = 1060;  // 20 UTF-16 characters
inline constexpr std::size_t kCompressionNameChars = 20;
using ViewPerspective = Field<std::int32_t, 1100>;
using Order = Field<std::int32_t, 1104>;
using PageNumber = Field<std::int32_t, 1108>;
using TotalPages = Field<std::int32_t, 1112>;
using XResolution = Field<std::int32_t, 1116>;
using YResolution = Field<std::int32_t, 1120>;
using Flags = Field<std::uint32_t, 1124>;
// Written only under OPT_ADD_BITFIELDS, for bitmap files and bitmap-form icon pages: FILEINFO_
// bits, the file's own bit count (BitsPerPixel is that of the rows delivered), the information
// header's size, and the masks the load reads (0 where there are none).
using Additions = Field<std::uint32_t, 1128>;
using StoredBitsPerPixel = Field<std::int32_t, 1132>;
using HeaderSize = Field<std::uint32_t, 1136>;
using RedMask = Field<std::uint32_t, 1140>;
using GreenMask = Field<std::uint32_t, 1144>;
using BlueMask = Field<std::uint32_t, 1148>;
using AlphaMask = Field<std::uint32_t, 1152>;
static_assert(End<AlphaMask>() <= kSize);
static_assert(kCompressionNameOffset + 2 * kCompressionNameChars <= ViewPerspective::kOffset);
}  // namespace file_info

namespace file_options {
inline constexpr std::size_t kSize = 24;
using Flags = Field<std::uint32_t, 12>;
using Page = Field<std::int32_t, 20>;
static_assert(End<Page>() <= kSize);
}  // namespace file_options

// CompressionName: reads and writes of the 20-character UTF-16 field, one character at a time.
inline char16_t GetCompressionChar(const void* fileInfo, std::size_t i) noexcept {
  // The index is not checked and must be below kCompressionNameChars: 19 reads bytes 1098 and
  // 1099, while 20 would read from ViewPerspective.
  char16_t c;
  std::memcpy(&c, static_cast<const std::byte*>(fileInfo) + file_info::kCompressionNameOffset + 2 * i,
              sizeof c);
  return c;
}
inline void SetCompressionChar(void* fileInfo, std::size_t i, char16_t c) noexcept {
  // Stores this one character and adds no terminator; the same index limit holds, since 20 would
  // overwrite ViewPerspective.
  std::memcpy(static_cast<std::byte*>(fileInfo) + file_info::kCompressionNameOffset + 2 * i, &c,
              sizeof c);
}

}  // namespace rec
