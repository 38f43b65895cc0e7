// The host's callbacks with the kernel's failure injection in front: each call first asks
// zcDiagShouldFail(ZC_OP_CALLBACK) and fails when told to (the load and info callbacks with
// kInjectedCallbackFailure, Prepare with ERR_NOMEM, Fetch with 0; Finish still frees everything
// and answers 0). Tests hand them to requests, or install them for the host's operations.
#pragma once

#include <cstdint>

#include "HostCallbacks.h"
#include "KernelCallbacks.h"
#include "SaveCallbacks.h"
#include "ZelcoreDiag.h"

namespace testsupport {

// Every wrapper below asks the failure switch once and, when let through, hands its arguments
// unchanged to the matching host callback and returns its answer. InjectedCallbacks() gathers the
// wrappers into one table, which ScopedInjectedCallbacks installs for a scope. All of them ask
// under the same operation code, so nothing here singles out one callback by its kind.
inline constexpr std::int32_t kInjectedCallbackFailure = -1;  // ERR_NOMEM

inline std::int32_t InjectedInfo(const void* data, void* fileInfo, std::uint32_t recordSize, std::uint64_t length,
                                 std::int32_t zero, void* reserved) {
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  return host::MemoryInfoCallback(data, fileInfo, recordSize, length, zero, reserved);
}

inline std::int32_t InjectedDecode(const void* data, void* bitmap, std::uint32_t recordSize, std::int32_t bits,
                                   std::int32_t one, std::uint64_t length, void* reserved, void* fileInfo) {
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  return host::MemoryLoadCallback(data, bitmap, recordSize, bits, one, length, reserved, fileInfo);
}

inline std::int32_t InjectedRow(void* fileInfo, void* bitmap, const std::uint8_t* row, std::uint32_t flags,
                                std::int32_t rowIndex, std::int32_t rowCount, void* userData) {
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  return host::RowCallback(fileInfo, bitmap, row, flags, rowIndex, rowCount, userData);
}

inline std::int32_t InjectedPrepare(void* source, void** converted, std::int32_t bits, std::uint32_t* flags,
                                    void** row, std::int32_t one, void* data, void* data2, void** palette) {
  // The host has not run at this point, so *converted, *row and *palette keep what the caller put
  // there, and a later Finish would be given those values.
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return ERR_NOMEM;
  return host::PrepareCallback(source, converted, bits, flags, row, one, data, data2, palette);
}

inline std::int32_t InjectedFetch(void* source, void* converted, void* row, std::int32_t index, std::int32_t one,
                                  std::uint32_t flags, void* data, void* data2, void* palette) {
  // The buffer at `row` is left as it was, so its bytes are not this row's.
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return 0;
  return host::FetchRowCallback(source, converted, row, index, one, flags, data, data2, palette);
}

inline std::int32_t InjectedFinish(void* source, void** converted, std::uint32_t* flags, void** row,
                                   void** palette) {
  // The answer is kept instead of returned at once: leaving early, as the other wrappers do, would
  // skip the host's release, and the leak would come from the injection itself.
  const bool fail = zcDiagShouldFail(ZC_OP_CALLBACK) != 0;
  const std::int32_t r = host::FinishCallback(source, converted, flags, row, palette);
  return fail ? 0 : r;
}

inline std::int32_t InjectedEncode(void** handle, void* source, std::int32_t format, std::int32_t bits,
                                   std::int32_t zero, std::uint64_t* length, void* reserved) {
  // Fails before the host runs, so *handle and *length are not written.
  if (zcDiagShouldFail(ZC_OP_CALLBACK)) return kInjectedCallbackFailure;
  return host::MemorySaveCallback(handle, source, format, bits, zero, length, reserved);
}

inline const host::HostCallbacks& InjectedCallbacks() {
  // Filled by position, so the order must follow the members of HostCallbacks. Being static, the
  // table outlives every scope that installs its address.
  static const host::HostCallbacks callbacks{&InjectedInfo,    &InjectedDecode, &InjectedRow,   &InjectedPrepare,
                                             &InjectedFetch,   &InjectedFinish, &InjectedEncode};
  return callbacks;
}

// The injecting callbacks installed for the host's operations while it lives.
class ScopedInjectedCallbacks {
 public:
  ScopedInjectedCallbacks() { host::InstallHostCallbacks(&InjectedCallbacks()); }
  // Installs null, not the table that was there before, so these scopes must not be nested: the
  // inner one's end would also undo the outer one.
  ~ScopedInjectedCallbacks() { host::InstallHostCallbacks(nullptr); }
  // A copy's destructor would uninstall the callbacks while the original still lives.
  ScopedInjectedCallbacks(const ScopedInjectedCallbacks&) = delete;
  ScopedInjectedCallbacks& operator=(const ScopedInjectedCallbacks&) = delete;
};

}  // namespace testsupport
