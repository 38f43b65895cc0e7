/*
 * Opens paths and memory buffers as kernel handles, and reads a whole file in steps the kernel's
 * read call accepts.
 */
#include "KernelFile.h"

#include <algorithm>

#include "Path.h"
#include "ZelcoreHostServices.h"

namespace host {

KernelFile::KernelFile(const std::string& utf8Path) : KernelFile(Path(utf8Path).Kernel()) {}

KernelFile::KernelFile(const void* data, std::uint64_t size) : h_(zcOpenMemoryFile(data, size)) {}

bool KernelFile::ReadAll(std::vector<std::uint8_t>* bytes, std::uint64_t maxBytes) const {
  bytes->clear();
  if (h_ == -1) return false;
  // The seek to the end gives the size; the one back to 0 must succeed before reading starts.
  const std::int64_t size = FileSeek(h_, 0, 2);
  if (size < 0 || static_cast<std::uint64_t>(size) > maxBytes || FileSeek(h_, 0, 0) != 0) return false;
  bytes->resize(static_cast<std::size_t>(size));
  // The kernel reads at most 2^31 - 1 bytes a call.
  constexpr std::uint32_t kStep = std::uint32_t{1} << 30;
  for (std::size_t at = 0; at < bytes->size();) {
    const std::uint32_t want = static_cast<std::uint32_t>(std::min<std::size_t>(kStep, bytes->size() - at));
    const std::int32_t got = FileRead(h_, bytes->data() + at, want);
    // A short read just advances at. No progress or an error fails, leaving bytes at full size but
    // only partly filled.
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace host
