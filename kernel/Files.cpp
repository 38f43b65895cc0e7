// Files: handles are 64-bit ids mapped to the platform's descriptors. A descriptor is closed
// when its last user lets go, so a FileClose racing a FileRead on another thread never turns
// the read onto a descriptor number the system has meanwhile handed to someone else.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdint>
#include <map>
#include <memory>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "Internal.h"
#include "ZelcoreHostServices.h"
#include "base/Utf16.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zc {

bool Utf16ToUtf8(const char16_t* name, std::string& out) {
  out.clear();
  if (!name || !*name) return false;
  constexpr std::size_t kMaxUnits = 32767;
  std::size_t units = 0;
  while (name[units]) {
    if (++units > kMaxUnits) return false;
  }
  // Escaped bytes come back as the bytes they stand for; other lone surrogates name nothing.
  return utf16::ToUtf8(std::u16string_view(name, units), &out);
}

namespace {

#if defined(_WIN32)
int SysClose(int fd) { return _close(fd); }
long long SysSeek(int fd, long long off, int whence) { return _lseeki64(fd, off, whence); }
int SysRead(int fd, void* buf, unsigned n) { return _read(fd, buf, n); }
int SysWrite(int fd, const void* buf, unsigned n) { return _write(fd, buf, n); }
int SysTruncate(int fd, long long size) { return _chsize_s(fd, size) == 0 ? 0 : -1; }
long long SysSize(int fd) { return _filelengthi64(fd); }
#else
int SysClose(int fd) { return ::close(fd); }
long long SysSeek(int fd, long long off, int whence) { return ::lseek(fd, off, whence); }
long SysRead(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
long SysWrite(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
int SysTruncate(int fd, long long size) { return ::ftruncate(fd, size); }
long long SysSize(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
#endif

// Write-behind: once this many bytes have been written since the last start, the system is
// asked to start writing the file's changed pages to the disk.
constexpr std::uint64_t kWriteBehindBytes = 4ull << 20;

// Bytes a host named (zcNameMemoryFile). One holder is shared by the name's entry and by every
// handle opened through the name: the last of them to let go hands the bytes back to the host.
struct NamedMemory {
  const void* data;
  std::uint64_t size;
  void (*release)(void*);
  void* user;
  ~NamedMemory() {
    if (release) release(user);
  }
};

// A handle's file: a system descriptor, or bytes in the host's memory (fd -1) read from a
// position of the handle's own.
struct OpenDescriptor {
  int fd;
  bool writeBehind = false;
  std::atomic<std::uint64_t> unstarted{0};  // bytes written since write-back last started
  const unsigned char* bytes = nullptr;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  std::shared_ptr<const NamedMemory> named;  // what keeps bytes alive, when opened by a name
  OpenDescriptor(int d, bool behind) : fd(d), writeBehind(behind) {}
  OpenDescriptor(const void* data, std::uint64_t length)
      : fd(-1), bytes(static_cast<const unsigned char*>(data)), size(length) {}
  explicit OpenDescriptor(std::shared_ptr<const NamedMemory> memory)
      : fd(-1), bytes(static_cast<const unsigned char*>(memory->data)), size(memory->size), named(std::move(memory)) {}
  ~OpenDescriptor() {
    if (fd >= 0) SysClose(fd);
  }
  OpenDescriptor(const OpenDescriptor&) = delete;
  OpenDescriptor& operator=(const OpenDescriptor&) = delete;
  bool InMemory() const noexcept { return fd < 0; }
};

// The open handles, in shards by handle number: every open, read, seek and close looks a handle
// up, from many threads at once, and threads working on files of their own seldom meet in one
// shard. Handle numbers are never given twice.
struct FileShard {
  std::mutex mutex;
  std::map<std::int64_t, std::shared_ptr<OpenDescriptor>> files;
};
constexpr std::size_t kFileShards = 64;
FileShard gFileShards[kFileShards];
std::atomic<std::int64_t> gNextHandle{1};

FileShard& ShardOf(std::int64_t handle) {
  return gFileShards[static_cast<std::uint64_t>(handle) % kFileShards];
}

// zcSetWriteBehind's setting for the files this thread opens.
thread_local bool tWriteBehind = false;

// Counts `bytes` written through `d` and, every kWriteBehindBytes, starts the write-back of the
// file's changed pages without waiting for it (Linux only; elsewhere the flush does it all).
void WroteBehind(OpenDescriptor& d, std::uint64_t bytes) {
  if (!d.writeBehind) return;
  if (d.unstarted.fetch_add(bytes) + bytes < kWriteBehindBytes) return;
  d.unstarted.store(0);
#if defined(__linux__)
  ::sync_file_range(d.fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // a hint: its answer changes nothing
#endif
}

std::shared_ptr<OpenDescriptor> Lookup(std::int64_t handle) {
  FileShard& shard = ShardOf(handle);
  std::lock_guard<std::mutex> lock(shard.mutex);
  auto it = shard.files.find(handle);
  return it == shard.files.end() ? nullptr : it->second;
}

// Names a host gave to bytes in memory (zcNameMemoryFile): FileOpen reads them from there.
std::shared_mutex gNamesMutex;
std::map<std::u16string, std::shared_ptr<const NamedMemory>> gNamedBytes;

// A name of bytes in memory, never one of the file system.
bool IsMemoryName(const char16_t* name) noexcept { return name[0] == ZC_MEMORY_NAME_MARK; }

// The bytes named `name`, when a host named them; else null.
std::shared_ptr<const NamedMemory> NamedBytes(const char16_t* name) {
  std::shared_lock<std::shared_mutex> lock(gNamesMutex);
  const auto it = gNamedBytes.find(name);
  return it == gNamedBytes.end() ? nullptr : it->second;
}

// The errno of the last refused call on this thread, for zcTakeFileError.
thread_local int tLastError = 0;

// Keeps errno for the host, and answers `answer`.
template <class T>
T Refused(T answer) {
  if (errno != 0) tLastError = errno;
  return answer;
}

int OpenNative(const char16_t* name, int oflag, int mode) {
#if defined(_WIN32)
  // Windows takes the UTF-16 name as it is; the check still rejects lone surrogates that
  // carry no byte.
  std::string utf8;
  if (!Utf16ToUtf8(name, utf8)) return -1;
  int fd = -1;
  if (_wsopen_s(&fd, reinterpret_cast<const wchar_t*>(name), oflag | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, mode) != 0)
    return Refused(-1);
  return fd;
#else
  std::string utf8;
  if (!Utf16ToUtf8(name, utf8)) return -1;
  // Only regular files: a folder, a device or a pipe is refused before any open, because opening
  // a FIFO blocks until a writer comes and takes the data from whoever reads it next. The open
  // itself does not block either, for a name that turns into a FIFO after the look.
  struct stat st {};
  if (::stat(utf8.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return -1;
  int fd;
  do {
    fd = ::open(utf8.c_str(), oflag | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Refused(-1);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
#endif
}

// A new handle for d; -1 when it cannot be recorded.
std::int64_t Record(std::shared_ptr<OpenDescriptor> d) {
  try {
    const std::int64_t h = gNextHandle.fetch_add(1);
    FileShard& shard = ShardOf(h);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.files.emplace(h, std::move(d));
    gOpenFiles.fetch_add(1);
    return h;
  } catch (...) {
    return -1;
  }
}

}  // namespace
}  // namespace zc

extern "C" {

// Flags: the low two bits choose the access (0 read, 1 write, 2 read and write); 0x100 creates
// the file, or empties it when it exists, so that a fresh save never leaves old bytes behind.
// A create without write access opens for reading and writing. Permission applies to a file
// that is created: 0x100 readable, 0x80 writable.
ZC_API int64_t FileOpen(const char16_t* name, int32_t flags, int32_t permission) {
  if (zc::ShouldFail(ZC_OP_FILEOPEN)) return -1;
  if (!name || (flags & ~0x103) != 0 || (flags & 3) == 3) return -1;
  const bool create = (flags & ZC_OPEN_CREATE) != 0;
  // A memory name is never handed to the file system: its bytes for reading, or nothing.
  if (zc::IsMemoryName(name)) {
    if (flags != ZC_OPEN_READ) return -1;
    try {
      std::shared_ptr<const zc::NamedMemory> named = zc::NamedBytes(name);
      if (!named) return -1;
      return zc::Record(std::make_shared<zc::OpenDescriptor>(std::move(named)));
    } catch (...) {
      return -1;
    }
  }
  int access = flags & 3;
#if defined(_WIN32)
  int oflag = access == 0 ? _O_RDONLY : access == 1 ? _O_WRONLY : _O_RDWR;
  if (create) oflag = (access == 1 ? _O_WRONLY : _O_RDWR) | _O_CREAT | _O_TRUNC;
  int mode = ((permission & ZC_PERM_READ) ? _S_IREAD : 0) | ((permission & ZC_PERM_WRITE) ? _S_IWRITE : 0);
#else
  int oflag = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  if (create) oflag = (access == 1 ? O_WRONLY : O_RDWR) | O_CREAT | O_TRUNC;
  // A file the kernel may write is one its user may also read back (as on Windows, where
  // every file is readable); the process's umask applies as usual.
  int mode = ((permission & ZC_PERM_READ) ? 0444 : 0) | ((permission & ZC_PERM_WRITE) ? 0666 : 0);
#endif
  int fd = zc::OpenNative(name, oflag, mode);
  if (fd < 0) return -1;
  std::shared_ptr<zc::OpenDescriptor> d;
  try {
    d = std::make_shared<zc::OpenDescriptor>(fd, access != 0 && zc::tWriteBehind);
  } catch (...) {
    zc::SysClose(fd);
    return -1;
  }
  return zc::Record(std::move(d));  // on failure the descriptor's owner closes it
}

ZC_API int64_t zcOpenMemoryFile(const void* data, uint64_t size) {
  if (!data && size) return -1;
  if (size > static_cast<std::uint64_t>(INT64_MAX)) return -1;
  std::shared_ptr<zc::OpenDescriptor> d;
  try {
    d = std::make_shared<zc::OpenDescriptor>(data, size);
  } catch (...) {
    return -1;
  }
  return zc::Record(std::move(d));
}

ZC_API int32_t zcNameMemoryFile(const char16_t* name, const void* data, uint64_t size, void (*release)(void*),
                                void* user) {
  if (!name || !zc::IsMemoryName(name) || (!data && size) || size > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  try {
    // Not armed until it is in the map: a name refused hands nothing back.
    auto memory = std::make_shared<zc::NamedMemory>(zc::NamedMemory{data, size, nullptr, nullptr});
    std::lock_guard<std::shared_mutex> lock(zc::gNamesMutex);
    if (!zc::gNamedBytes.try_emplace(name, memory).second) return 0;
    memory->release = release;
    memory->user = user;
    return 1;
  } catch (...) {
    return 0;
  }
}

ZC_API void zcForgetMemoryFile(const char16_t* name) {
  if (!name) return;
  std::shared_ptr<const zc::NamedMemory> memory;  // let go after the lock: its release may take time
  std::lock_guard<std::shared_mutex> lock(zc::gNamesMutex);
  const auto it = zc::gNamedBytes.find(name);
  if (it == zc::gNamedBytes.end()) return;
  memory = std::move(it->second);
  zc::gNamedBytes.erase(it);
}

ZC_API int32_t FileClose(int64_t file) {
  std::shared_ptr<zc::OpenDescriptor> d;
  {
    zc::FileShard& shard = zc::ShardOf(file);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.files.find(file);
    if (it == shard.files.end()) return -1;
    d = std::move(it->second);
    shard.files.erase(it);
    zc::gOpenFiles.fetch_sub(1);
  }
  return 0;  // the descriptor closes when d (and any concurrent user) lets go
}

ZC_API int32_t FileRead(int64_t file, void* buffer, uint32_t count) {
  if (zc::ShouldFail(ZC_OP_FILEREAD)) return -1;
  auto d = zc::Lookup(file);
  if (!d || (!buffer && count)) return -1;
  std::uint32_t want = count > INT32_MAX ? INT32_MAX : count;
  if (d->InMemory()) {
    const std::uint64_t left = d->position < d->size ? d->size - d->position : 0;
    const std::uint32_t n = left < want ? static_cast<std::uint32_t>(left) : want;
    if (n) std::memcpy(buffer, d->bytes + d->position, n);
    d->position += n;
    return static_cast<int32_t>(n);
  }
  std::uint32_t done = 0;
  auto* p = static_cast<unsigned char*>(buffer);
  while (done < want) {
    auto n = zc::SysRead(d->fd, p + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zc::Refused(done ? static_cast<int32_t>(done) : -1);
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  return static_cast<int32_t>(done);
}

// A write of 0 bytes cuts the file at the current position and answers 0 (-1 when it cannot).
ZC_API int32_t FileWrite(int64_t file, const void* buffer, uint32_t count) {
  if (zc::ShouldFail(ZC_OP_FILEWRITE)) return count ? 0 : -1;
  auto d = zc::Lookup(file);
  if (!d || d->InMemory()) return -1;  // bytes in memory are read only
  if (count == 0) {
    long long pos = zc::SysSeek(d->fd, 0, SEEK_CUR);
    if (pos < 0 || zc::SysTruncate(d->fd, pos) != 0) return zc::Refused(-1);
    return 0;
  }
  if (!buffer) return -1;
  std::uint32_t want = count > INT32_MAX ? INT32_MAX : count;
  std::uint32_t done = 0;
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (done < want) {
    auto n = zc::SysWrite(d->fd, p + done, want - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return zc::Refused(done ? static_cast<int32_t>(done) : -1);
    if (n == 0) break;
    done += static_cast<std::uint32_t>(n);
  }
  zc::WroteBehind(*d, done);
  return static_cast<int32_t>(done);
}

// The target is computed here in 64 bits, so a negative or overflowing one answers -1 before
// the system sees it; positions past the end are allowed.
ZC_API int64_t FileSeek(int64_t file, int64_t offset, int32_t origin) {
  if (zc::ShouldFail(ZC_OP_FILESEEK)) return -1;
  auto d = zc::Lookup(file);
  if (!d) return -1;
  std::int64_t base;
  if (origin == 0) {
    base = 0;
  } else if (origin == 1) {
    base = d->InMemory() ? static_cast<std::int64_t>(d->position) : zc::SysSeek(d->fd, 0, SEEK_CUR);
  } else if (origin == 2) {
    // the position stays put when the target is refused
    base = d->InMemory() ? static_cast<std::int64_t>(d->size) : zc::SysSize(d->fd);
  } else {
    return -1;
  }
  if (base < 0) return -1;
  if (offset > 0 && base > INT64_MAX - offset) return -1;
  std::int64_t target = base + offset;
  if (target < 0) return -1;
  if (d->InMemory()) {
    d->position = static_cast<std::uint64_t>(target);
    return target;
  }
  long long pos = zc::SysSeek(d->fd, target, SEEK_SET);
  return pos < 0 ? -1 : pos;
}

ZC_API int32_t zcTakeFileError(void) { return std::exchange(zc::tLastError, 0); }

ZC_API int32_t zcSetWriteBehind(int32_t on) { return std::exchange(zc::tWriteBehind, on != 0) ? 1 : 0; }

}  // extern "C"
