// File names as the host takes them: UTF-8 text (on Linux any bytes, as the system's names are),
// and the one place they become the system's own form. Every file the host opens itself goes
// through a Path: on Windows the name is converted to UTF-16 and the wide-character calls open
// it, so a name outside the ANSI code page works; elsewhere the bytes are used as they are. The
// kernel's records take the UTF-16 form of kernel/Utf16.h, which carries every byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

class Path {
 public:
  Path(std::string utf8) : utf8_(std::move(utf8)) {}  // NOLINT: a name is a path
  Path(const char* utf8) : utf8_(utf8) {}             // NOLINT
  // The name of a std::filesystem path, back in the host's form.
  Path(const std::filesystem::path& native);          // NOLINT

  const std::string& Utf8() const noexcept { return utf8_; }
  // The UTF-16 name a request record and the kernel's FileOpen take: never one of the kernel's
  // names of bytes in memory (a relative name that begins like one is given as "./" + name).
  std::u16string Kernel() const;
  // The name for std::filesystem (wide on Windows).
  std::filesystem::path Native() const;

  // fopen's modes ("rb", "wb"); null when the system refuses.
  std::FILE* Open(const char* mode) const;
  // The first `count` bytes; false when the file is shorter or cannot be read.
  bool ReadHead(std::uint8_t* out, std::size_t count) const;
  // `count` bytes from `offset` on; false when the file is shorter or cannot be read.
  bool ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const;
  // Why the file cannot be read as a source ("no such file", "is a folder", "is a device",
  // "is not a regular file", the system's words), or "" when it is a regular file.
  std::string Unreadable() const;
  // A FIFO or a socket: a stream that can be read only once, from its start.
  bool IsStream() const;
  // Removes the file; false when it could not be removed.
  bool Remove() const;

 private:
  std::string utf8_;
};

// The most a whole-file read takes in: 2 GiB.
inline constexpr std::uint64_t kDefaultMaxInputBytes = std::uint64_t{2} << 30;

// The whole file; false when it cannot be opened or read, or holds more than maxBytes.
bool ReadWholeFile(const Path& path, std::vector<std::uint8_t>* bytes,
                   std::uint64_t maxBytes = kDefaultMaxInputBytes);

// The name as an error line shows it: as it is when it holds only printable characters of
// valid UTF-8 and no quote or backslash, else in double quotes with control characters,
// quotes, backslashes and bytes that are not UTF-8 escaped (\n, \", \xFF), so that a message
// stays on one line whatever the name holds.
std::string Shown(const std::string& name);

// The program's arguments after its name, in UTF-8: on Windows from the UTF-16 command line
// (argv holds them in the ANSI code page), elsewhere argv as it is.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace host
