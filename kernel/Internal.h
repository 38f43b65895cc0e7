// State shared by the kernel's translation units: call counting and failure injection, the
// memory budget, and the UTF-16 name conversion. Nothing here leaves the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ZelcoreDiag.h"

namespace zc {

// Counts one call of op and answers true when this call is the one chosen to fail.
bool ShouldFail(int op) noexcept;

// Bytes held by MemAlloc blocks, bitmap storage and global blocks together, against the limit
// set with zcDiagSetMemoryLimit. Reserve answers false (and reserves nothing) when the request
// would pass the limit.
bool ReserveBytes(std::uint64_t bytes) noexcept;
void ReleaseBytes(std::uint64_t bytes) noexcept;
// The limit itself (0: none).
std::uint64_t MemoryLimit() noexcept;

// Outstanding counters kept by each part of the kernel.
extern std::atomic<std::int64_t> gMemoryBlocks;
extern std::atomic<std::int64_t> gMemoryBytes;
extern std::atomic<std::int64_t> gOpenFiles;
extern std::atomic<std::int64_t> gBitmaps;
extern std::atomic<std::int64_t> gBitmapStorage;
extern std::atomic<std::int64_t> gOpenAccesses;
extern std::atomic<std::int64_t> gGlobalBlocks;
extern std::atomic<std::int64_t> gTrackedGlobals;
extern std::atomic<std::int64_t> gLibraryRefs;
extern std::atomic<std::int64_t> gBadFrees;

// A zero-terminated UTF-16 file name as the bytes the system takes (Utf16.h: a lone surrogate
// U+DC80 to U+DCFF is the byte it carries). False for a null or empty name, any other lone
// surrogate, or a name longer than the platform accepts.
bool Utf16ToUtf8(const char16_t* name, std::string& out);

// Reports the outstanding memory blocks (Memory.cpp), for zcDiagLeakReport.
std::int64_t WriteLeakReport(char* text, std::uint64_t capacity) noexcept;

}  // namespace zc
