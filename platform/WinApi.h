/* The Windows calls the filter makes: the library loader and movable global memory. On Windows
 * these are the system's own; elsewhere the kernel library supplies equivalents under the same
 * names, so that the kernel side and the filter side share one implementation (and one set of
 * counters and failure switches for tests). C-compatible. */
#ifndef BMPF_PLATFORM_WINAPI_H
#define BMPF_PLATFORM_WINAPI_H

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <stdint.h>

#include "Zelcore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void* HMODULE;
typedef void* HGLOBAL;

enum { GMEM_FIXED = 0x0, GMEM_MOVEABLE = 0x2, GMEM_ZEROINIT = 0x40 };

/* Loads a library by full path (UTF-16); reference-counted per path. Null on failure. */
ZC_API HMODULE LoadLibraryW(const char16_t* path);
/* Drops one reference; nonzero on success. */
ZC_API int32_t FreeLibrary(HMODULE module);
ZC_API void* GetProcAddress(HMODULE module, const char* name);

ZC_API HGLOBAL GlobalAlloc(uint32_t flags, uint64_t bytes);
/* Pointer to the block's bytes and one more lock, or null. */
ZC_API void* GlobalLock(HGLOBAL block);
/* Nonzero while the block stays locked after this call. */
ZC_API int32_t GlobalUnlock(HGLOBAL block);
/* Null on success, the handle on failure. */
ZC_API HGLOBAL GlobalFree(HGLOBAL block);
ZC_API uint64_t GlobalSize(HGLOBAL block);

#ifdef __cplusplus
}
#endif
#endif

#endif
