// The system calls under the atomic writer, one file per platform (SystemPosix.cpp,
// SystemWin.cpp). Everything here works from what was opened rather than from names: the target
// is opened with the system's own walk of symbolic links, the temporary file is made in the
// folder of the file actually opened, and identities are compared before anything replaces a
// name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace host::files {

#if defined(_WIN32)
using Handle = void*;
inline Handle NoHandle() noexcept { return reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1)); }
#else
using Handle = int;
inline Handle NoHandle() noexcept { return -1; }
#endif

void CloseHandle(Handle handle) noexcept;

// A system handle closed by its owner.
class OwnedHandle {
 public:
  OwnedHandle() noexcept = default;
  explicit OwnedHandle(Handle h) noexcept : h_(h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, NoHandle())) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      Reset();
      h_ = std::exchange(o.h_, NoHandle());
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { Reset(); }
  Handle get() const noexcept { return h_; }
  // The handle, no longer owned.
  Handle Release() noexcept { return std::exchange(h_, NoHandle()); }
  explicit operator bool() const noexcept { return h_ != NoHandle(); }
  void Reset() noexcept {
    if (h_ != NoHandle()) CloseHandle(std::exchange(h_, NoHandle()));
  }

 private:
  Handle h_ = NoHandle();
};

// Which file a handle is, and what it held when it was looked at.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified = 0;  // nanoseconds
  std::uint32_t mode = 0;     // permission bits, set-ID bits included
  std::uint32_t owner = 0, group = 0;

  bool SameFile(const FileIdentity& o) const noexcept { return device == o.device && inode == o.inode; }
  bool Unchanged(const FileIdentity& o) const noexcept {
    return SameFile(o) && size == o.size && modified == o.modified;
  }
};

// The file a write to a name replaces.
struct Target {
  OwnedHandle file;                  // the file itself, when it exists
  OwnedHandle folder;                // the folder that holds it (POSIX)
  std::filesystem::path folderPath;  // that folder's name ("" for the current folder)
  std::filesystem::path name;        // the file's name in it
  FileIdentity identity;             // of `file`
  bool exists = false;
  bool folderReadable = true;        // false: the folder can be written but not listed or flushed

  std::filesystem::path Full() const { return folderPath.empty() ? name : folderPath / name; }
};

// Opens `given` for writing (and reading, for an edit) as the system opens it, links followed
// by the system's own rules, and finds the folder of the file actually opened. False with the
// reason where the system refuses the open, where the file is not a regular file, or where the
// name is a link to nothing. A name that is not there yet gives a Target that does not exist,
// in the folder the name gives.
bool OpenTarget(const std::filesystem::path& given, bool forEdit, Target* out, std::string* why);

// Takes the exclusive advisory lock on the target (flock; LockFileEx past the end on Windows),
// waiting while another writer holds it. False with the reason when it stays held too long.
bool LockTarget(const Target& target, std::string* why);

// The target's name still opens the file that was opened (another writer did not replace it
// while this one waited); the identity is read again.
bool StillAtName(Target* target);

// Creates `name` in the target's folder, refusing to follow a link or reuse a name
// (O_CREAT|O_EXCL|O_NOFOLLOW), readable and writable only by this user. *clash when the name
// was taken.
bool CreateTemporary(const Target& target, const std::filesystem::path& name, OwnedHandle* out,
                     bool* clash, std::string* why);

// Copies the target's bytes into `temp` (a reflink or the kernel's copy where it can).
bool CopyContents(const Target& target, Handle temp, std::string* why);

// Empties `file`.
bool Truncate(Handle file, std::string* why);

// Gives `temp` what the file it replaces had: owner and group where the system allows, the
// extended attributes it can, and the permission bits, without set-user-ID or set-group-ID
// when the owner or group could not be kept. A new file gets the umask's bits.
bool TakeOverAttributes(const Target& target, Handle temp, std::string* why);

bool Flush(Handle file, std::string* why);

// Renames `tempName` over the target and flushes the folder, after checking that the
// temporary name is still `temp` and, for an edit, that the target is still the file that was
// copied, unchanged. Closes `temp` and the target where the system needs it (Windows).
// flushFolder false leaves the folder's flush to a later one (DeferredFlush).
bool Replace(Target* target, const std::filesystem::path& tempName, OwnedHandle* temp, bool edit,
             bool flushFolder, std::string* why);

// Removes `tempName` from the target's folder when it is still `temp`.
void RemoveTemporary(const Target& target, const std::filesystem::path& tempName, OwnedHandle* temp) noexcept;

FileIdentity IdentityOf(Handle file);
#if !defined(_WIN32)
// The same in the one look that also tells whether the file is a regular one (*regular false,
// and no identity, when it cannot be looked at).
FileIdentity IdentityOf(Handle file, bool* regular);
#endif

// A name that opens `file` itself, whatever becomes of its name (/proc/self/fd/N), or
// `fallback` where the system has none.
std::filesystem::path NameOfHandle(Handle file, const std::filesystem::path& fallback);

// A stdio stream over a copy of `file`'s handle, for writers that take one.
std::FILE* StreamOf(Handle file, const char* mode);

// A key that tells folders apart for the stale sweep.
std::string FolderKey(const Target& target);

// Calls `each` with every name in the target's folder.
void ListFolder(const Target& target, const std::function<void(const std::filesystem::path::string_type&)>& each);

// Removes `name` from the target's folder when it is a regular file this user owns.
void RemoveStale(const Target& target, const std::filesystem::path& name) noexcept;

std::uint64_t ProcessId() noexcept;
bool ProcessAlive(std::uint64_t pid) noexcept;

// Why `path` cannot be written as a file ("is a folder", "is a device", "is not a regular
// file", the system's words when it cannot be looked at), or "" when it is a regular file or
// is not there; *exists says which.
std::string TargetRefusal(const std::filesystem::path& path, bool* exists);

}  // namespace host::files
