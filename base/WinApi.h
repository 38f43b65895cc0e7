/* The Windows calls the filter makes: the library loader and movable global memory. On Windows
 * these are the system's own; elsewhere the kernel library supplies equivalents under the same
 * names, so that the kernel side and the filter side share one implementation (and one set of
 * counters and failure switches for tests). C-compatible. */
#ifndef BMPF_BASE_WINAPI_H
#define BMPF_BASE_WINAPI_H

#if defined(_WIN32)
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The system's own functions, declared here instead of through <windows.h>, whose names
 * (CreateBitmap among them) collide with the kernel's. The declarations match the system's ABI
 * on 64-bit Windows: wide strings are UTF-16, spelt char16_t as in the portable code (WCHAR is
 * the same 2-byte unit), BOOL is a 32-bit int, SIZE_T 64 bits. Not declared dllimport, so that
 * a test program can route its calls through the kernel's counting (ld --wrap). */
typedef void* HMODULE;
typedef void* HGLOBAL;

enum { GMEM_FIXED = 0x0, GMEM_MOVEABLE = 0x2, GMEM_ZEROINIT = 0x40 };

HMODULE __stdcall LoadLibraryW(const char16_t* path);
int32_t __stdcall FreeLibrary(HMODULE module);
void* __stdcall GetProcAddress(HMODULE module, const char* name);

HGLOBAL __stdcall GlobalAlloc(uint32_t flags, uint64_t bytes);
void* __stdcall GlobalLock(HGLOBAL block);
int32_t __stdcall GlobalUnlock(HGLOBAL block);
HGLOBAL __stdcall GlobalFree(HGLOBAL block);
uint64_t __stdcall GlobalSize(HGLOBAL block);

/* Which module holds an address, and its file: how the filter finds its own folder. */
enum {
  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2,
  GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4
};
int32_t __stdcall GetModuleHandleExW(uint32_t flags, const char16_t* nameOrAddress, HMODULE* module);
uint32_t __stdcall GetModuleFileNameW(HMODULE module, char16_t* path, uint32_t size);

#ifdef __cplusplus
}
#endif
#else
#include <stdint.h>

#include "interface/Zelcore.h"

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
