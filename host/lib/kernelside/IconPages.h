// Describing every page of an icon or cursor in time linear in the page count. The filter's
// description of one page reads the whole directory (an icon's format depends on every page),
// so asking it once per page costs the square of the count: 65,535 pages take minutes. Here the
// directory and each page's header are read once, and the filter describes each page from a
// small file holding only that page's directory entry and the bytes its description reads
// (rewritten for each page), with the file's own page count and page number put back, and its
// format: the filter's look over the other pages for the PNG-capable one is the same from every
// page, so it is taken once from the whole file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Filter.h"
#include "FilterCalls.h"
#include "KernelFile.h"

namespace host {

class IconPageDescriber {
 public:
  // `first` is page 1 as Describe described it (SUCCESS), of an icon or cursor of first.pages
  // pages. Ready() is false when the file or the small file cannot be had: then describe each
  // page with Describe.
  IconPageDescriber(const Filter& filter, const std::string& path, const PageInfo& first);
  ~IconPageDescriber();
  IconPageDescriber(const IconPageDescriber&) = delete;
  IconPageDescriber& operator=(const IconPageDescriber&) = delete;

  bool Ready() const noexcept;
  // Page `page` (2 to first.pages): the same answer and description as Describe(filter, path,
  // page, info) gives.
  std::int32_t Describe(std::int32_t page, PageInfo* info);
  // The same as the record fltInfo writes describing page `page` (1 to first.pages) of the file
  // itself: what a load of the page is handed. Threads may ask at once: one is answered at a time.
  std::int32_t DescribeRecord(std::int32_t page, FileInfo* record, std::int32_t* clampedPage = nullptr);
  const std::string& SourcePath() const noexcept { return path_; }
  // What was read of the file when the describer was made (Ready() only): its size, where the
  // data of page (1 to first.pages) starts by its entry, and count bytes at offset (false where
  // the file does not hold them).
  std::int64_t FileSize() const noexcept;
  std::uint32_t PageOffset(std::int32_t page) const noexcept;
  bool ReadAt(std::int64_t offset, void* out, std::uint32_t count) const;
  // The file's bytes as read when the describer was made, when it was small enough to hold
  // (Ready() only), opened through a kernel handle over memory; else null. What the host reads
  // beside a description (a header's fields) comes from there with no read of the file.
  std::unique_ptr<KernelFile> OpenHeld() const;
  // The name the kernel's FileOpen reads those bytes by (zcNameMemoryFile), for a request that
  // names its file: null when they are not held. It is one of the kernel's memory names, which
  // no real file's path becomes; a handle opened by it keeps the bytes after the describer goes.
  const std::u16string* HeldName() const noexcept;

 private:
  std::int32_t DescribeWhole(std::int32_t page, FileInfo* record, std::int32_t* clampedPage = nullptr);
  struct State;
  const Filter& filter_;
  std::string path_;
  PageInfo first_;
  std::unique_ptr<State> state_;
};

}  // namespace host
