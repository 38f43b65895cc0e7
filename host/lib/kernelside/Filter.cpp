/*
 * Works out where the filter's shared library should be, opens it, binds its four exports, and
 * separately loads the display library. Path choice runs from an explicit name through the
 * environment to a list built around the executable's folder, and the result is a path that Open
 * accepts only if absolute. DefaultFilter and KeepDisplayLoaded hold process-wide state in
 * function statics, the first guarded by a once flag, the second by a mutex.
 */
#include "Filter.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "Path.h"
#include "Requests.h"
#include "base/Utf16.h"
#include "base/WinApi.h"

namespace host {

// The libraries' file names on this platform. On Windows, ExecutableDirectory, Filter::Open and
// ~Filter are in FilterWin.cpp; in the WebAssembly build, where the filter is linked in, in
// FilterWasm.cpp.
#if defined(_WIN32)
constexpr const char* kFilterFile = "bmpfilter.dll";
constexpr const char* kSeparators = "\\/";
constexpr const char* kDisplayFile = "ZELVIEW.DLL";
#else
constexpr const char* kFilterFile = "libbmpfilter.so";
constexpr const char* kSeparators = "/";
constexpr const char* kDisplayFile = "libzelview.so";
#endif

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
std::string ExecutableDirectory() {
  std::vector<char> path(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    // readlink truncates silently and adds no terminator, so a result that fills the buffer may be
    // cut short; only a strictly shorter one is taken, with its length given explicitly.
    if (static_cast<std::size_t>(n) < path.size()) {
      std::string p(path.data(), static_cast<std::size_t>(n));
      auto slash = p.find_last_of('/');
      if (slash == std::string::npos) return {};
      p.resize(slash + 1);
      return p;
    }
    // The buffer doubles from 4096 bytes; 2 MiB is the last size tried.
    if (path.size() > (1u << 20)) return {};
    path.resize(path.size() * 2);
  }
}

std::string ModuleDirectory(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return {};
  return FolderOf(info.dli_fname);
}

#endif

bool Filter::BindExports(void* library, Lookup lookup, std::string* missing) {
  const struct {
    const char* name;
    FilterExportFn* slot;
  } entries[] = {{"fltInfo", &info_}, {"fltLoad", &load_}, {"fltSave", &save_},
                 {"fltDeletePage", &delete_}};
  for (const auto& e : entries) {
    void* symbol = lookup(library, e.name);
    if (!symbol) {
      // Slots are filled as names are found, so a failure on the third leaves two set. They are
      // cleared because the caller then closes the library they point into.
      info_ = load_ = save_ = delete_ = nullptr;
      *missing = e.name;
      return false;
    }
    *e.slot = reinterpret_cast<FilterExportFn>(symbol);
  }
  return true;
}

std::vector<std::string> FilterCandidates() {
  const std::string dir = ExecutableDirectory();
  if (dir.empty()) return {};
  std::vector<std::string> places = {dir + kFilterFile};
#if !defined(_WIN32)
  // /proc/self/exe is the real path already: a link to the program in another folder does not
  // move these.
  for (const char* lib : {"../lib/", "../lib64/"}) {
    // From /opt/app/bin/ the first pass gives /opt/app/lib/libbmpfilter.so. The ".." is removed
    // from the text alone, without asking the file system.
    const std::string place = Path(Path(dir + lib + kFilterFile).Native().lexically_normal()).Utf8();
    // A program that itself sits in a folder named lib gets its own folder again from ../lib/, so
    // that repeat is dropped.
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
#endif
  return places;
}

std::string DefaultFilterPath() {
  const std::vector<std::string> places = FilterCandidates();
  for (const std::string& place : places) {
    std::error_code ec;
    // With the error_code overload a place that cannot be examined counts as absent instead of
    // throwing.
    if (std::filesystem::is_regular_file(Path(place).Native(), ec)) return place;
  }
  // A path that does not exist still gives Open something to name in its message.
  return places.empty() ? std::string{} : places.front();
}

std::string ChosenFilterPath(const std::string& named, std::string* error, const std::string& beside) {
  std::string path = named;
  if (path.empty()) {
    const char* variable = std::getenv("BMPF_FILTER");
    if (variable && *variable) path = variable;
  }
  // Existence is not checked here, so a missing file in this folder does not fall back to the
  // default places.
  if (path.empty() && !beside.empty()) path = beside + kFilterFile;
  if (path.empty()) {
    path = DefaultFilterPath();
    if (path.empty() && error) *error = "cannot find the folder of the program to look for the filter in";
    return path;
  }
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(Path(path).Native(), ec);
  return ec ? path : Path(full.lexically_normal()).Utf8();
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)

Filter::~Filter() {
  if (library_) dlclose(library_);
}

bool Filter::Open(const std::string& path, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (library_) return fail("the filter is already open");
  // dlopen searches the system's library folders for a name without a slash. The empty test must
  // come first, as front() needs a character.
  if (path.empty() || path.front() != '/') return fail("the filter path must be absolute: " + path);
  // RTLD_NOW makes unresolved symbols fail here rather than in the middle of a later call;
  // RTLD_LOCAL keeps the filter's symbols from resolving those of libraries loaded afterwards.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    return fail("cannot load the filter " + path + ": " + (why ? why : "unknown error"));
  }
  std::string missing;
  if (!BindExports(lib, [](void* l, const char* name) { return dlsym(l, name); }, &missing)) {
    dlclose(lib);
    return fail("the filter " + path + " does not export " + missing);
  }
  // Set only after all four exports are bound, so IsOpen() implies that Info, Load, Save and
  // DeletePage have a function to call.
  library_ = lib;
  path_ = path;
  return true;
}
#endif

const Filter* DefaultFilter(std::string* error) {
  static Filter filter;
  static std::string openError;
  static std::once_flag once;
  // A failed open is not retried: later callers get the stored message, which nothing writes after
  // this call.
  std::call_once(once, [] { filter.Open(DefaultFilterPath(), &openError); });
  if (!filter.IsOpen()) {
    if (error) *error = openError;
    return nullptr;
  }
  return &filter;
}

bool KeepDisplayLoaded(const std::string& folder) {
  // The handle is never freed: the library stays for the life of the process. A failed load
  // (a loader failure injected by a test, say) is tried again on the next call.
  static std::mutex lock;
  static HMODULE display = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  // Once a load has succeeded, folder no longer matters: a call naming another one returns true
  // for the library already held.
  if (!display) {
    const std::string dir = folder.empty() ? ExecutableDirectory() : folder;
    if (dir.empty()) return false;
    std::u16string path = utf16::FromUtf8(dir + kDisplayFile);
    display = LoadLibraryW(path.c_str());
  }
  return display != nullptr;
}

}  // namespace host
