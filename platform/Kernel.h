// The kernel services as the filter uses them: every allocation names the filter's source and
// the line of the call, and every acquired resource has an owner that releases it.
#pragma once

#include <cstdint>
#include <utility>

#include "Codes.h"
#include "interface/Zelcore.h"

namespace bmp {

inline constexpr const char* kSourceName = "common\\Bmp";
inline constexpr std::int64_t kNoFile = -1;

// A block of tracked kernel memory, freed on destruction.
class TrackedBlock {
 public:
  TrackedBlock() noexcept = default;
  TrackedBlock(std::uint64_t count, std::uint64_t size, int line) noexcept
      : p_(MemAlloc(count, size, line, kSourceName)), line_(line) {}
  TrackedBlock(TrackedBlock&& o) noexcept : p_(std::exchange(o.p_, nullptr)), line_(o.line_) {}
  TrackedBlock& operator=(TrackedBlock&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
      line_ = o.line_;
    }
    return *this;
  }
  TrackedBlock(const TrackedBlock&) = delete;
  TrackedBlock& operator=(const TrackedBlock&) = delete;
  ~TrackedBlock() { Reset(); }

  void Reset() noexcept {
    if (p_) MemFree(std::exchange(p_, nullptr), line_, kSourceName);
  }
  void* get() const noexcept { return p_; }
  std::uint8_t* bytes() const noexcept { return static_cast<std::uint8_t*>(p_); }
  explicit operator bool() const noexcept { return p_ != nullptr; }

 private:
  void* p_ = nullptr;
  int line_ = 0;
};

// A file handle opened by the filter, closed on destruction.
class OpenFile {
 public:
  OpenFile() noexcept = default;
  explicit OpenFile(std::int64_t handle) noexcept : h_(handle) {}
  OpenFile(OpenFile&& o) noexcept : h_(std::exchange(o.h_, kNoFile)) {}
  OpenFile& operator=(OpenFile&& o) noexcept {
    if (this != &o) {
      Close();
      h_ = std::exchange(o.h_, kNoFile);
    }
    return *this;
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() { Close(); }

  void Close() noexcept {
    if (h_ != kNoFile) FileClose(std::exchange(h_, kNoFile));
  }
  std::int64_t get() const noexcept { return h_; }
  explicit operator bool() const noexcept { return h_ != kNoFile; }

 private:
  std::int64_t h_ = kNoFile;
};

// Runs a release step on scope exit unless cancelled; for steps that are calls rather than
// resources (FinishCallback after the mask is freed).
template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) noexcept : f_(std::move(f)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (armed_) f_();
  }
  void Cancel() noexcept { armed_ = false; }

 private:
  F f_;
  bool armed_ = true;
};

}  // namespace bmp

#define BMP_ALLOC(count, size) ::bmp::TrackedBlock((count), (size), __LINE__)
