// Replacing a user's file without ever leaving it half-written: the new bytes go to a temporary
// file in the target's own folder (so that the rename stays on one file system), which is
// flushed and renamed over the target, and the folder is flushed. Until Commit() the target is
// untouched; an AtomicFile that goes away uncommitted removes its temporary file, and so does
// SIGINT, SIGTERM or SIGHUP.
//
// Safe among other users and programs:
// - the target is opened as the system opens it, so a symbolic link is followed only where the
//   system would follow it (protected links, permissions), and the temporary file is made beside
//   the file actually opened; a target the user may not write is refused, as cp refuses it;
// - the new file keeps the owner, group, extended attributes and permission bits of the file it
//   replaces where the system allows, and never a set-ID bit of an owner it could not keep;
// - temporary names are short (every name the system takes can be written) and hold a random
//   part: ".bmpf-PID-RANDOM.tmp", made with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600;
// - a target that does not exist yet is written, where the system can, as an unnamed file in
//   its folder (O_TMPFILE) that Commit() links to the target's name, never over a file: a name
//   that appeared meanwhile is replaced the usual way, through a temporary name and a rename.
//   Nothing of such a file is left in the folder by any failure, a kill among them;
// - the target is locked (flock, LockFileEx) from Create() to Commit(), so two edits of one file
//   run one after the other, and Commit() refuses when the target changed underfoot;
// - the first write into a folder in a process removes the temporary files that ended processes
//   left there.
// A write to a temporary file that this process is writing already (an icon built page by page)
// goes straight to it: the outer writer's Commit() is the one replacement.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "Path.h"
#include "System.h"
#include "SystemWords.h"

namespace host {

enum class AtomicMode {
  kFresh,  // the temporary file starts empty: a new file replaces the target
  kEdit,   // the temporary file starts as a copy of the target, which must exist
};

class AtomicFile {
 public:
  // Prepares the temporary file for `target`; nullopt with the reason in `why` when the target
  // cannot be written (the system refuses it, it is not a regular file) or the file cannot be
  // prepared. `byName`: the caller reopens the file by TempPath(), so it is named from the start
  // rather than unnamed and named on the first TempPath().
  static std::optional<AtomicFile> Create(const Path& target, AtomicMode mode, std::string* why,
                                          bool byName = false);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  // A name of the file to write or edit; it exists from Create() on. An unnamed file gets its
  // temporary name here, for the writers that reopen it by name (and where that fails, the
  // name of its descriptor).
  const std::filesystem::path& TempPath();
  // A UTF-16 name for a request record that opens the temporary file itself, whatever another
  // program does to its name meanwhile (the open descriptor where the system can name it).
  std::u16string KernelName() const;
  // A stream that writes the temporary file from its start; null when the system refuses.
  std::FILE* OpenStream(const char* mode = "wb") const;
  // Writes `data` at the temporary file's current position, with no stream between.
  bool Write(const void* data, std::size_t size, std::string* why) const;
  // The file that Commit() replaces: the file the target's name opened.
  std::filesystem::path Target() const { return target_.Full(); }

  // Whether Commit() flushes the file itself: not for a writer nested in another (the outer one
  // flushes), nor for a new file of a batch whose flush is deferred to the batch's end.
  bool Flushes() const noexcept;

  // Gives the temporary file the target's owner and permissions, flushes it, renames it over the
  // target and flushes the folder. After a failure the target is as it was and the temporary
  // file is gone.
  bool Commit(std::string* why);

 private:
  AtomicFile() = default;
  void Discard() noexcept;
  // Links an unnamed file under a new temporary name and holds that name for the signals.
  bool GiveTemporaryName(std::string* why);
  void HoldName();

  files::Target target_;
  files::OwnedHandle temp_;
  std::filesystem::path tempName_;  // in the target's folder
  std::filesystem::path tempPath_;
  files::FileIdentity tempIdentity_;
  int slot_ = -1;  // its place among the temporary files removed on a signal
  bool unnamed_ = false;  // an O_TMPFILE file, linked at Commit()
  bool edit_ = false;
  bool nested_ = false;
  bool done_ = false;
};

// Why a write may not replace `target` ("is a folder", "is a device", "is not a regular file",
// the system's words when it cannot even be looked at), or "" when it is a regular file or
// does not exist; *exists tells which.
std::string RefusedTarget(const Path& target, bool* exists = nullptr);

// Whether `name` is the name of a temporary file of the atomic writer, and of which process.
bool IsTemporaryName(const std::filesystem::path::string_type& name, std::uint64_t* pid = nullptr);

}  // namespace host
