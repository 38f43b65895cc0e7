/* What the stand-in kernel offers a host beyond the services the filter calls: the system's
 * reason for a refused file call, the AND mask the display library attaches to a bitmap, direct
 * access to a bitmap's storage and palette, and the display library's registration. C-compatible. */
#ifndef BMPF_KERNEL_ZELCOREHOSTSERVICES_H
#define BMPF_KERNEL_ZELCOREHOSTSERVICES_H

#include <stdint.h>

#include "Zelcore.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The system's error number (errno) of the last file call on this thread that the system
 * refused, taken away: the next call answers 0 until another refusal. A host puts it next to the
 * filter's code ("no space left on device"). */
ZC_API int32_t zcTakeFileError(void);

/* A read-only file handle over size bytes at data, for FileRead, FileSeek and FileClose (FileWrite
 * refuses it): what a host hands the filter's info query in place of a file, with no system call
 * for any read. The bytes stay the caller's: unchanged and alive until FileClose. -1 when data is
 * null and size is not 0. */
ZC_API int64_t zcOpenMemoryFile(const void* data, uint64_t size);

/* The first character of every name zcNameMemoryFile takes (U+0001). FileOpen never hands a
 * name beginning with it to the file system: it opens the bytes of that name, or fails. No path
 * a host takes from its user may begin with it as given: a host makes such a relative name
 * "./" followed by it before it asks the kernel. */
#define ZC_MEMORY_NAME_MARK 0x0001

/* A name for size bytes at data: FileOpen of exactly that name for reading opens them as
 * zcOpenMemoryFile does (an open for writing fails), so that a request naming a file can be
 * served from memory. The name must begin with ZC_MEMORY_NAME_MARK; a host puts something of
 * its own process after it (a random part), since the names are global to the process.
 * The bytes must stay unchanged and alive until the kernel calls release(user), once, when the
 * name has been forgotten (zcForgetMemoryFile) and every handle opened through it has let go:
 * on the thread that let go last, which may be the forgetting one or any that closed or read
 * such a handle. A null release calls nothing (the caller then keeps the bytes until it knows
 * no handle is open). 1, or 0 when the name lacks the mark or is taken, or the kernel cannot
 * record it; release is not called after 0. */
ZC_API int32_t zcNameMemoryFile(const char16_t* name, const void* data, uint64_t size, void (*release)(void* user),
                                void* user);
/* Forgets the name: FileOpen of it fails from now on. Handles opened through it read on. */
ZC_API void zcForgetMemoryFile(const char16_t* name);

/* Write-behind for the files this thread opens for writing while it is on (nonzero): as such a
 * file is written, the system is asked every few megabytes to start writing its changed pages
 * to the disk, without waiting, so that a flush after the last write has less left to wait for.
 * It changes no byte and no answer. Linux only; elsewhere it is accepted and does nothing.
 * Answers the thread's setting before the call (1 or 0). */
ZC_API int32_t zcSetWriteBehind(int32_t on);

/* Display library registration: the display library calls these when it is loaded and
 * unloaded; BindDisplay answers -30 while nothing is registered. */
ZC_API void zcRegisterDisplay(void* applyMask, void* maskFromBitmap);
ZC_API void zcUnregisterDisplay(void);

/* The 1-bit AND mask attached to a bitmap (by the display library's ApplyMask): a set bit marks
 * a transparent pixel, rows in the bitmap's storage order. zcAttachMask copies the mask
 * bitmap's rows; zcGetMaskRow answers 1 and fills count bytes, or 0 when no mask is attached. */
ZC_API int32_t zcAttachMask(void* bitmap, void* mask);
ZC_API int32_t zcHasMask(void* bitmap);
ZC_API int32_t zcGetMaskRow(void* bitmap, int32_t row, void* buffer, int32_t count);
ZC_API void zcDetachMask(void* bitmap);

/* Direct access to a bitmap's pixel storage (null without storage) and its palette (256
 * RGBQUAD entries), for hosts that convert whole images. */
ZC_API uint8_t* zcBitmapPixels(void* bitmap);
ZC_API uint8_t* zcBitmapPalette(void* bitmap);

#ifdef __cplusplus
}
#endif

#endif
