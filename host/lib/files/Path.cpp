/*
 * Turns UTF-8 names into the system's form at each call and reads files through them. Path keeps
 * the text and no handle, so each look finds the name afresh, and two calls may meet different
 * files. ReadWholeFile() asks Unreadable() before it opens, and ReadHead() and ReadAt() ask
 * IsStream(), because opening a FIFO could block. Shown() and CommandLineArguments() stand apart:
 * one makes a name fit for a message, the other gathers the arguments.
 */
#include "Path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <cstring>
#include <string_view>

#include "base/Utf16.h"
#include "SystemWords.h"
#include "ZelcoreHostServices.h"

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
std::wstring Wide(const std::string& utf8) {
  const std::u16string units = utf16::FromUtf8(utf8);
  // wchar_t is 16 bits on Windows, so each UTF-16 unit goes over unchanged, surrogates included.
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

std::u16string Path::Kernel() const {
  // A name beginning with the kernel's mark of memory names is never one the kernel gives the
  // file system: a file called so is named from the current folder.
  if (!utf8_.empty() && utf8_[0] == static_cast<char>(ZC_MEMORY_NAME_MARK)) return utf16::FromUtf8("./" + utf8_);
  return utf16::FromUtf8(utf8_);
}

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

bool ReadWholeFile(const Path& path, std::vector<std::uint8_t>* bytes, std::uint64_t maxBytes) {
  bytes->clear();
  if (!path.Unreadable().empty()) return false;  // a folder or a device has no end to read to
  std::FILE* file = path.Open("rb");
  if (!file) return false;
  std::uint8_t chunk[65536];
  bool ok = true;
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file);
    // The size never passes maxBytes, so this subtraction cannot wrap, whereas size plus n could
    // near the top of the range. With maxBytes 10, a 12-byte file fails here at once. Chunks
    // stored before a failure stay in the vector.
    if (n > maxBytes - bytes->size()) {
      ok = false;
      break;
    }
    bytes->insert(bytes->end(), chunk, chunk + n);
    // A short count means the end of the file or an error, and ferror() tells them apart. A file
    // of exactly 65536 bytes takes a second read, which returns 0.
    if (n < sizeof chunk) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  return ok;
}

bool Path::ReadHead(std::uint8_t* out, std::size_t count) const {
  if (IsStream()) return false;  // a look would block, or take the data from its reader
  std::FILE* file = Open("rb");
  if (!file) return false;
  const bool ok = std::fread(out, 1, count, file) == count;
  std::fclose(file);
  return ok;
}

bool Path::ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
  // The seek takes a signed offset, so a larger one would turn negative. An offset past the end
  // can still seek, and the short fread then gives false.
  if (offset > static_cast<std::uint64_t>(INT64_MAX) || IsStream()) return false;
  std::FILE* file = Open("rb");
  if (!file) return false;
#if defined(_WIN32)
  bool ok = _fseeki64(file, static_cast<std::int64_t>(offset), SEEK_SET) == 0;
#else
  bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
  ok = ok && std::fread(out, 1, count, file) == count;
  std::fclose(file);
  return ok;
}

std::string Path::Unreadable() const {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(Native(), ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return "no such file";
    std::string words = ec.message();
    if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
  }
  // The types are sorted out before the trial open below, since opening a FIFO for reading waits
  // for a writer. A FIFO or socket ends as "is not a regular file".
  if (std::filesystem::is_directory(st)) return "is a folder";
  if (std::filesystem::is_character_file(st) || std::filesystem::is_block_file(st)) return "is a device";
  if (!std::filesystem::is_regular_file(st)) return "is not a regular file";
  // A file that is there but may not be read says so ("permission denied"), rather than fail
  // later as a file that could not be opened.
  std::FILE* file = Open("rb");
  if (!file) return SystemWords(errno);
  std::fclose(file);
  return {};
}

bool Path::IsStream() const {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(Native(), ec);
  return !ec && (std::filesystem::is_fifo(st) || std::filesystem::is_socket(st));
}

std::string Shown(const std::string& name) {
  const auto* b = reinterpret_cast<const unsigned char*>(name.data());
  const std::size_t n = name.size();
  // The length of the valid UTF-8 sequence at i, or 0.
  const auto sequence = [&](std::size_t i) -> std::size_t {
    const unsigned char c = b[i];
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || len > n - i) return 0;
    for (std::size_t k = 1; k < len; ++k)
      if ((b[i + k] & 0xC0) != 0x80) return 0;
    // The mask keeps the payload bits of the lead byte. For C3 A9, len is 2, 0x7F >> 2 is 0x1F, C3
    // gives 3, and (3 << 6) | 0x29 is 0xE9.
    std::uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (b[i + k] & 0x3F);
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past U+10FFFF: C0 AF decodes to 0x2F, below
    // the least value 0x80 for two bytes, so its bytes are escaped.
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
  };
#if defined(_WIN32)
  constexpr unsigned char kEscape = 0;  // the backslash separates folders there
#else
  constexpr unsigned char kEscape = '\\';
#endif
  const auto plain = [&](unsigned char c) { return c >= 0x20 && c != 0x7F && c != '"' && c != kEscape && c != '\''; };
  bool needsQuotes = false;
  for (std::size_t i = 0; i < n && !needsQuotes;) {
    const std::size_t len = sequence(i);
    needsQuotes = len == 0 || (len == 1 && !plain(b[i]));
    i += len ? len : 1;
  }
  if (!needsQuotes) return name;
  std::string out = "\"";
  for (std::size_t i = 0; i < n;) {
    const std::size_t len = sequence(i);
    // A single quote forces the double quotes but needs no escape inside them: it's becomes
    // "it's".
    if (len > 1 || (len == 1 && (plain(b[i]) || b[i] == '\''))) {
      out.append(name, i, len);
      i += len;
      continue;
    }
    // Takes one byte rather than a whole bad sequence, so decoding resumes at the very next byte
    // and valid text after a stray FF is kept.
    const unsigned char c = b[i++];
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case kEscape: out += "\\\\"; break;
      default: {
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  return out + "\"";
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
  // The array and its strings are one block that the caller must free; the words were copied out
  // before this.
  LocalFree(wide);
  return words;
#else
  // argc may be 0, and skipping a program name would then put the start past the end.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
}

}  // namespace host
