/*
 * Finds the filter library beside the executable, opens it and binds the four exports that
 * Filter's inline calls go through. Those pointers are null until Open succeeds, so no request may
 * be passed before then. DefaultFilter opens one shared instance for the process, while
 * KeepDisplayLoaded holds the display library separately.
 */
#include "Filter.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <mutex>
#include <vector>

#include "Requests.h"
#include "kernel/Utf16.h"
#include "WinApi.h"

namespace host {

// The libraries' file names on this platform. On Windows, ExecutableDirectory, Filter::Open and
// ~Filter are in FilterWin.cpp.
#if defined(_WIN32)
constexpr const char* kFilterFile = "bmpfilter.dll";
constexpr const char* kDisplayFile = "ZELVIEW.DLL";
#else
constexpr const char* kFilterFile = "libbmpfilter.so";
constexpr const char* kDisplayFile = "libzelview.so";

std::string ExecutableDirectory() {
  std::vector<char> path(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error and adds no terminator, so only a result shorter
    // than the buffer is known to be whole.
    if (static_cast<std::size_t>(n) < path.size()) {
      std::string p(path.data(), static_cast<std::size_t>(n));
      auto slash = p.find_last_of('/');
      if (slash == std::string::npos) return {};
      p.resize(slash + 1);
      return p;
    }
    // The buffer doubles from 4096 bytes; the last size tried is 2 MiB, since 1 MiB itself still
    // passes this test.
    if (path.size() > (1u << 20)) return {};
    path.resize(path.size() * 2);
  }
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
      // Clears the slots already filled, because Open closes the library after a failure and they
      // would point into unloaded code.
      info_ = load_ = save_ = delete_ = nullptr;
      *missing = e.name;
      return false;
    }
    *e.slot = reinterpret_cast<FilterExportFn>(symbol);
  }
  return true;
}

std::string DefaultFilterPath() {
  std::string dir = ExecutableDirectory();
  // An empty path is refused by Open as not absolute; a bare file name would instead be looked for
  // along the loader's search path.
  return dir.empty() ? std::string{} : dir + kFilterFile;
}

#if !defined(_WIN32)

Filter::~Filter() {
  if (library_) dlclose(library_);
}

bool Filter::Open(const std::string& path, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (library_) return fail("the filter is already open");
  if (path.empty() || path.front() != '/') return fail("the filter path must be absolute: " + path);
  // RTLD_NOW makes an unresolved function fail here rather than in the middle of a later call.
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
  // Stored last, so IsOpen is true only once all four exports are bound.
  library_ = lib;
  return true;
}
#endif

const Filter* DefaultFilter(std::string* error) {
  static Filter filter;
  static std::string openError;
  static std::once_flag once;
  // A failed open is not repeated: later callers get null and the same stored message.
  std::call_once(once, [] { filter.Open(DefaultFilterPath(), &openError); });
  if (!filter.IsOpen()) {
    if (error) *error = openError;
    return nullptr;
  }
  return &filter;
}

bool KeepDisplayLoaded() { return KeepDisplayLoaded(ExecutableDirectory()); }

bool KeepDisplayLoaded(const std::string& dir) {
  // The handle is never freed: the library stays for the life of the process. A failed load
  // (a loader failure injected by a test, say) is tried again on the next call.
  static std::mutex lock;
  static HMODULE display = nullptr;
  std::lock_guard<std::mutex> guard(lock);
  if (!display) {
    // The folder counts only until a load succeeds; after that a call with another folder, even an
    // empty one, returns true for the library already held.
    if (dir.empty()) return false;
    std::u16string path = utf16::FromUtf8(dir + kDisplayFile);
    display = LoadLibraryW(path.c_str());
  }
  return display != nullptr;
}

}  // namespace host
