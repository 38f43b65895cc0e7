// Editing icon and cursor files in place: which page an update inserts or replaces, and the
// PNG page appender that the update and the fresh PNG icon share. UpdateIconFile and
// WritePngIcon are declared in Save.h, DeletePage in Drivers.h.
//
// Every edit appends the new image at the end of the file before the directory is touched, and
// changes the directory (the 16-byte slot of an insert, the count, every entry's offset, the new
// entry) only once the image is complete. A write that fails part-way is undone as far as the
// kernel lets it: the directory as it was, the moved bytes back in place, the file cut back to
// its old length.
#pragma once

#include <cstdint>

namespace bmp {

enum class PageEdit { kInsert, kReplace };

struct PagePlan {
  PageEdit mode = PageEdit::kInsert;
  std::uint32_t page = 1;  // from 1: the page the image becomes (insert) or overwrites (replace)
};

// The mode from the first rule that applies: SAVE_INSERT_PAGE in the request's flags, then
// OPT_INSERT_PAGE, then OPT_REPLACE_PAGE in the options' flags, then a page of 1 or less
// (replace), else an append (insert, page -1). Then the page for a directory of `count` entries:
// 1 to count as asked; 0 and below -1 page 1; -1 and above count the end (count + 1 for an
// insert, count for a replace).
PagePlan ChoosePage(std::uint32_t saveFlags, std::uint32_t optionFlags, std::int32_t page,
                    std::uint32_t count);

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

// Writes the encoded data at `offset` of `file`: SUCCESS, or ERR_WRITE for a null lock, data
// that does not start with a PNG signature (no reader would take it for a PNG page), a failed
// seek or a short write.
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

}  // namespace bmp
