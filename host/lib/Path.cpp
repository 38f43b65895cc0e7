/*
 * Keeps file names as UTF-8 and converts them at the edge: to UTF-16 for the kernel, to wide
 * strings for the Windows file calls, and unchanged elsewhere. The file helpers all go through
 * this conversion, and the command line is read in the same encoding.
 */
#include "Path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "kernel/Utf16.h"

#if defined(_WIN32)
#include <cwchar>

extern "C" {
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) wchar_t** __stdcall CommandLineToArgvW(const wchar_t* line, int* count);
__declspec(dllimport) void* __stdcall LocalFree(void* block);
}
#endif

namespace host {
namespace {

#if defined(_WIN32)
// Copies one UTF-16 unit into one wchar_t, which holds on Windows because wchar_t is 16 bits
// there; surrogate pairs stay pairs.
std::wstring Wide(const std::string& utf8) {
  const std::u16string units = utf16::FromUtf8(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string FromWide(std::wstring_view wide) {
  return utf16::ToUtf8(std::u16string(wide.begin(), wide.end()));
}
#endif

}  // namespace

#if defined(_WIN32)
Path::Path(const std::filesystem::path& native) : utf8_(FromWide(native.native())) {}
#else
Path::Path(const std::filesystem::path& native) : utf8_(native.native()) {}
#endif

std::u16string Path::Kernel() const { return utf16::FromUtf8(utf8_); }

std::filesystem::path Path::Native() const {
#if defined(_WIN32)
  return std::filesystem::path(Wide(utf8_));
#else
  return std::filesystem::path(utf8_);
#endif
}

std::FILE* Path::Open(const char* mode) const {
#if defined(_WIN32)
  return _wfopen(Wide(utf8_).c_str(), Wide(mode).c_str());
#else
  return std::fopen(utf8_.c_str(), mode);
#endif
}

// On a read error the result is false, but the bytes read so far remain in the vector.
bool ReadWholeFile(const Path& path, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  std::FILE* file = path.Open("rb");
  if (!file) return false;
  std::uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    bytes->insert(bytes->end(), chunk, chunk + n);
    // A short read means end of file or an error, and ferror tells which. A file of exactly 65536
    // bytes takes a second read that returns 0.
    if (n < sizeof chunk) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  return ok;
}

bool Path::ReadHead(std::uint8_t* out, std::size_t count) const {
  std::FILE* file = Open("rb");
  if (!file) return false;
  const bool ok = std::fread(out, 1, count, file) == count;
  std::fclose(file);
  return ok;
}

// An empty result means that the path exists and is not a directory, not that it can be opened.
std::string Path::Unreadable() const {
#if defined(_WIN32)
  struct _stat64 st {};
  const bool found = _wstat64(Wide(utf8_).c_str(), &st) == 0;
#else
  struct stat st {};
  const bool found = stat(utf8_.c_str(), &st) == 0;
#endif
  if (!found) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "is a directory";
  return {};
}

bool Path::Remove() const {
#if defined(_WIN32)
  return _wremove(Wide(utf8_).c_str()) == 0;
#else
  return std::remove(utf8_.c_str()) == 0;
#endif
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
#if defined(_WIN32)
  (void)argc;
  (void)argv;
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return words;
  for (int i = 1; i < count; ++i) words.push_back(FromWide(std::wstring_view(wide[i], std::wcslen(wide[i]))));
  // The pointer array and its strings share one block, so the words must be copied out before
  // this.
  LocalFree(wide);
  return words;
#else
  // Drops the program name. With argc 3 the range yields two words; with argc 0 it stays empty
  // instead of starting past its end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

}  // namespace host
