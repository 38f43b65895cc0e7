/*
 * Counts the CPUs in the process's affinity mask and, on Linux, lowers that count to the tightest
 * control group quota found on the way up from its own group. UsableCpus() runs Compute() once and
 * keeps the answer; on Linux that is the smaller of AffinityCpus() and QuotaCpus(). Both quota
 * formats, v1 and v2, end in the two-number CpusOfQuota(), where a missing limit becomes nullopt
 * and so lowers nothing.
 */
#include "Cpus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace host::files {
namespace {

bool ParseNumber(std::string_view text, long long* value) {
  // The whole text must be one number: trailing characters, an empty text or an overflow all fail.
  // A missing file, which ReadSmall() gives as an empty string, thus counts as no quota.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

#if defined(__linux__)
std::string ReadSmall(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  return line;
}

unsigned AffinityCpus() {
  // A mask large enough for any machine this runs on; CPU_ALLOC sizes it past 1024.
  for (int size = 1024; size <= (1 << 16); size *= 4) {
    cpu_set_t* set = CPU_ALLOC(size);
    if (!set) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    const bool ok = sched_getaffinity(0, bytes, set) == 0;
    const int count = ok ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (ok) return count > 0 ? static_cast<unsigned>(count) : 1u;
    // EINVAL means the kernel's mask is wider than this buffer, so the next size is tried: 1024,
    // 4096, 16384, then 65536 CPUs. A larger mask would not help with another error.
    if (errno != EINVAL) break;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The tightest quota of this process's control group and the groups above it.
std::optional<unsigned> QuotaCpus() {
  std::optional<unsigned> best;
  const auto keep = [&](std::optional<unsigned> cpus) {
    if (cpus && (!best || *cpus < *best)) best = cpus;
  };
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    // "0::/path" is the unified (v2) hierarchy; "N:cpu,cpuacct:/path" a v1 controller.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    const bool v2 = controllers.empty();
    bool cpu = false;
    std::stringstream list(controllers);
    // Whole names are compared, so "cpuset" or "cpuacct" alone does not pass for "cpu".
    for (std::string c; std::getline(list, c, ',');) cpu = cpu || c == "cpu";
    if (!v2 && !cpu) continue;
    const std::string mount = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/" + controllers;
    // A limit on a parent group binds its children too, so each level is read: "/a/b", then "/a",
    // then "/", whose directory is the mount itself.
    for (;;) {
      const std::string dir = mount + (path == "/" ? "" : path);
      if (v2) {
        keep(CpusOfQuota(ReadSmall(dir + "/cpu.max")));
      } else {
        long long quota = 0, period = 0;
        if (ParseNumber(ReadSmall(dir + "/cpu.cfs_quota_us"), &quota) &&
            ParseNumber(ReadSmall(dir + "/cpu.cfs_period_us"), &period))
          keep(CpusOfQuota(quota, period));
      }
      if (path == "/") break;
      const std::size_t slash = path.rfind('/');
      path = slash == 0 ? "/" : path.substr(0, slash);
    }
  }
  return best;
}
#endif

unsigned Compute() {
#if defined(_WIN32)
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
    unsigned count = 0;
    // Each round clears the lowest set bit, so the loop runs once per allowed CPU: binary 1011
    // becomes 1010, 1000, 0, which counts 3.
    for (DWORD_PTR m = process; m; m &= m - 1) ++count;
    return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
#elif defined(__linux__)
  unsigned cpus = AffinityCpus();
  if (const std::optional<unsigned> quota = QuotaCpus()) cpus = std::min(cpus, *quota);
  return std::max(cpus, 1u);
#else
  return std::max(1u, std::thread::hardware_concurrency());
#endif
}

}  // namespace

std::optional<unsigned> CpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Rounds up without adding to quota first, which could overflow: 150000 over 100000 gives 1 + 1
  // = 2, and 200000 over 100000 gives 2 + 0 = 2. The cap below keeps the result within unsigned.
  const long long cpus = quota / period + (quota % period != 0);
  return static_cast<unsigned>(std::min<long long>(cpus, 1 << 20));
}

std::optional<unsigned> CpusOfQuota(std::string_view cpuMax) {
  const std::size_t space = cpuMax.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  long long quota = 0, period = 0;
  if (cpuMax.substr(0, space) == "max" || !ParseNumber(cpuMax.substr(0, space), &quota) ||
      !ParseNumber(cpuMax.substr(space + 1), &period))
    return std::nullopt;
  return CpusOfQuota(quota, period);
}

unsigned UsableCpus() noexcept {
  static const unsigned cpus = [] {
    try {
      return Compute();
    } catch (...) {
      // hardware_concurrency() may return 0 when it cannot tell, hence the floor of 1.
      return std::max(1u, std::thread::hardware_concurrency());
    }
  }();
  return cpus;
}

}  // namespace host::files
