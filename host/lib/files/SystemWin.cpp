// The atomic writer's system calls on Windows.
#if defined(_WIN32)
#include "System.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <array>
#include <chrono>
#include <thread>

#include "SystemWords.h"

namespace fs = std::filesystem;

namespace host::files {
namespace {

// Codes without a case keep their number, so 1117 becomes "system error 1117".
std::string WindowsWords(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return "permission denied";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return "no space left on device";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return "no such file or directory";
    case ERROR_SHARING_VIOLATION: return "the file is in use";
    case ERROR_LOCK_VIOLATION: return "another program keeps the file locked";
    case ERROR_WRITE_PROTECT: return "read-only file system";
    case ERROR_FILENAME_EXCED_RANGE: return "file name too long";
    default: return "system error " + std::to_string(error);
  }
}

// The result is false so that a caller can set the reason and return in one statement. `why` must
// not be null here.
bool Fail(std::string* why, std::string words) {
  *why = std::move(words);
  return false;
}

// Call this straight after the call that failed: another system call in between may overwrite the
// thread's last error.
bool FailLast(std::string* why) { return Fail(why, WindowsWords(GetLastError())); }

// Sharing deletion as well lets a file be renamed or removed while a handle opened this way is
// still open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileIdentity IdentityOfHandle(HANDLE h) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info{};
  // A failed query is not reported: the caller gets a default FileIdentity.
  if (!GetFileInformationByHandle(h, &info)) return id;
  id.device = info.dwVolumeSerialNumber;
  // The system gives 64-bit values as two halves: high 1 and low 5 make 4294967301.
  id.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  id.modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                          info.ftLastWriteTime.dwLowDateTime);
  return id;
}

// The identity of what `path` opens now, or none.
bool IdentityAt(const fs::path& path, FileIdentity* out) {
  // Access 0 asks for metadata only, so a file that others hold without sharing can still be
  // looked at. The reparse flag opens a link itself, so a link put at the name is not taken for
  // the file behind it.
  HANDLE h = CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  *out = IdentityOfHandle(h);
  ::CloseHandle(h);
  return true;
}

// The name the system followed the links to, without the \\?\ prefix that other calls may not take.
bool FinalName(HANDLE h, fs::path* out) {
  std::array<wchar_t, 32768> buffer{};
  const DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  // On success n leaves out the terminator; when the buffer is too small it is the size needed, so
  // n >= size means there is no usable name.
  if (n == 0 || n >= buffer.size()) return false;
  std::wstring name(buffer.data(), n);
  // The UNC form is tested first because it begins with the shorter prefix too. \\?\UNC\srv\dir\f
  // becomes \\srv\dir\f, and \\?\C:\a becomes C:\a.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0)
    name = L"\\\\" + name.substr(8);
  else if (name.rfind(L"\\\\?\\", 0) == 0)
    name = name.substr(4);
  *out = fs::path(name);
  return true;
}

// The lock is taken on one byte far past any end, so that it keeps other writers out without
// forbidding anyone to read the file (a Windows lock on the bytes themselves would).
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

}  // namespace

// The leading :: picks the system's function; without it this one would call itself.
void CloseHandle(Handle handle) noexcept { ::CloseHandle(handle); }

