// Temporary files and folders that a terminating signal removes. A signal handler may only call
// async-signal-safe functions, so each live name is kept as plain bytes in a fixed slot, and the
// handler unlinks the files and then removes the folders.
#pragma once

#include <filesystem>

namespace host::files {

enum class SlotKind { kFile, kFolder };

// Holds `name` for removal on SIGINT, SIGTERM and SIGHUP (a console event on Windows); the
// handlers are installed on first use, only where nobody else handles the signal. -1 when the
// name is too long or every slot is taken: then only its owner removes it.
int HoldForSignals(const std::filesystem::path& name, SlotKind kind) noexcept;

// The name of `slot` no longer needs removing (its owner removed or kept it).
void ReleaseSlot(int slot) noexcept;

}  // namespace host::files
