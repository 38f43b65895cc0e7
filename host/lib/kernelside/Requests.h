// Request and kernel records as a kernel builds them: zero-filled blocks of the kernel's sizes
// whose fields are set through rec::Set. Each owner keeps everything the record points at
// (file name, options, file info) alive for as long as the record itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interface/Callbacks.h"
#include "interface/Records.h"

namespace host {

// A zero-filled record of a fixed size.
class Record {
 public:
  explicit Record(std::size_t size) : bytes_(size, 0) {}
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  void* get() noexcept { return bytes_.data(); }
  const void* get() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// FileOptions with the page to read, describe or write (counting from 1) and its flags.
class FileOptions {
 public:
  explicit FileOptions(std::int32_t page = 1, std::uint32_t flags = 0);
  void* get() noexcept { return rec_.get(); }
  std::int32_t Page() const noexcept { return rec::Get<rec::file_options::Page>(rec_.get()); }

 private:
  Record rec_{rec::file_options::kSize};
};

// A FileInfoRecord with its StructSize set.
class FileInfo {
 public:
  FileInfo();
  void* get() noexcept { return rec_.get(); }
  const void* get() const noexcept { return rec_.get(); }
  // CompressionName up to its terminator (at most 20 characters), as UTF-8.
  std::string CompressionName() const;

 private:
  Record rec_{rec::file_info::kSize};
};

// An InfoRequest over a file the caller has opened (and closes).
class InfoRequest {
 public:
  InfoRequest(std::int64_t file, std::int32_t page, MemoryInfoCallbackFn describePng);
  InfoRequest(const InfoRequest&) = delete;
  InfoRequest& operator=(const InfoRequest&) = delete;
  void* get() noexcept { return rec_.get(); }
  FileInfo& Info() noexcept { return info_; }
  FileOptions& Options() noexcept { return options_; }

 private:
  FileInfo info_;
  FileOptions options_;
  Record rec_{rec::info_request::kSize};
};

// The callbacks and settings of one load.
struct LoadSettings {
  RowCallbackFn rowCallback = nullptr;
  void* userData = nullptr;
  MemoryLoadCallbackFn decodePng = nullptr;
  std::int32_t readBufferSize = 65536;
  std::int32_t page = 1;
  std::uint32_t optionFlags = 0;
  // A band of the file's rows instead of all of them: `windowRows` rows from `windowStartTop`
  // rows below the top, whichever way the file stores its rows (the filter honours it for rows
  // stored plain).
  bool window = false;
  std::int32_t windowStartTop = 0;
  std::int32_t windowRows = 0;
};

// A LoadRequest for one file, bitmap and file-info record (both the caller's).
class LoadRequest {
 public:
  LoadRequest(std::u16string fileName, void* bitmap, void* fileInfo, const LoadSettings& settings);
  LoadRequest(const LoadRequest&) = delete;
  LoadRequest& operator=(const LoadRequest&) = delete;
  void* get() noexcept { return rec_.get(); }
  FileOptions& Options() noexcept { return options_; }

  // Raw data: where it starts, its palette (up to 256 BGRX entries) and its 16-bit masks.
  void SetRawOffset(std::int64_t offset);
  void SetRawPalette(const std::uint8_t* bgrx, std::size_t entries);
  void SetRawMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue);

 private:
  std::u16string fileName_;
  FileOptions options_;
  Record rec_{rec::load_request::kSize};
};

// The callbacks of one save.
struct SaveSettings {
  std::int32_t format = 0;
  std::int32_t bitsPerPixel = 0;
  std::uint32_t flags = 0;
  void* callerData = nullptr;
  void* callerData2 = nullptr;
  std::int32_t page = 1;
  std::uint32_t optionFlags = 0;
  PrepareCallbackFn prepare = nullptr;
  FinishCallbackFn finish = nullptr;
  FetchRowCallbackFn fetchRow = nullptr;
  MemorySaveCallbackFn encodePng = nullptr;
};

class SaveRequest {
 public:
  SaveRequest(std::u16string fileName, void* bitmap, const SaveSettings& settings);
  SaveRequest(const SaveRequest&) = delete;
  SaveRequest& operator=(const SaveRequest&) = delete;
  void* get() noexcept { return rec_.get(); }
  FileOptions& Options() noexcept { return options_; }

 private:
  std::u16string fileName_;
  FileOptions options_;
  Record rec_{rec::save_request::kSize};
};

class DeleteRequest {
 public:
  DeleteRequest(std::u16string fileName, std::int32_t page);
  DeleteRequest(const DeleteRequest&) = delete;
  DeleteRequest& operator=(const DeleteRequest&) = delete;
  void* get() noexcept { return rec_.get(); }

 private:
  std::u16string fileName_;
  Record rec_{rec::delete_request::kSize};
};

}  // namespace host
