// How many processors this process may really use: the ones its affinity mask allows, cut down
// to the CPU quota of its control group (a container limited to 2 CPUs on a 64-core machine gets
// 2). Threads beyond that only take turns.
#pragma once

#include <optional>
#include <string_view>

namespace host::files {

// At least 1. Computed once; the answer stays for the process's life.
unsigned UsableCpus() noexcept;

// A cgroup v2 "cpu.max" text ("QUOTA PERIOD", or "max PERIOD" for no limit) as whole CPUs,
// rounded up: nullopt for no limit or text that says nothing clear.
std::optional<unsigned> CpusOfQuota(std::string_view cpuMax);
// The same from cgroup v1's two numbers (quota -1: no limit).
std::optional<unsigned> CpusOfQuota(long long quota, long long period);

}  // namespace host::files
