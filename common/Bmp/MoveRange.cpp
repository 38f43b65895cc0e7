#include "MoveRange.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "FileIo.h"
#include "Kernel.h"

namespace bmp {
namespace {

constexpr std::int64_t kFourGiB = std::int64_t{1} << 32;
std::uint32_t BlockAt(std::int64_t remaining) {
  return static_cast<std::uint32_t>(std::min<std::int64_t>(remaining, kMoveBlockBytes));
}

// Copies [from, from + count) to [to, to + count) with to < from, first block first, so that
// each write lands below every byte still to be read.
bool CopyForwards(std::int64_t file, std::int64_t from, std::int64_t to, std::int64_t count,
                  std::uint8_t* buffer) {
  for (std::int64_t done = 0; done < count;) {
    const std::uint32_t n = BlockAt(count - done);
    if (!ReadAt(file, from + done, buffer, n) || !WriteAt(file, to + done, buffer, n)) return false;
    done += n;
  }
  return true;
}

// Copies [from, from + count) to [to, to + count) with to > from, last block first, so that each
// write lands above every byte still to be read.
bool CopyBackwards(std::int64_t file, std::int64_t from, std::int64_t to, std::int64_t count,
                   std::uint8_t* buffer) {
  for (std::int64_t left = count; left > 0;) {
    const std::uint32_t n = BlockAt(left);
    left -= n;
    if (!ReadAt(file, from + left, buffer, n) || !WriteAt(file, to + left, buffer, n)) return false;
  }
  return true;
}

bool Grow(std::int64_t file, std::int64_t source, std::int64_t gap) {
  const std::int64_t oldEnd = SeekToEnd(file);
  if (oldEnd < 0 || oldEnd >= kFourGiB || gap >= kFourGiB - oldEnd) return false;

  std::uint8_t block[kMoveBlockBytes] = {};  // the filler first, then the copy buffer
  for (std::int64_t added = 0; added < gap;) {
    const std::uint32_t n = BlockAt(gap - added);
    if (!WriteExact(file, block, n)) {
      CutAt(file, oldEnd);
      return false;
    }
    added += n;
  }
  if (SeekToEnd(file) != oldEnd + gap) {
    CutAt(file, oldEnd);
    return false;
  }

  // Everything from `moved` to the old end stands `gap` bytes further on.
  std::int64_t moved = oldEnd;
  while (moved > source) {
    const std::uint32_t n = BlockAt(moved - source);
    const std::int64_t at = moved - n;
    bool readOk = ReadAt(file, at, block, n);
    if (!readOk || !WriteAt(file, at + gap, block, n)) {
      // Put it back: the block that was read goes back where it came from (a short write may have
      // reached into it), the moved bytes come back down, the filler goes.
      if (readOk) WriteAt(file, at, block, n);
      CopyForwards(file, moved + gap, moved, oldEnd - moved, block);
      CutAt(file, oldEnd);
      return false;
    }
    moved = at;
  }
  return true;
}

bool Shrink(std::int64_t file, std::int64_t source, std::int64_t destination) {
  const std::int64_t end = SeekToEnd(file);
  if (end < 0 || end >= kFourGiB) return false;
  const std::int64_t gap = source - destination;

  // The bytes the move overwrites first, kept so that a failed move can put them back.
  std::uint8_t saved[kMoveBlockBytes];
  const bool undoable = gap <= kMoveBlockBytes;
  const std::uint32_t savedBytes =
      undoable && end > destination ? static_cast<std::uint32_t>(std::min(gap, end - destination)) : 0;
  if (savedBytes != 0 && !ReadAt(file, destination, saved, savedBytes)) return false;

  std::uint8_t block[kMoveBlockBytes];
  const std::int64_t total = end > source ? end - source : 0;
  std::int64_t moved = 0;
  bool ok = true;
  bool blockHeld = false;  // the block of the failed transfer was read
  std::uint32_t n = 0;
  while (moved < total) {
    n = BlockAt(total - moved);
    blockHeld = ReadAt(file, source + moved, block, n);
    if (!blockHeld || !WriteAt(file, destination + moved, block, n)) {
      ok = false;
      break;
    }
    moved += n;
  }
  if (ok && CutAt(file, destination + total)) return true;
  if (!ok && blockHeld) WriteAt(file, source + moved, block, n);
  if (undoable) {
    CopyBackwards(file, destination, source, moved, block);
    WriteAt(file, destination, saved, savedBytes);
  }
  return false;
}

}  // namespace

bool MoveFileRange(std::int64_t file, std::uint32_t source, std::uint32_t destination) {
  if (source == destination) return true;
  if (source < destination) return Grow(file, source, std::int64_t{destination} - source);
  return Shrink(file, source, destination);
}

}  // namespace bmp
