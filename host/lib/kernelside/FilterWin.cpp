// Hosting the filter on Windows: the executable's folder from the module's file name, and the
// filter DLL loaded by its full path with the system's loader, its exports found by name. The
// system functions are declared here (dllimport, so a test program's counting of the loader
// calls does not apply to the host's own handle on the filter); this file includes no header
// that declares them otherwise.
#if defined(_WIN32)
#include <cstdint>
#include <string>

#include "Filter.h"
#include "Requests.h"
#include "base/Utf16.h"

extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryExW(const char16_t* path, void* file, std::uint32_t flags);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) std::uint32_t __stdcall GetModuleFileNameW(void* module, char16_t* path,
                                                                 std::uint32_t size);
__declspec(dllimport) std::uint32_t __stdcall GetLastError();
__declspec(dllimport) int __stdcall GetModuleHandleExW(std::uint32_t flags, const char16_t* nameOrAddress, void** module);
}

namespace host {
namespace {

// The DLL's own folder is searched for the DLLs it imports (zelcore.dll), not the program's.
constexpr std::uint32_t kLoadWithAlteredSearchPath = 0x8;
constexpr std::uint32_t kMaxPath = 32768;

// "C:\..." or "C:/...", a share "\\server\...", or the current drive's root "\..." ("/...").
bool IsAbsolute(const std::string& p) {
  if (p.empty()) return false;
  if (p[0] == '\\' || p[0] == '/') return true;
  return p.size() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
         p[1] == ':' && (p[2] == '\\' || p[2] == '/');
}

}  // namespace

namespace {

// The folder of a module's file (null: the executable's), with its trailing separator.
std::string FolderOfModule(void* module) {
  std::u16string path(kMaxPath, u'\0');
  std::uint32_t n = GetModuleFileNameW(module, path.data(), kMaxPath);
  if (n == 0 || n >= kMaxPath) return {};
  path.resize(n);
  auto slash = path.find_last_of(u"\\/");
  if (slash == std::u16string::npos) return {};
  path.resize(slash + 1);
  return utf16::ToUtf8(path);
}

}  // namespace

std::string ExecutableDirectory() { return FolderOfModule(nullptr); }

std::string ModuleDirectory(const void* address) {
  constexpr std::uint32_t kFromAddress = 0x4, kUnchangedRefcount = 0x2;
  void* module = nullptr;
  if (!GetModuleHandleExW(kFromAddress | kUnchangedRefcount, static_cast<const char16_t*>(address), &module))
    return {};
  return FolderOfModule(module);
}

Filter::~Filter() {
  if (library_) FreeLibrary(library_);
}

bool Filter::Open(const std::string& path, std::string* error) {
  auto fail = [&](std::string message) {
    if (error) *error = std::move(message);
    return false;
  };
  if (library_) return fail("the filter is already open");
  if (!IsAbsolute(path)) return fail("the filter path must be absolute: " + path);
  std::u16string wide = utf16::FromUtf8(path);
  void* lib = LoadLibraryExW(wide.c_str(), nullptr, kLoadWithAlteredSearchPath);
  if (!lib)
    return fail("cannot load the filter " + path + ": system error " + std::to_string(GetLastError()));
  std::string missing;
  if (!BindExports(lib, [](void* l, const char* name) { return GetProcAddress(l, name); }, &missing)) {
    FreeLibrary(lib);
    return fail("the filter " + path + " does not export " + missing);
  }
  library_ = lib;
  path_ = path;
  return true;
}

}  // namespace host
#endif
