// PNG-compressed icon pages: the kernel's MemorySaveCallback encodes the source into a movable
// global block, and the data goes into the file unchanged behind a directory entry that
// describes it, with no information header and no AND mask.
#pragma once

#include <cstdint>

namespace bmp {

// The PNG encoding of a page: a movable global block that the filter took over from the
// kernel's MemorySaveCallback, released with FreeGlobal when the owner goes.
class PngBlock {
 public:
  PngBlock() noexcept = default;
  PngBlock(const PngBlock&) = delete;
  PngBlock& operator=(const PngBlock&) = delete;
  ~PngBlock();

  void* handle() const noexcept { return handle_; }
  std::uint64_t length() const noexcept { return length_; }

 private:
  friend std::int32_t EncodePngPage(void*, std::int32_t, PngBlock*);
  void* handle_ = nullptr;
  std::uint64_t length_ = 0;
};

// Calls the request's MemorySaveCallback and takes the block over (TrackGlobal with
// `trackKind`). The callback's answer when it is not 1; ERR_WRITE when it answered 1 with a
// null handle or with data that cannot form a page (empty, longer than its block, 4 GiB or
// more); ERR_BAD_PARAM without a callback.
std::int32_t EncodePngPage(void* saveRequest, std::int32_t trackKind, PngBlock* out);

// Writes the encoded data at `offset` of `file`: SUCCESS, ERR_SEEK for a failed seek, or
// ERR_WRITE for a null lock, data that does not start with a PNG signature (no reader would
// take it for a PNG page) or a short write.
std::int32_t WritePngData(std::int64_t file, std::uint32_t offset, const PngBlock& png);

// The 16-byte directory entry of a PNG page of `length` bytes at `offset`: width and height (0
// for 256), 2^depth colours below 8 bits (else 0), planes 0, the depth as bit count.
void FillPngEntry(void* saveRequest, std::uint64_t length, std::uint32_t offset,
                  std::uint8_t* entry);

// Encodes the source (TrackGlobal kind 1) and writes the data at `dataOffset`, the end of the
// file; on SUCCESS `entry` holds its directory entry, which the caller writes into the slot it
// prepared. Answers as EncodePngPage and WritePngData.
std::int32_t AppendPngEntry(void* saveRequest, std::int64_t file, std::uint32_t dataOffset,
                            std::uint8_t* entry);

// Writes a fresh one-page icon file whose page holds the kernel's PNG encoding of the source.
// The encoding comes first, so that a failed encoding leaves whatever stood under the name
// untouched.
std::int32_t WritePngIcon(void* saveRequest);

}  // namespace bmp
