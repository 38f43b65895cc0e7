#include "AtomicFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "DeferredFlush.h"
#include "TempSlots.h"

namespace fs = std::filesystem;

namespace host {
namespace {

using Native = fs::path::string_type;

Native NativeText(std::string_view ascii) { return Native(ascii.begin(), ascii.end()); }

// ---------------------------------------------------------------------------------------------
// Names: ".bmpf-PID-RANDOM.tmp", at most 31 bytes whatever the target is called, so that every
// name the system accepts can be written; the random part keeps other users from planting the
// names a process will use.

constexpr std::string_view kPrefix = ".bmpf-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kRandomLetters = "abcdefghijklmnopqrstuvwxyz234567";
constexpr std::size_t kRandomLength = 10;
// The names of earlier versions, ".NAME.PID.N.bmpf-tmp", are still recognised as stale.
constexpr std::string_view kOldSuffix = ".bmpf-tmp";

std::uint64_t Mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

fs::path NewTempName() {
  static const std::uint64_t key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t bits = Mix(key ^ Mix(counter.fetch_add(1) ^ (files::ProcessId() << 40)));
  std::string name(kPrefix);
  name += std::to_string(files::ProcessId());
  name += '-';
  for (std::size_t i = 0; i < kRandomLength; ++i, bits >>= 5) name += kRandomLetters[bits & 31];
  name += kSuffix;
  return fs::path(NativeText(name));
}

bool ParseDigits(const Native& name, std::size_t from, std::size_t to, std::uint64_t* value) {
  if (from >= to || to - from > 19) return false;
  std::uint64_t v = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(name[i] - '0');
  }
  *value = v;
  return true;
}

bool EndsWith(const Native& name, std::string_view tail) {
  return name.size() >= tail.size() && std::equal(tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()));
}

// ---------------------------------------------------------------------------------------------
// The temporary files this process is writing, by identity: a writer asked to replace one of
// them writes straight into it.

std::mutex gLiveMutex;
std::vector<files::FileIdentity> gLive;

bool IsLive(const files::FileIdentity& id) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  return std::any_of(gLive.begin(), gLive.end(), [&](const files::FileIdentity& l) { return l.SameFile(id); });
}

void AddLive(const files::FileIdentity& id) {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  gLive.push_back(id);
}

void RemoveLive(const files::FileIdentity& id) noexcept {
  std::lock_guard<std::mutex> lock(gLiveMutex);
  const auto it = std::find_if(gLive.begin(), gLive.end(), [&](const files::FileIdentity& l) { return l.SameFile(id); });
  if (it != gLive.end()) gLive.erase(it);
}

// ---------------------------------------------------------------------------------------------
// Temporary files that killed processes left behind go on the first write into their folder in
// each process: one listing per folder, not one per write, so a batch into one folder stays
// linear.

void SweepOnce(const files::Target& target) {
  if (!target.folderReadable) return;
  static std::mutex mutex;
  static std::set<std::string> swept;
  // The name as well as the identity: a folder removed and made again may get the same inode.
  std::string key = files::FolderKey(target);
  if (key.empty()) return;
  key += '/';
  key += Path(target.folderPath).Utf8();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(key).second) return;
  }
  const std::uint64_t self = files::ProcessId();
  std::vector<Native> stale;
  files::ListFolder(target, [&](const Native& name) {
    std::uint64_t pid = 0;
    if (IsTemporaryName(name, &pid) && pid != self && !files::ProcessAlive(pid)) stale.push_back(name);
  });
  for (const Native& name : stale) files::RemoveStale(target, fs::path(name));
}

}  // namespace

bool IsTemporaryName(const Native& name, std::uint64_t* pid) {
  std::uint64_t scratch = 0;
  if (!pid) pid = &scratch;
  if (name.size() > kPrefix.size() + kSuffix.size() + kRandomLength + 1 &&
      std::equal(kPrefix.begin(), kPrefix.end(), name.begin()) && EndsWith(name, kSuffix)) {
    const std::size_t randomAt = name.size() - kSuffix.size() - kRandomLength;
    if (name[randomAt - 1] != '-') return false;
    for (std::size_t i = randomAt; i < randomAt + kRandomLength; ++i)
      if (kRandomLetters.find(static_cast<char>(name[i])) == std::string_view::npos) return false;
    return ParseDigits(name, kPrefix.size(), randomAt - 1, pid);
  }
  if (name.size() > kOldSuffix.size() + 4 && name[0] == '.' && EndsWith(name, kOldSuffix)) {
    const std::size_t end = name.size() - kOldSuffix.size();
    const std::size_t countDot = name.rfind('.', end - 1);
    if (countDot == Native::npos || countDot == 0) return false;
    const std::size_t pidDot = name.rfind('.', countDot - 1);
    std::uint64_t n = 0;
    return pidDot != Native::npos && pidDot > 0 && ParseDigits(name, countDot + 1, end, &n) &&
           ParseDigits(name, pidDot + 1, countDot, pid);
  }
  return false;
}

std::string RefusedTarget(const Path& target, bool* exists) {
  bool scratch = false;
  return files::TargetRefusal(target.Native(), exists ? exists : &scratch);
}

