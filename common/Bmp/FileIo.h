// The file calls every driver makes, over the kernel's FileSeek/FileRead/FileWrite: named seek
// origins, exact reads and writes (a short count is a failure), writes at an offset and cutting
// a file at an offset. Counts are 32-bit as the kernel takes them; longer data goes in pieces.
#pragma once

#include <cstdint>

#include "platform/Kernel.h"

namespace bmp {

enum class SeekFrom : std::int32_t { kStart = 0, kCurrent = 1, kEnd = 2 };

// The new position, or a negative answer when the kernel refused.
inline std::int64_t Seek(std::int64_t file, std::int64_t offset, SeekFrom from) noexcept {
  return FileSeek(file, offset, static_cast<std::int32_t>(from));
}

// Positions at `offset` from the start: false unless the kernel landed exactly there.
inline bool SeekTo(std::int64_t file, std::int64_t offset) noexcept {
  return offset >= 0 && Seek(file, offset, SeekFrom::kStart) == offset;
}

// The current position (negative on failure) and the length (moves to the end).
inline std::int64_t Tell(std::int64_t file) noexcept { return Seek(file, 0, SeekFrom::kCurrent); }
inline std::int64_t SeekToEnd(std::int64_t file) noexcept { return Seek(file, 0, SeekFrom::kEnd); }

// FileRead and FileWrite answer a signed 32-bit count: at most this much goes in one call.
inline constexpr std::uint64_t kMaxFileCall = 1ull << 30;

// Reads exactly `count` bytes at the current position.
inline bool ReadExact(std::int64_t file, void* buffer, std::uint64_t count) noexcept {
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (count > 0) {
    const auto piece = static_cast<std::uint32_t>(count < kMaxFileCall ? count : kMaxFileCall);
    if (FileRead(file, p, piece) != static_cast<std::int32_t>(piece)) return false;
    p += piece;
    count -= piece;
  }
  return true;
}

// Writes exactly `count` bytes at the current position. A count of 0 writes nothing (unlike a
// bare FileWrite of 0 bytes, which cuts the file there).
inline bool WriteExact(std::int64_t file, const void* bytes, std::uint64_t count) noexcept {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  while (count > 0) {
    const auto piece = static_cast<std::uint32_t>(count < kMaxFileCall ? count : kMaxFileCall);
    if (FileWrite(file, p, piece) != static_cast<std::int32_t>(piece)) return false;
    p += piece;
    count -= piece;
  }
  return true;
}

// One FileRead of up to `count` bytes (at most kMaxFileCall): its answer, the bytes read, 0 or
// less when nothing could be read.
inline std::int32_t ReadUpTo(std::int64_t file, void* buffer, std::uint32_t count) noexcept {
  return FileRead(file, buffer, count < kMaxFileCall ? count : static_cast<std::uint32_t>(kMaxFileCall));
}

inline bool ReadAt(std::int64_t file, std::int64_t offset, void* buffer, std::uint64_t count) noexcept {
  return SeekTo(file, offset) && ReadExact(file, buffer, count);
}

inline bool WriteAt(std::int64_t file, std::int64_t offset, const void* bytes, std::uint64_t count) noexcept {
  return SeekTo(file, offset) && WriteExact(file, bytes, count);
}

// Cuts the file at `offset`: the kernel's FileWrite of 0 bytes ends the file at the position.
inline bool CutAt(std::int64_t file, std::int64_t offset) noexcept {
  static constexpr std::uint8_t kNone = 0;
  return SeekTo(file, offset) && FileWrite(file, &kNone, 0) == 0;
}

}  // namespace bmp
