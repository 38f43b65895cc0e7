/* Diagnostics and failure injection of the stand-in kernel, for tests and fuzzers only: the
 * counts of what is outstanding, and calls made to fail on purpose. Neither the filter nor the
 * host library calls these. C-compatible. */
#ifndef BMPF_KERNEL_ZELCOREDIAG_H
#define BMPF_KERNEL_ZELCOREDIAG_H

#include <stdint.h>

#include "Zelcore.h"
#include "ZelcoreHostServices.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Operations whose calls are counted and can be made to fail. */
enum ZcOperation {
  ZC_OP_MEMALLOC = 0,
  ZC_OP_FILEOPEN,
  ZC_OP_FILEREAD,
  ZC_OP_FILEWRITE,
  ZC_OP_FILESEEK,
  ZC_OP_INITBITMAP,
  ZC_OP_ALLOCATEBITMAP,
  ZC_OP_CREATEBITMAP,
  ZC_OP_ACCESSBITMAP,
  ZC_OP_GLOBALALLOC,
  ZC_OP_GLOBALLOCK,
  ZC_OP_LOADLIBRARY,
  ZC_OP_CALLBACK, /* counted by callbacks that ask zcDiagShouldFail(ZC_OP_CALLBACK) (the tests' own) */
  ZC_OP_COUNT
};

/* What is outstanding right now. */
typedef struct ZcDiagCounts {
  int64_t memoryBlocks;   /* MemAlloc blocks not freed */
  int64_t memoryBytes;
  int64_t openFiles;      /* FileOpen handles not closed */
  int64_t bitmaps;        /* bitmap records initialised and not freed with FreeBitmap */
  int64_t bitmapStorage;  /* records holding pixel storage */
  int64_t openAccesses;   /* AccessBitmap calls not paired with ReleaseBitmap */
  int64_t globalBlocks;   /* GlobalAlloc blocks not freed */
  int64_t trackedGlobals; /* TrackGlobal registrations not ended by FreeGlobal */
  int64_t libraryRefs;    /* LoadLibraryW references not dropped */
  int64_t badFrees;       /* MemFree/FreeGlobal of a block the kernel did not hand out (cumulative) */
} ZcDiagCounts;

ZC_API void zcDiagGetCounts(ZcDiagCounts* counts);

/* Writes a line per outstanding memory block ("<bytes> bytes at line <n> of <file>") into text,
 * at most capacity bytes with the terminator; answers the number of outstanding blocks. */
ZC_API int64_t zcDiagLeakReport(char* text, uint64_t capacity);

/* Failure injection: the nth call of operation (counting from 1 after this call) fails as it
 * would for real; 0 switches it off; operation -1 with nth 0 switches every operation off.
 * Calls are counted per operation since zcDiagResetCalls. */
ZC_API void zcDiagFailNth(int32_t operation, int64_t nth);
ZC_API int64_t zcDiagCallCount(int32_t operation);
ZC_API void zcDiagResetCalls(void);
/* Counts one call of operation and answers nonzero when that call is to fail. */
ZC_API int32_t zcDiagShouldFail(int32_t operation);

/* Memory limit of MemAlloc and of bitmap storage together, in bytes (0: no limit). */
ZC_API void zcDiagSetMemoryLimit(uint64_t bytes);

#if defined(_WIN32)
/* On Windows the loader and movable memory are the system's own, and the filter calls them
 * directly. These do the same through the system while keeping the counters (libraryRefs,
 * globalBlocks) and the failure switches (ZC_OP_LOADLIBRARY, ZC_OP_GLOBALALLOC,
 * ZC_OP_GLOBALLOCK) that the stand-ins keep elsewhere, with the same answers; a test program
 * is linked so that its own and the filter objects' calls of the system functions land here
 * (ld --wrap). LoadLibraryW takes full paths only, as elsewhere. */
ZC_API void* zcLoadLibraryW(const char16_t* path);
ZC_API int32_t zcFreeLibrary(void* module);
ZC_API void* zcGlobalAlloc(uint32_t flags, uint64_t bytes);
ZC_API void* zcGlobalLock(void* block);
ZC_API int32_t zcGlobalUnlock(void* block);
ZC_API void* zcGlobalFree(void* block);
ZC_API uint64_t zcGlobalSize(void* block);
#endif

#ifdef __cplusplus
}
#endif

#endif