std::optional<AtomicFile> AtomicFile::Create(const Path& target, AtomicMode mode, std::string* why, bool byName) {
  std::string scratch;
  if (!why) why = &scratch;
  AtomicFile file;
  file.edit_ = mode == AtomicMode::kEdit;
  const fs::path given = target.Native();
  // A writer that finds its target replaced after waiting for the lock starts over on the new file.
  for (int round = 0;; ++round) {
    if (!files::OpenTarget(given, file.edit_, &file.target_, why)) return std::nullopt;
    if (file.target_.exists && IsLive(file.target_.identity)) {
      file.nested_ = true;
      file.tempPath_ = given;
      file.temp_ = std::move(file.target_.file);
      if (!file.edit_ && !files::Truncate(file.temp_.get(), why)) return std::nullopt;
      return file;
    }
    if (!files::LockTarget(file.target_, why)) return std::nullopt;
    if (files::StillAtName(&file.target_)) break;
    if (round == 10) {
      *why = "another program keeps replacing the file";
      return std::nullopt;
    }
  }

  SweepOnce(file.target_);
  // A new file needs no name until it is done: nothing to clean after a kill, and one change of
  // the folder (the link) in place of three (create, rename, and the name's removal).
  if (!byName && !file.target_.exists && !file.edit_ && files::CreateUnnamed(file.target_, &file.temp_)) {
    // Only a name opens a file for a nested writer: it joins the live ones when it gets one.
    file.unnamed_ = true;
    file.tempPath_ = files::NameOfHandle(file.temp_.get(), fs::path());
    return file;
  }
  for (int attempt = 0;; ++attempt) {
    bool clash = false;
    file.tempName_ = NewTempName();
    if (files::CreateTemporary(file.target_, file.tempName_, &file.temp_, &clash, why)) break;
    if (!clash) return std::nullopt;
    if (attempt == 100) {
      *why = "no free temporary name in its folder";
      return std::nullopt;
    }
  }
  file.tempPath_ = file.target_.folderPath.empty() ? file.tempName_ : file.target_.folderPath / file.tempName_;
  file.tempIdentity_ = files::IdentityOf(file.temp_.get());
  AddLive(file.tempIdentity_);
  file.HoldName();
  if (file.edit_ && !files::CopyContents(file.target_, file.temp_.get(), why)) return std::nullopt;  // Discard() removes it
  return file;
}

void AtomicFile::HoldName() {
  std::error_code ec;
  const fs::path absolute = fs::absolute(tempPath_, ec);
  slot_ = files::HoldForSignals(ec ? tempPath_ : absolute, files::SlotKind::kFile);
}

bool AtomicFile::GiveTemporaryName(std::string* why) {
  for (int attempt = 0;; ++attempt) {
    bool clash = false;
    const fs::path name = NewTempName();
    if (files::LinkUnnamed(target_, temp_.get(), name, false, &clash, why)) {
      tempName_ = name;
      break;
    }
    if (!clash) return false;
    if (attempt == 100) {
      *why = "no free temporary name in its folder";
      return false;
    }
  }
  unnamed_ = false;
  tempPath_ = target_.folderPath.empty() ? tempName_ : target_.folderPath / tempName_;
  tempIdentity_ = files::IdentityOf(temp_.get());
  AddLive(tempIdentity_);
  HoldName();
  return true;
}

const fs::path& AtomicFile::TempPath() {
  if (unnamed_ && !done_) {
    std::string why;
    (void)GiveTemporaryName(&why);  // else the descriptor's name, which opens the file as well
  }
  return tempPath_;
}

bool AtomicFile::Write(const void* data, std::size_t size, std::string* why) const {
  return files::WriteAll(temp_.get(), data, size, why);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)),
      temp_(std::move(other.temp_)),
      tempName_(std::move(other.tempName_)),
      tempPath_(std::move(other.tempPath_)),
      tempIdentity_(other.tempIdentity_),
      slot_(std::exchange(other.slot_, -1)),
      unnamed_(other.unnamed_),
      edit_(other.edit_),
      nested_(other.nested_),
      done_(std::exchange(other.done_, true)) {}

AtomicFile::~AtomicFile() { Discard(); }

std::u16string AtomicFile::KernelName() const { return Path(files::NameOfHandle(temp_.get(), tempPath_)).Kernel(); }

std::FILE* AtomicFile::OpenStream(const char* mode) const { return files::StreamOf(temp_.get(), mode); }

void AtomicFile::Discard() noexcept {
  if (done_) return;
  done_ = true;
  if (nested_) return;  // the outer writer owns the file
  if (unnamed_) {
    temp_.Reset();  // and with it the file
    return;
  }
  files::RemoveTemporary(target_, tempName_, &temp_);
  RemoveLive(tempIdentity_);
  files::ReleaseSlot(std::exchange(slot_, -1));
}

bool AtomicFile::Flushes() const noexcept {
  return !nested_ && !done_ && !(!target_.exists && target_.folderReadable && files::FlushIsDeferred());
}

bool AtomicFile::Commit(std::string* why) {
  std::string scratch;
  if (!why) why = &scratch;
  if (done_) {
    *why = "already committed";
    return false;
  }
  if (nested_) {
    done_ = true;
    return true;
  }
  // A new file in a batch leaves its flush to the batch's one flush at the end.
  const bool deferred = !Flushes();
  if (!files::TakeOverAttributes(target_, temp_.get(), why) || (!deferred && !files::Flush(temp_.get(), why))) {
    Discard();
    return false;
  }
  bool linked = false;
  if (unnamed_) {
    bool clash = false;
    linked = files::LinkUnnamed(target_, temp_.get(), target_.name, !deferred, &clash, why);
    // A file of that name appeared since Create(): it is replaced as any existing file would be.
    if (!linked && (!clash || !GiveTemporaryName(why))) {
      Discard();
      return false;
    }
  }
  if (!linked && !files::Replace(&target_, tempName_, &temp_, edit_, !deferred, why)) {
    Discard();
    return false;
  }
  if (deferred) files::DeferFlushOf(target_);
  done_ = true;
  temp_.Reset();
  target_.file.Reset();  // and with it the lock
  if (!unnamed_) RemoveLive(tempIdentity_);
  files::ReleaseSlot(std::exchange(slot_, -1));
  return true;
}

}  // namespace host
