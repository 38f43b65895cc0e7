#include "Display.h"

#include <atomic>
#include <cstdint>
#include <string>

#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#endif

#include "Codes.h"
#include "base/WinApi.h"
#include "interface/Zelcore.h"

namespace bmp {
namespace {

alignas(sizeof(void*)) void* g_table[kDisplaySlots] = {};

// Each slot is read and written atomically (the compiler's builtins: std::atomic_ref is not in
// every standard library this builds with).
void* LoadSlot(int slot) noexcept { return __atomic_load_n(&g_table[slot], __ATOMIC_ACQUIRE); }

void Publish(void* const* table) noexcept {
  for (int i = 0; i < kDisplaySlots; ++i) __atomic_store_n(&g_table[i], table[i], __ATOMIC_RELEASE);
}

// True when function lies in a mapped module other than the display library beside the filter's
// own file: a display registration that someone else made (and keeps alive). Only the library
// beside the filter is one this call can and must hold; loading it over someone else's
// registration would replace that registration, and unloading it again would take it away. An
// address in no mapped module is a function of our library that another call has just unloaded:
// not foreign, so the binding loads the library and binds again.
#if defined(__EMSCRIPTEN__)
// The WebAssembly build links the display library into the one module, and its registration
// lives as long as the program: any registered function is the program's own.
bool ForeignDisplay(void* function) noexcept { return function != nullptr; }
#elif defined(_WIN32)
// The file of the module holding address, in lower case; empty when no module holds it. The
// loader answers under its own lock, so a module that another thread unloads meanwhile gives
// an empty answer rather than a stale one.
std::u16string ModuleFile(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const char16_t*>(address), &module))
    return {};
  char16_t path[32768];
  const std::uint32_t n = GetModuleFileNameW(module, path, 32768);
  if (n == 0 || n >= 32768) return {};
  std::u16string p(path, n);
  for (char16_t& c : p)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return p;
}

bool ForeignDisplay(void* function) noexcept {
  try {
    if (!function) return false;
    const std::u16string other = ModuleFile(function);
    if (other.empty()) return false;  // in no module: our library, just unloaded
    const std::u16string self = ModuleFile(reinterpret_cast<const void*>(&ForeignDisplay));
    const auto slash = self.find_last_of(u"\\/");
    if (slash == std::u16string::npos) return true;
    return other != self.substr(0, slash + 1) + u"zelview.dll";
  } catch (...) {
    return false;
  }
}
#else
// The file of the loaded object holding address: copied while the loader's list is held, since
// another thread may be unloading that object (and freeing its name) at the same moment.
struct ObjectQuery {
  std::uintptr_t address = 0;
  bool found = false;
  char name[PATH_MAX] = {};
};

int FindObject(dl_phdr_info* info, std::size_t, void* data) {
  auto* q = static_cast<ObjectQuery*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (q->address - start < ph.p_memsz) {
      q->found = true;
      if (info->dlpi_name) {
        std::size_t n = 0;
        for (; n + 1 < sizeof q->name && info->dlpi_name[n]; ++n) q->name[n] = info->dlpi_name[n];
        q->name[n] = '\0';
      }
      return 1;
    }
  }
  return 0;
}

bool ForeignDisplay(void* function) noexcept;

// The directory of the filter's own object, resolved ("" when it cannot be).
std::string ResolveOwnDirectory() {
  ObjectQuery self;
  self.address = reinterpret_cast<std::uintptr_t>(&ForeignDisplay);
  dl_iterate_phdr(&FindObject, &self);
  char selfPath[PATH_MAX];
  if (!self.found || !realpath(self.name[0] ? self.name : "/proc/self/exe", selfPath)) return {};
  std::string dir = selfPath;
  const auto slash = dir.find_last_of('/');
  if (slash == std::string::npos) return {};
  dir.resize(slash + 1);
  return dir;
}

// The filter's object cannot move while it is loaded, and this code is in it: its directory is
// resolved once per load of the object (a failure is tried again on the next call).
std::string OwnDirectory() {
  static const std::string resolved = ResolveOwnDirectory();
  return resolved.empty() ? ResolveOwnDirectory() : resolved;
}

bool ForeignDisplay(void* function) noexcept {
  try {
    if (!function) return false;
    ObjectQuery other;
    other.address = reinterpret_cast<std::uintptr_t>(function);
    dl_iterate_phdr(&FindObject, &other);
    if (!other.found) return false;  // in no object: our library, just unloaded
    // The same file as the display library beside the filter, links followed as the loader
    // follows them: compared by device and inode (two lookups, where resolving the name walks
    // the path once for each of its parts).
    struct stat otherFile, ours;
    if (!other.name[0] || stat(other.name, &otherFile) != 0) return true;  // the program itself
    const std::string dir = OwnDirectory();
    if (dir.empty() || stat((dir + "libzelview.so").c_str(), &ours) != 0) return true;
    return otherFile.st_dev != ours.st_dev || otherFile.st_ino != ours.st_ino;
  } catch (...) {
    return false;
  }
}
#endif

}  // namespace

ApplyMaskFn DisplayApplyMask() noexcept {
  return reinterpret_cast<ApplyMaskFn>(LoadSlot(kApplyMaskSlot));
}

MaskFromBitmapFn DisplayMaskFromBitmap() noexcept {
  return reinterpret_cast<MaskFromBitmapFn>(LoadSlot(kMaskFromBitmapSlot));
}

// The functions a bind hands out live in the display library, and another call's binding may
// unload that library while this call still uses them: a library that one call loaded, and that
// a second call found registered and bound without a reference, goes when the first call ends.
// So every binding holds a reference of its own for as long as it lives: it loads the library
// when nothing is registered, and takes one more reference when the library is registered
// already. The table is filled from a bind made while that reference is held; a bind that found
// nothing registered, made by a call that is about to load the library, never reaches the shared
// table, so it cannot blank the slots under a call that is using them.
DisplayBinding::DisplayBinding() noexcept {
  void* first[kDisplaySlots] = {};
  const std::int32_t bound = BindDisplay(first);
  if (bound == SUCCESS && ForeignDisplay(first[kApplyMaskSlot])) {
    Publish(first);  // someone else's display functions: their owner keeps them alive
    return;
  }
  if (bound != SUCCESS && bound != ERR_DISPLAY_NOT_LOADED) {
    Publish(first);
    return;
  }
  library_ = LoadLibraryBesideFilter(u"ZELVIEW.DLL");
  if (!library_) {
    // The library cannot be loaded: whatever is registered (a library the host keeps, say) is
    // all there is.
    Publish(first);
    return;
  }
  // Bound again with the reference held: the library may have gone and come back at another
  // address between the first bind and the load.
  void* held[kDisplaySlots] = {};
  if (BindDisplay(held) != SUCCESS) {
    UnloadLibrary(library_);
    library_ = nullptr;
  }
  Publish(held);
}

DisplayBinding::~DisplayBinding() {
  if (library_) UnloadLibrary(library_);
}

}  // namespace bmp
