// The shared library as a kernel sees it: loaded by its file name, the four exports found by
// name, a null request refused by each, and nothing else of the filter's own exported.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include "base/WinApi.h"
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>

#include "Codes.h"
#include "Exports.h"
#include "support/KernelCheck.h"
#include "support/LibraryFiles.h"

namespace {

// The addition bits share FileOptions.Flags with the bits every kernel knows: none may be one of
// those, and each names one addition.
static_assert((OPT_ADDITIONS & (OPT_REPLACE_PAGE | OPT_INSERT_PAGE | OPT_ACCEPT_SHORT_DATA)) == 0);
static_assert(OPT_ADDITIONS == (OPT_ADD_BITFIELDS ^ OPT_ADD_ICON_PAGES ^ OPT_ADD_ICON_32 ^
                                OPT_ADD_ENTRY_DEPTH ^ OPT_ADD_DATA_END ^ OPT_ADD_DATA_FAULTS ^
                                OPT_ADD_FETCH_INTO));

const std::string kFilterPath = testsupport::BinFile(testsupport::kFilterFile);
const char* const kExports[] = {"fltInfo", "fltLoad", "fltSave", "fltDeletePage"};

class Exports : public testsupport::KernelCheck {};

#if defined(_WIN32)
TEST_F(Exports, EachRefusesANullRequest) {
  const std::u16string path(kFilterPath.begin(), kFilterPath.end());
  HMODULE library = LoadLibraryW(path.c_str());
  ASSERT_NE(library, nullptr) << kFilterPath;
  for (const char* name : kExports) {
    auto fn = reinterpret_cast<FilterExportFn>(GetProcAddress(library, name));
    ASSERT_NE(fn, nullptr) << name;
    EXPECT_EQ(fn(nullptr), ERR_BAD_PARAM) << name;
  }
  EXPECT_NE(FreeLibrary(library), 0);
}

// The DLL's export table is read on the build machine, by objdump: tests/windows/ImageTables.cmake.
TEST(ExportList, OnlyTheFourFunctions) {
  GTEST_SKIP() << "nm reads ELF libraries; the DLL's export table is checked by Windows.ImageTables";
}
#else
TEST_F(Exports, EachRefusesANullRequest) {
  void* library = dlopen(kFilterPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  for (const char* name : kExports) {
    auto fn = reinterpret_cast<FilterExportFn>(dlsym(library, name));
    ASSERT_NE(fn, nullptr) << name;
    EXPECT_EQ(fn(nullptr), ERR_BAD_PARAM) << name;
  }
  EXPECT_EQ(dlclose(library), 0);
}

// Defined dynamic symbols by type letter, from nm; false when nm cannot be run.
bool DefinedSymbols(const std::string& path, std::multiset<std::pair<char, std::string>>& out) {
  FILE* pipe = popen(("nm -D --defined-only '" + path + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return false;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  if (pclose(pipe) != 0) return false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name)) continue;
    out.insert({type[0], name});
  }
  return true;
}

TEST(ExportList, OnlyTheFourFunctions) {
  if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not available";
  std::multiset<std::pair<char, std::string>> symbols;
  ASSERT_TRUE(DefinedSymbols(kFilterPath, symbols)) << "nm failed on " << kFilterPath;
  std::set<std::string> functions;
  for (const auto& [type, name] : symbols) {
    if (type == 'A') continue;  // version nodes
    EXPECT_EQ(type, 'T') << name << " is exported but is not one of the four functions";
    if (type == 'T') functions.insert(name);
  }
  EXPECT_EQ(functions, (std::set<std::string>{"fltDeletePage", "fltInfo", "fltLoad", "fltSave"}));
}
#endif

}  // namespace
