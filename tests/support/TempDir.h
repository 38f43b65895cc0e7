// A fresh folder in the system's temporary folder that a test owns, removed with everything in
// it on destruction. `dir / "name"` is the path of an entry in it, as a string.
#pragma once

#if defined(_WIN32)
#include <process.h>
#else
#include <stdlib.h>
#endif

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class TempDir {
 public:
  // `prefix` begins the folder's name ("bmpf-batch").
  explicit TempDir(std::string_view prefix = "bmpf-test") {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
#if defined(_WIN32)
    // No mkdtemp here: the name takes the process id and a counter, and the folder is created
    // exclusively, trying the next number while the name is taken.
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; path_.empty() && attempt < 1000; ++attempt) {
      std::filesystem::path candidate =
          base / (std::string(prefix) + "-" + std::to_string(_getpid()) + "-" + std::to_string(++counter));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("cannot create a temporary folder in " + base.string());
#else
    std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder from " + pattern);
    path_ = pattern;
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& Path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace testsupport