bool OpenTarget(const fs::path& given, bool forEdit, Target* out, std::string* why) {
  *out = Target{};
  if (given.empty()) return Fail(why, "no such file or directory");
  const DWORD attributes = GetFileAttributesW(given.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    // Only a missing last part of the name can mean a new file, and only when not editing. A
    // missing folder gives ERROR_PATH_NOT_FOUND and fails here.
    if (error != ERROR_FILE_NOT_FOUND || forEdit) return Fail(why, WindowsWords(error));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(given.c_str(), GetFileExInfoStandard, &data) == 0) {
      // Nothing at all there: a new file in the folder the name gives.
      out->folderPath = given.parent_path();
      out->name = given.filename();
      return true;
    }
    return Fail(why, "is a symbolic link to a file that does not exist");
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(why, "is a folder");
  // Asking for write access now makes a read-only file fail before any work is done. Without the
  // reparse flag this open follows a link to its file.
  HANDLE h = CreateFileW(given.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FailLast(why);
  out->file = OwnedHandle(h);
  if (GetFileType(h) != FILE_TYPE_DISK) return Fail(why, "is a device");
  fs::path real = given;
  // For a link, folder and name become those of the real file, so the later replacement happens
  // there and the link stays.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) && !FinalName(h, &real))
    return Fail(why, "cannot tell which folder holds the file");
  out->folderPath = real.parent_path();
  out->name = real.filename();
  // StillAtName and Replace compare against this identity, so it comes from the open handle and
  // not from the name.
  out->identity = IdentityOfHandle(h);
  out->exists = true;
  return true;
}

// Tries without blocking and sleeps between tries, so that the wait can end after about 60
// seconds. The lock belongs to target.file and goes when that handle is closed.
bool LockTarget(const Target& target, std::string* why) {
  if (!target.exists) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    if (LockFileEx(target.file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
    const DWORD error = GetLastError();
    // Any other error counts as success: the caller then goes on without a lock.
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return true;  // no locks here
    if (std::chrono::steady_clock::now() > deadline) return Fail(why, "another program keeps the file locked");
    std::this_thread::sleep_for(pause);
    // The pause doubles from 0.5 ms to 1, 2, 4, 8, 16 and 32 ms, then stays at 32, which is no
    // longer below 20.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

// While we waited for the lock, another writer may have put a new file at the name, leaving us
// with a lock on the old one. False reports that, or a name that no longer opens.
bool StillAtName(Target* target) {
  if (!target->exists) return true;
  FileIdentity now;
  if (!IdentityAt(target->Full(), &now) || !now.SameFile(target->identity)) return false;
  // Taken afresh so that changes made in place before this point do not look like a conflict to
  // Replace.
  target->identity = IdentityOfHandle(target->file.get());
  return true;
}

bool CreateTemporary(const Target& target, const fs::path& name, OwnedHandle* out, bool* clash, std::string* why) {
  *clash = false;
  const fs::path path = target.folderPath.empty() ? name : target.folderPath / name;
  // CREATE_NEW never opens an existing file. *clash sets a name already taken apart from other
  // failures, so that the caller can try another name.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *clash = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    return Fail(why, WindowsWords(error));
  }
  *out = OwnedHandle(h);
  return true;
}

bool CopyContents(const Target& target, Handle temp, std::string* why) {
  // One 64 KiB buffer for each thread keeps it off the stack and lets threads copy at the same
  // time.
  static thread_local std::array<char, 1 << 16> buffer;
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(target.file.get(), zero, nullptr, FILE_BEGIN) || !SetFilePointerEx(temp, zero, nullptr, FILE_BEGIN))
    return FailLast(why);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(target.file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) return FailLast(why);
    // A read that succeeds with zero bytes is the end of the file.
    if (n == 0) break;
    DWORD written = 0;
    if (!WriteFile(temp, buffer.data(), n, &written, nullptr)) return FailLast(why);
    if (written != n) return Fail(why, "no space left on device");
  }
  // The copy is left at its start, ready for the edit; the target's own position stays at its end.
  return SetFilePointerEx(temp, zero, nullptr, FILE_BEGIN) || FailLast(why);
}

bool Truncate(Handle file, std::string* why) {
  LARGE_INTEGER zero{};
  // SetEndOfFile cuts at the current position, so the move to 0 must come first.
  return (SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) && SetEndOfFile(file)) || FailLast(why);
}

bool TakeOverAttributes(const Target&, Handle, std::string*) { return true; }  // the folder's ACL applies

bool Flush(Handle file, std::string* why) { return FlushFileBuffers(file) || FailLast(why); }

