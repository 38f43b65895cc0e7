/* The kernel services the filter calls, as the kernel library exports them (C linkage, these
 * exact names and argument orders). A file handle is a signed 64-bit integer, -1 for none. File
 * names are zero-terminated UTF-16. C-compatible. */
#ifndef BMPF_INTERFACE_ZELCORE_H
#define BMPF_INTERFACE_ZELCORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ZELCORE_BUILDING)
#define ZC_API __declspec(dllexport)
#else
#define ZC_API __declspec(dllimport)
#endif
#else
#define ZC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* FileOpen flags and permissions. */
enum {
  ZC_OPEN_READ = 0,
  ZC_OPEN_READ_WRITE = 2,
  ZC_OPEN_CREATE = 0x100,
  ZC_PERM_READ = 0x100,
  ZC_PERM_WRITE = 0x80
};

/* Files. FileRead answers the bytes read (0 or less at end of file or on error); FileWrite the
 * bytes written, and a write of 0 bytes cuts the file at the current position; FileSeek the new
 * position from the start, or -1 (origin 0 start, 1 current, 2 end). */
ZC_API int64_t FileOpen(const char16_t* name, int32_t flags, int32_t permission);
ZC_API int32_t FileClose(int64_t file);
ZC_API int32_t FileRead(int64_t file, void* buffer, uint32_t count);
ZC_API int32_t FileWrite(int64_t file, const void* buffer, uint32_t count);
ZC_API int64_t FileSeek(int64_t file, int64_t offset, int32_t origin);

/* Tracked memory: count × size bytes (null on overflow or failure), recorded with line and
 * source name. */
ZC_API void* MemAlloc(uint64_t count, uint64_t size, int32_t line, const char* file);
ZC_API void MemFree(void* block, int32_t line, const char* file);
ZC_API void MemSet(void* block, int32_t value, uint64_t count);
ZC_API void MemCopy(void* destination, const void* source, uint64_t count);
ZC_API int32_t MemCompare(const void* a, const void* b, uint64_t count);

/* Bitmaps. Records are 272 bytes, laid out as Records.h describes; the kernel keeps its own
 * state in bytes the filter does not use. */
ZC_API int32_t InitBitmap(void* bitmap, uint32_t size, int32_t width, int32_t height, int32_t bits);
ZC_API int32_t AllocateBitmap(void* bitmap, int32_t flags);
ZC_API int32_t CreateBitmap(void* bitmap, uint32_t size, int32_t flags, int32_t width,
                            int32_t height, int32_t bits, int32_t order, const void* palette,
                            int32_t viewPerspective, int32_t reserved1, int32_t reserved2);
ZC_API int32_t FillBitmap(void* bitmap, uint32_t colour);
ZC_API int32_t AccessBitmap(void* bitmap, int32_t mode);
ZC_API int32_t ReleaseBitmap(void* bitmap, int32_t mode, int32_t code);
ZC_API int32_t PutBitmapRow(void* bitmap, const void* buffer, int32_t row, int32_t count);
ZC_API int32_t GetBitmapRow(void* bitmap, void* buffer, int32_t row, int32_t count);
ZC_API void FreeBitmap(void* bitmap);
ZC_API int32_t SetBitmapPalette(void* bitmap, const void* palette, int32_t count);
ZC_API int32_t DefaultPalette(void* palette, int32_t bits);

/* Movable global memory handed between the kernel's callbacks and the filter. */
ZC_API void TrackGlobal(int32_t kind, void* handle, int32_t line, const char* file);
ZC_API void FreeGlobal(void* handle, int32_t line, const char* file);

/* Fills the display table (at least 18 slots) from the display library when it is loaded in the
 * process: 1, or ERR_DISPLAY_NOT_LOADED (-30). Slots are stored atomically. */
ZC_API int32_t BindDisplay(void** table);

#ifdef __cplusplus
}
#endif

#endif
