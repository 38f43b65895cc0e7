// Loading a library that sits beside the filter's own file. The path is always a full path
// built from the filter's location, never a bare name resolved through a search path that
// another folder could take over.
#include <cstdint>
#include <string>

#include "Display.h"
#include "base/WinApi.h"
#include "base/Utf16.h"

#if !defined(_WIN32)
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#endif

namespace bmp {
namespace {

#if defined(_WIN32)
constexpr std::uint32_t kMaxPath = 32768;  // the longest path the system accepts

// The folder of the module this code is linked into (the filter's DLL, or a program that links
// the filter's objects), found from an address inside it without taking a reference.
std::u16string FilterDirectory() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<const char16_t*>(&FilterDirectory), &self))
    return {};
  std::u16string p(kMaxPath, u'\0');
  std::uint32_t n = GetModuleFileNameW(self, p.data(), kMaxPath);
  if (n == 0 || n >= kMaxPath) return {};  // failed, or cut short
  p.resize(n);
  auto slash = p.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string{} : p.substr(0, slash + 1);
}

std::u16string PlatformFileName(const char16_t* dllName) { return dllName; }
#else
std::u16string ResolveFilterDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ResolveFilterDirectory), &info) || !info.dli_fname) return {};
  // dli_fname is the path the file was loaded by, which may be relative to the directory the
  // program started in: resolve it to an absolute path.
  char resolved[PATH_MAX];
  if (!realpath(info.dli_fname, resolved)) return {};
  std::string p = resolved;
  auto slash = p.find_last_of('/');
  if (slash == std::string::npos) return {};
  p.resize(slash + 1);
  // The path is bytes (UTF-8 as a rule); widen it to UTF-16 for the loader, which narrows it
  // back to the same bytes.
  return utf16::FromUtf8(p);
}

// The filter's object cannot move while it is loaded, and this code is in it: resolved once per
// load of the object (a failure is tried again on the next call).
std::u16string FilterDirectory() {
  static const std::u16string resolved = ResolveFilterDirectory();
  return resolved.empty() ? ResolveFilterDirectory() : resolved;
}

// "ZELVIEW.DLL" is the file libzelview.so here: the stem in lower case, with the platform's
// prefix and suffix.
std::u16string PlatformFileName(const char16_t* dllName) {
  std::u16string stem;
  for (const char16_t* c = dllName; *c && *c != u'.'; ++c)
    stem.push_back(*c >= u'A' && *c <= u'Z' ? static_cast<char16_t>(*c - u'A' + u'a') : *c);
  return u"lib" + stem + u".so";
}
#endif

}  // namespace

void* LoadLibraryBesideFilter(const char16_t* dllName) noexcept {
  try {
    std::u16string dir = FilterDirectory();
    if (dir.empty()) return nullptr;
    std::u16string path = dir + PlatformFileName(dllName);
    return LoadLibraryW(path.c_str());
  } catch (...) {
    return nullptr;
  }
}

void UnloadLibrary(void* library) noexcept { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace bmp
