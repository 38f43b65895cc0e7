// A file opened for reading through the kernel's FileOpen, as the filter's own reads go: the
// host reads what a description leaves out (an icon's directory, a header's compression field)
// the same way, never around the kernel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/Zelcore.h"

namespace host {

class KernelFile {
 public:
  explicit KernelFile(const std::u16string& name) : h_(FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ)) {}
  explicit KernelFile(const std::string& utf8Path);
  // The size bytes at data, read through a kernel handle over memory (zcOpenMemoryFile): they
  // stay unchanged and alive while this lives.
  KernelFile(const void* data, std::uint64_t size);
  KernelFile(const KernelFile&) = delete;
  KernelFile& operator=(const KernelFile&) = delete;
  ~KernelFile() {
    if (h_ != -1) FileClose(h_);
  }
  std::int64_t get() const noexcept { return h_; }
  bool IsOpen() const noexcept { return h_ != -1; }
  // The whole file; false when it cannot be read or holds more than maxBytes.
  bool ReadAll(std::vector<std::uint8_t>* bytes, std::uint64_t maxBytes) const;
  // count bytes at offset; false when the file is shorter or cannot be read.
  bool ReadAt(std::int64_t offset, void* buffer, std::uint32_t count) const {
    return h_ != -1 && offset >= 0 && FileSeek(h_, offset, 0) == offset &&
           FileRead(h_, buffer, count) == static_cast<std::int32_t>(count);
  }

 private:
  std::int64_t h_;
};

}  // namespace host
