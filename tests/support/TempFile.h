// A temporary file that a test owns: created with the given bytes under a unique name in the
// system's temporary folder, removed on destruction. Path16() is the zero-terminated UTF-16 name
// that the kernel's FileOpen takes.
#pragma once

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/Utf16.h"

namespace testsupport {

// UTF-8 to UTF-16, as the kernel's FileOpen takes a name.
inline std::u16string Utf16(std::string_view utf8) { return utf16::FromUtf8(utf8); }

class TempFile {
 public:
  // A file holding `bytes`; `suffix` ends its name (".bmp", ".ico").
  explicit TempFile(const std::vector<std::uint8_t>& bytes, std::string_view suffix = ".bin") {
    std::string pattern = (std::filesystem::temp_directory_path() / "bmpf-test-XXXXXX").string();
    pattern += suffix;
#if defined(_WIN32)
    // No mkstemps here: the XXXXXX become the process id and a counter, and the file is
    // created exclusively, trying the next number while the name is taken.
    static std::atomic<unsigned> counter{0};
    const std::string stem = pattern.substr(0, pattern.size() - suffix.size() - 6);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 1000; ++attempt) {
      path_ = stem + std::to_string(_getpid()) + "-" + std::to_string(++counter) + std::string(suffix);
      fd = _open(path_.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    }
    if (fd < 0) throw std::runtime_error("cannot create a temporary file from " + pattern);
    _close(fd);
#else
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw std::runtime_error("cannot create a temporary file from " + pattern);
    close(fd);
    path_ = name.data();
#endif
    path16_ = Utf16(path_);
    Write(bytes);
  }
  // A name in the temporary folder where no file is (yet): for saves that create their file.
  static TempFile Unused(std::string_view suffix = ".bin") {
    TempFile f({}, suffix);
    std::remove(f.path_.c_str());
    return f;
  }

  TempFile(TempFile&& o) noexcept : path_(std::move(o.path_)), path16_(std::move(o.path16_)) { o.path_.clear(); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
  }

  const std::string& Path() const noexcept { return path_; }
  const std::u16string& Path16() const noexcept { return path16_; }
  const char16_t* Name16() const noexcept { return path16_.c_str(); }

  // Replaces the file's contents.
  void Write(const std::vector<std::uint8_t>& bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path_);
  }
  // The file's contents now (empty when it does not exist).
  std::vector<std::uint8_t> Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
  std::u16string path16_;
};

}  // namespace testsupport
