// Hosting the filter: the library is opened by full path and its four exports found by name;
// anything else is refused with a message that says why.
#include "host/Filter.h"

#include <gtest/gtest.h>

#include <string>

#include "Codes.h"

namespace {

TEST(Filter, OpensTheLibraryBesideTheProgram) {
  EXPECT_EQ(host::DefaultFilterPath(), std::string(BMPF_BIN_DIR) + "/libbmpfilter.so");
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
  EXPECT_FALSE(relative.Open("libbmpfilter.so", &error));
  EXPECT_NE(error.find("absolute"), std::string::npos) << error;
  host::Filter missing;
  EXPECT_FALSE(missing.Open(std::string(BMPF_BIN_DIR) + "/no-such-library.so", &error));
  EXPECT_NE(error.find("cannot load"), std::string::npos) << error;
  // The kernel library loads (it is loaded already) but exports none of the four.
  host::Filter kernel;
  EXPECT_FALSE(kernel.Open(std::string(BMPF_BIN_DIR) + "/libzelcore.so", &error));
  EXPECT_NE(error.find("does not export fltInfo"), std::string::npos) << error;
  EXPECT_FALSE(kernel.IsOpen());
}

}  // namespace
