// The kernel's callbacks of a load and an info query, as a real kernel supplies them.
#pragma once

#include <cstdint>

#include "Bitmap.h"
#include "Path.h"
#include "PngImage.h"
#include "interface/Callbacks.h"

namespace host {

// Describes PNG data into the zero-filled FileInfoRecord: Width, Height, BitsPerPixel (bit
// depth × channels), CompressionName "PNG", ViewPerspective 1, Order 0 for palette and grey
// images of 8 bits or fewer and 1 otherwise, resolution from pHYs (0 without it). ERR_FORMAT
// for data that is not PNG; ERR_BAD_PARAM for a null record or a record below 2280 bytes.
std::int32_t MemoryInfoCallback(const void* data, void* fileInfo, std::uint32_t recordSize,
                                std::uint64_t length, std::int32_t zero, void* reserved);

// Decodes PNG data into the uninitialised bitmap record: always 32-bit blue, green, red, alpha,
// Order 1, top-down (ViewPerspective 1), PaletteCount 0, resolution from pHYs (0 without it),
// every row readable with GetBitmapRow. Corrupt data answers ERR_FORMAT and leaves the record
// without storage; the kernel's own failures (InitBitmap, AllocateBitmap) are answered as they
// come.
std::int32_t MemoryLoadCallback(const void* data, void* bitmap, std::uint32_t recordSize,
                                std::int32_t bitsPerPixel, std::int32_t one, std::uint64_t length,
                                void* reserved, void* fileInfo);

// Sets the uninitialised bitmap record up as MemoryLoadCallback leaves it, holding png's picture:
// SUCCESS, or the kernel's answer with the record owning nothing.
std::int32_t PngIntoBitmap(const PngImage& png, void* bitmap);
// The same straight from PNG data (size bytes), decoded into the bitmap's own storage: SUCCESS,
// ERR_FORMAT for data DecodePng refuses, or the kernel's answer, the record then owning nothing.
std::int32_t DecodePngIntoBitmap(const std::uint8_t* data, std::size_t size, void* bitmap);

// A PNG file decoded into a fresh 32-bit bitmap as MemoryLoadCallback leaves it: SUCCESS, ERR_OPEN,
// ERR_FORMAT or the kernel's answer. With keepPalette, a palette PNG whose entries are all
// opaque becomes an 8-bit bitmap of its own palette and indices instead (rows top first).
std::int32_t ReadPngIntoBitmap(const Path& path, Bitmap* bitmap, bool keepPalette = false);

// Places one delivered row into the kernel's bitmap. The host keeps every bitmap top row
// first: a row of a bottom-up bitmap (ViewPerspective 4) with index i goes to storage row
// Height − 1 − i, any other to row i. The bitmap's BytesPerLine bytes are copied (a longer
// row is cut there); a row index outside the bitmap is skipped. userData is unused.
std::int32_t RowCallback(void* fileInfo, void* bitmap, const std::uint8_t* row,
                         std::uint32_t flags, std::int32_t rowIndex, std::int32_t rowCount,
                         void* userData);

// Encodes the source bitmap as PNG into a movable global block that the caller takes over:
// 8-bit RGBA (RGB when opaque), the transparency of an icon page (the alpha bytes of a 32-bit
// source when they are not all 0, else its attached AND mask). ERR_BAD_PARAM for null
// pointers, ERR_NOMEM when the block cannot be had, the conversion's code otherwise.
std::int32_t MemorySaveCallback(void** handle, void* source, std::int32_t format,
                                std::int32_t bitsPerPixel, std::int32_t zero,
                                std::uint64_t* length, void* reserved);

// The storage row of a delivered row, or -1 when it lies outside the bitmap.
std::int32_t StorageRowOf(std::int32_t viewPerspective, std::int32_t height,
                          std::int32_t rowIndex) noexcept;

}  // namespace host
