// The file names of the project's libraries on this platform, as they sit in BMPF_BIN_DIR.
#pragma once

#include <string>

namespace testsupport {

#if defined(_WIN32)
inline constexpr const char* kFilterFile = "bmpfilter.dll";
inline constexpr const char* kKernelFile = "zelcore.dll";
inline constexpr const char* kDisplayFile = "ZELVIEW.DLL";
#else
inline constexpr const char* kFilterFile = "libbmpfilter.so";
inline constexpr const char* kKernelFile = "libzelcore.so";
inline constexpr const char* kDisplayFile = "libzelview.so";
#endif

// BMPF_BIN_DIR/leaf.
inline std::string BinFile(const std::string& leaf) { return std::string(BMPF_BIN_DIR) + "/" + leaf; }

}  // namespace testsupport
