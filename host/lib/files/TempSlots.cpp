#include "TempSlots.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace host::files {
namespace {

constexpr int kSlots = 256;
constexpr std::size_t kNameUnits = 4096;

struct Slot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 a live file, 3 a live folder
  std::array<fs::path::value_type, kNameUnits> name{};
};
std::array<Slot, kSlots> gSlots;
std::once_flag gHandlersOnce;

void RemoveLive() noexcept {
  // Files first: a folder goes only once it is empty.
  for (int pass : {2, 3})
    for (Slot& s : gSlots)
      if (s.state.load(std::memory_order_acquire) == pass) {
#if defined(_WIN32)
        if (pass == 2) DeleteFileW(s.name.data()); else RemoveDirectoryW(s.name.data());
#else
        if (pass == 2) unlink(s.name.data()); else rmdir(s.name.data());
#endif
      }
}

#if defined(_WIN32)
BOOL WINAPI OnConsoleEvent(DWORD) {
  RemoveLive();
  return FALSE;  // the default handler ends the process
}
#else
struct sigaction gOldInt, gOldTerm, gOldHup;

void OnSignal(int signal) {
  RemoveLive();
  // Die of the signal as the process would have without us.
  struct sigaction& old = signal == SIGINT ? gOldInt : signal == SIGTERM ? gOldTerm : gOldHup;
  sigaction(signal, &old, nullptr);
  raise(signal);
}
#endif

void InstallHandlers() {
#if defined(_WIN32)
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Only where nobody else handles the signal: a program that embeds the library keeps its own.
  const auto install = [&](int signal, struct sigaction* old) {
    if (sigaction(signal, nullptr, old) == 0 && old->sa_handler == SIG_DFL)
      sigaction(signal, &action, nullptr);
  };
  install(SIGINT, &gOldInt);
  install(SIGTERM, &gOldTerm);
  install(SIGHUP, &gOldHup);
#endif
}

}  // namespace

int HoldForSignals(const fs::path& name, SlotKind kind) noexcept {
  std::call_once(gHandlersOnce, InstallHandlers);
  const auto& native = name.native();
  if (native.size() >= kNameUnits) return -1;
  for (int i = 0; i < kSlots; ++i) {
    int expected = 0;
    if (!gSlots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) continue;
    std::copy(native.begin(), native.end(), gSlots[i].name.begin());
    gSlots[i].name[native.size()] = 0;
    gSlots[i].state.store(kind == SlotKind::kFile ? 2 : 3, std::memory_order_release);
    return i;
  }
  return -1;
}

void ReleaseSlot(int slot) noexcept {
  if (slot >= 0 && slot < kSlots) gSlots[slot].state.store(0, std::memory_order_release);
}

}  // namespace host::files
