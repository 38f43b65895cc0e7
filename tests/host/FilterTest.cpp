// Hosting the filter: the library is opened by full path and its four exports found by name;
// anything else is refused with a message that says why.
#include "Filter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Codes.h"
#include "support/LibraryFiles.h"

namespace {

TEST(Filter, OpensTheLibraryBesideTheProgram) {
#if defined(_WIN32)
  // The system spells the folder its own way ("Z:\\..." for BMPF_BIN_DIR): the same file.
  EXPECT_TRUE(std::filesystem::equivalent(host::DefaultFilterPath(),
                                          testsupport::BinFile(testsupport::kFilterFile)))
      << host::DefaultFilterPath();
#else
  EXPECT_EQ(host::DefaultFilterPath(), std::string(BMPF_BIN_DIR) + "/libbmpfilter.so");
#endif
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  EXPECT_EQ(filter->Info(nullptr), ERR_BAD_PARAM);
  EXPECT_EQ(filter->Load(nullptr), ERR_BAD_PARAM);
  EXPECT_EQ(filter->Save(nullptr), ERR_BAD_PARAM);
  EXPECT_EQ(filter->DeletePage(nullptr), ERR_BAD_PARAM);
}

TEST(Filter, RefusesWhatIsNotTheFilter) {
  std::string error;
  host::Filter relative;
  EXPECT_FALSE(relative.Open(testsupport::kFilterFile, &error));
  EXPECT_NE(error.find("absolute"), std::string::npos) << error;
  host::Filter missing;
  EXPECT_FALSE(missing.Open(testsupport::BinFile("no-such-library.so"), &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  // The kernel library loads (it is loaded already) but exports none of the four.
  host::Filter kernel;
  EXPECT_FALSE(kernel.Open(testsupport::BinFile(testsupport::kKernelFile), &error));
  EXPECT_NE(error.find("does not export fltInfo"), std::string::npos) << error;
  EXPECT_FALSE(kernel.IsOpen());
}

}  // namespace