bool Replace(Target* target, const fs::path& tempName, OwnedHandle* temp, bool edit, bool,
             std::string* why) {
  const fs::path tempPath = target->folderPath.empty() ? tempName : target->folderPath / tempName;
  // Names are checked while the handles are still open, since after the resets below only names
  // are left to go by.
  FileIdentity ours = IdentityOfHandle(temp->get()), now;
  if (!IdentityAt(tempPath, &now) || !now.SameFile(ours))
    return Fail(why, "another program replaced the temporary file; nothing was written");
  if (edit && target->exists) {
    // An edit is refused if the name no longer opens, leads to another file, or the held file
    // itself changed. A plain write skips this and replaces what is there.
    const FileIdentity held = IdentityOfHandle(target->file.get());
    if (!IdentityAt(target->Full(), &now) || !now.SameFile(target->identity) || !held.Unchanged(target->identity))
      return Fail(why, "another program changed the file during the edit; the edit was not saved");
  }
  // Windows replaces a file only when no handle of ours holds it.
  temp->Reset();
  // This also gives up the lock from LockTarget.
  target->file.Reset();
  const fs::path full = target->Full();
  // ReplaceFileW keeps the old file's attributes and access list. If it fails, the plain move
  // below is tried, which also serves a new file.
  if (target->exists && ReplaceFileW(full.c_str(), tempPath.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
    return true;
  if (MoveFileExW(tempPath.c_str(), full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  // The reason given is that of the move, not of ReplaceFileW.
  return FailLast(why);
}

void RemoveTemporary(const Target& target, const fs::path& tempName, OwnedHandle* temp) noexcept {
  // The handle goes first: with it open, the delete would only mark the file and its name could
  // linger.
  temp->Reset();
  const fs::path tempPath = target.folderPath.empty() ? tempName : target.folderPath / tempName;
  DeleteFileW(tempPath.c_str());
}

FileIdentity IdentityOf(Handle file) { return IdentityOfHandle(file); }

// Windows has no unnamed files that can be named later: every temporary file is named.
bool CreateUnnamed(const Target&, OwnedHandle*) { return false; }

bool LinkUnnamed(const Target&, Handle, const fs::path&, bool, bool* clash, std::string* why) {
  *clash = false;
  return Fail(why, "unnamed files are not available");
}

void AllowUnnamedFiles(bool) noexcept {}

void ForgetSharedFolders() noexcept {}

bool WriteAll(Handle file, const void* data, std::size_t size, std::string* why) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    // WriteFile takes a 32-bit length, so larger data goes in pieces: 2.5 GiB is written as 1, 1
    // and 0.5 GiB.
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!WriteFile(file, at, chunk, &written, nullptr)) return FailLast(why);
    // Without this check a write that makes no progress would loop forever.
    if (written == 0) return Fail(why, "no space left on device");
    at += written;
    size -= written;
  }
  return true;
}

fs::path NameOfHandle(Handle, const fs::path& fallback) { return fallback; }

std::FILE* StreamOf(Handle file, const char* mode) {
  HANDLE copy = nullptr;
  // The stream gets a duplicate, so fclose leaves the caller's handle open. Both share one file
  // position.
  if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return nullptr;
  // From here the descriptor owns the duplicate, so a later failure closes fd and not the handle.
  const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(copy), _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(copy);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, mode);
  if (!stream) _close(fd);
  return stream;
}

std::string FolderKey(const Target& target) {
  std::error_code ec;
  // Made absolute so that a relative and a full spelling of a folder give the same key; an empty
  // key means that failed.
  const fs::path folder = fs::absolute(target.folderPath.empty() ? fs::path(L".") : target.folderPath, ec);
  return ec ? std::string() : folder.string();
}

void ListFolder(const Target& target, const std::function<void(const fs::path::string_type&)>& each) {
  const fs::path pattern = (target.folderPath.empty() ? fs::path(L".") : target.folderPath) / L"*";
  WIN32_FIND_DATAW found{};
  HANDLE h = FindFirstFileW(pattern.c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return;
  // The callback gets bare names, folders and the "." and ".." entries included, so it must do its
  // own filtering.
  do each(found.cFileName);
  while (FindNextFileW(h, &found));
  FindClose(h);
}

void RemoveStale(const Target& target, const fs::path& name) noexcept {
  const fs::path path = target.folderPath.empty() ? name : target.folderPath / name;
  DeleteFileW(path.c_str());
}

std::uint64_t ProcessId() noexcept { return GetCurrentProcessId(); }

bool ProcessAlive(std::uint64_t pid) noexcept {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // Being denied access still proves that the process exists.
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides.
  const bool alive = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return alive;
}

// Empty words mean no objection: either nothing is there (*exists false) or a regular file is
// (*exists true).
std::string TargetRefusal(const fs::path& path, bool* exists) {
  *exists = false;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec == std::errc::no_such_file_or_directory) return {};
  // *exists stays false here although the file may be there, so look at the words first.
  if (ec) return LowerFirst(ec.message());
  *exists = true;
  if (fs::is_directory(st)) return "is a folder";
  if (fs::is_character_file(st) || fs::is_block_file(st)) return "is a device";
  if (!fs::is_regular_file(st)) return "is not a regular file";
  return {};
}

}  // namespace host::files
#endif
