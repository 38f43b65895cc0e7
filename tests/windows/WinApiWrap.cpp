// The test program's calls of the system's loader and movable memory, its own and those of the
// filter objects it links, are routed here at link time (ld --wrap=LoadLibraryW and so on, set
// in the top CMakeLists.txt) and on to the kernel's counting versions, which call the system.
// So on Windows, as elsewhere, the kernel's counters see every library reference and global
// block a test leaves behind, and its failure switches reach the filter's loader and GlobalLock.
// The DLLs themselves (bmpfilter.dll above all) call the system directly.
#if defined(_WIN32)
#include <cstdint>

#include "base/WinApi.h"
#include "ZelcoreDiag.h"

extern "C" {

HMODULE __stdcall __wrap_LoadLibraryW(const char16_t* path) { return zcLoadLibraryW(path); }
int32_t __stdcall __wrap_FreeLibrary(HMODULE module) { return zcFreeLibrary(module); }
HGLOBAL __stdcall __wrap_GlobalAlloc(uint32_t flags, uint64_t bytes) { return zcGlobalAlloc(flags, bytes); }
void* __stdcall __wrap_GlobalLock(HGLOBAL block) { return zcGlobalLock(block); }
int32_t __stdcall __wrap_GlobalUnlock(HGLOBAL block) { return zcGlobalUnlock(block); }
HGLOBAL __stdcall __wrap_GlobalFree(HGLOBAL block) { return zcGlobalFree(block); }
uint64_t __stdcall __wrap_GlobalSize(HGLOBAL block) { return zcGlobalSize(block); }

}  // extern "C"
#endif
