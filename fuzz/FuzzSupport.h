// Shared pieces of the fuzz targets: the input written to a scratch file the kernel can open, a
// check that the kernel has nothing outstanding after every input (a leak is a finding like a
// crash), and a reader of request fields drawn from the input's tail.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Codes.h"
#include "Records.h"
#include "ZelcoreDiag.h"

namespace fuzzsupport {

inline std::string ScratchPath(const char* tag) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = (access("/dev/shm", W_OK) == 0) ? "/dev/shm" : (dir ? dir : "/tmp");
  return base + "/bmpf-fuzz-" + tag + "-" + std::to_string(getpid());
}

inline std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline ZcDiagCounts Counts() {
  ZcDiagCounts c{};
  zcDiagGetCounts(&c);
  return c;
}

// Aborts when anything is outstanding that was not outstanding before the input.
inline void CheckNothingOutstanding(const ZcDiagCounts& before) {
  ZcDiagCounts now = Counts();
  if (now.memoryBlocks != before.memoryBlocks || now.openFiles != before.openFiles ||
      now.bitmaps != before.bitmaps || now.bitmapStorage != before.bitmapStorage ||
      now.openAccesses != before.openAccesses || now.globalBlocks != before.globalBlocks ||
      now.trackedGlobals != before.trackedGlobals || now.libraryRefs != before.libraryRefs ||
      now.badFrees != before.badFrees) {
    char report[4096];
    zcDiagLeakReport(report, sizeof report);
    std::fprintf(stderr,
                 "outstanding after input: memory %lld->%lld files %lld->%lld bitmaps %lld->%lld "
                 "storage %lld->%lld accesses %lld->%lld globals %lld->%lld libraries %lld->%lld "
                 "bad frees %lld->%lld\n%s\n",
                 (long long)before.memoryBlocks, (long long)now.memoryBlocks,
                 (long long)before.openFiles, (long long)now.openFiles, (long long)before.bitmaps,
                 (long long)now.bitmaps, (long long)before.bitmapStorage,
                 (long long)now.bitmapStorage, (long long)before.openAccesses,
                 (long long)now.openAccesses, (long long)before.globalBlocks,
                 (long long)now.globalBlocks, (long long)before.libraryRefs,
                 (long long)now.libraryRefs, (long long)before.badFrees, (long long)now.badFrees,
                 report);
    std::abort();
  }
}

// Request fields drawn from the last bytes of the input; the rest is the file.
class Tail {
 public:
  Tail(const std::uint8_t*& data, std::size_t& size, std::size_t want) {
    n_ = size < want ? size : want;
    p_ = data + size - n_;
    size -= n_;
  }
  std::uint32_t U32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(Byte()) << (8 * i);
    return v;
  }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::uint8_t Byte() { return i_ < n_ ? p_[i_++] : 0; }

 private:
  const std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0, i_ = 0;
};

// A kernel failure drawn from two bytes of the input: with the first byte's top bit set, call n
// (1 to 64) of one operation fails during the filter's call, so hostile files meet failing
// kernels too. Switched off again when the object goes.
class InjectedFailure {
 public:
  InjectedFailure(std::uint8_t pick, std::uint8_t nth) {
    if (pick & 0x80) {
      zcDiagResetCalls();
      zcDiagFailNth((pick & 0x7F) % ZC_OP_COUNT, 1 + nth % 64);
    }
  }
  ~InjectedFailure() { zcDiagFailNth(-1, 0); }
  InjectedFailure(const InjectedFailure&) = delete;
  InjectedFailure& operator=(const InjectedFailure&) = delete;
};

}  // namespace fuzzsupport

