// Hosting the filter as a kernel does: the library is opened by its full path and the four
// exports are looked up by name. The display library is loaded once, on request, and kept for
// the host's whole life, so that no load or save ever unloads it from under another call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface/Exports.h"

namespace host {

// The folder of the running executable, with a trailing separator (from /proc/self/exe, or the
// module's file name on Windows), in UTF-8; empty when it cannot be found.
std::string ExecutableDirectory();

// The folder of the module (the executable, or a shared library) that holds `address`, with a
// trailing separator, in UTF-8; empty when it cannot be found.
std::string ModuleDirectory(const void* address);

// The places the filter is looked for when none is named, in order: libbmpfilter.so
// (bmpfilter.dll on Windows) beside the running executable, then in ../lib and ../lib64 from
// the executable's real folder (where an installed tree keeps its libraries).
std::vector<std::string> FilterCandidates();

// The first of FilterCandidates() that exists, else the first of them ("" when the executable's
// folder is unknown).
std::string DefaultFilterPath();

// The filter a program uses: `named` when given (a relative name from the working folder),
// else the one the environment variable BMPF_FILTER names, else the filter in `beside` (a
// library's own folder, ending in its separator) when given, else DefaultFilterPath(). The
// result is absolute; "" with *error set when no place is known.
std::string ChosenFilterPath(const std::string& named, std::string* error, const std::string& beside = {});

// The folder of a file's path, with its trailing separator ("" when the path has none).
std::string FolderOf(const std::string& path);

class Filter {
 public:
  Filter() = default;
  Filter(const Filter&) = delete;
  Filter& operator=(const Filter&) = delete;
  ~Filter();

  // Opens the library at path and looks up the four exports; false with a message otherwise.
  bool Open(const std::string& path, std::string* error);
  bool IsOpen() const noexcept { return library_ != nullptr; }
  // The path the library was opened from.
  const std::string& LoadedPath() const noexcept { return path_; }

  std::int32_t Info(void* request) const { return info_(request); }
  std::int32_t Load(void* request) const { return load_(request); }
  std::int32_t Save(void* request) const { return save_(request); }
  std::int32_t DeletePage(void* request) const { return delete_(request); }

 private:
  using Lookup = void* (*)(void* library, const char* name);
  // Looks the four exports up in library; false, with the first missing name, when one is not
  // there (and then no export is kept).
  bool BindExports(void* library, Lookup lookup, std::string* missing);

  void* library_ = nullptr;
  std::string path_;
  FilterExportFn info_ = nullptr;
  FilterExportFn load_ = nullptr;
  FilterExportFn save_ = nullptr;
  FilterExportFn delete_ = nullptr;
};

// The process's filter, opened from DefaultFilterPath() on first use (thread-safe); null with
// a message when it cannot be opened.
const Filter* DefaultFilter(std::string* error);

// Loads libzelview.so (ZELVIEW.DLL) from `folder` (default: the executable's; a folder ends in
// its separator) through the kernel's loader the first time it is called, and keeps it loaded
// until the process ends. True when the library is loaded.
bool KeepDisplayLoaded(const std::string& folder = {});

}  // namespace host
