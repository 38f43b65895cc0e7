// What the host's in-process tests share: the samples folder and the process's filter, opened
// beside the test program with the display library kept loaded, as bmpf does.
#pragma once

#include <stdexcept>
#include <string>

#include "Filter.h"

namespace hosttest {

inline std::string Sample(const char* name) { return std::string(BMPF_SOURCE_DIR) + "/samples/" + name; }

inline const host::Filter& TheFilter() {
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  if (!filter) throw std::runtime_error(error);
  host::KeepDisplayLoaded();
  return *filter;
}

}  // namespace hosttest
