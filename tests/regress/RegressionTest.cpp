// One case per fault that the fuzzers, the fault-injection sweep or the thread test found, named
// after what it shows, with its input built here.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Codes.h"
#include "Display.h"
#include "FilterCalls.h"
#include "ZelcoreDiag.h"
#include "support/FileBuilders.h"
#include "support/KernelCheck.h"
#include "support/TempFile.h"

namespace {

using testsupport::IconBuilder;
using testsupport::IconPage;
using testsupport::TempFile;

class Regress : public testsupport::KernelCheck {};

bool DisplayRegistered() {
  void* table[bmp::kDisplaySlots] = {};
  return BindDisplay(table) == SUCCESS;
}

// Found by the thread test: a call that bound the display functions while another call had the
// library loaded held no reference of its own, so the other call's unload at its end pulled the
// library from under it, and its next ApplyMask or MaskFromBitmap jumped into unmapped code.
TEST_F(Regress, DisplayFunctionsOutliveTheBindingThatLoadedTheLibrary) {
  if (DisplayRegistered()) GTEST_SKIP() << "the display library is kept loaded in this process";
  auto loader = std::make_unique<bmp::DisplayBinding>();  // loads the library
  ASSERT_NE(bmp::DisplayMaskFromBitmap(), nullptr);
  bmp::DisplayBinding user;  // finds it registered
  loader.reset();            // the first call ends and drops its reference
  MaskFromBitmapFn maskFromBitmap = bmp::DisplayMaskFromBitmap();
  ASSERT_NE(maskFromBitmap, nullptr);
  std::unique_ptr<std::byte[]> source(new std::byte[rec::bitmap::kSize]());
  std::unique_ptr<std::byte[]> mask(new std::byte[rec::bitmap::kSize]());
  ASSERT_EQ(InitBitmap(source.get(), rec::bitmap::kSize, 8, 2, 24), SUCCESS);
  ASSERT_EQ(AllocateBitmap(source.get(), 1), SUCCESS);
  EXPECT_EQ(maskFromBitmap(source.get(), mask.get(), rec::bitmap::kSize), SUCCESS);
  FreeBitmap(mask.get());
  FreeBitmap(source.get());
}

// Found by the sweep: the host looked at an icon page's first bytes to set the bitmap up for a
// PNG page, and took a file it could not open for a page in bitmap form, so the load went on
// and succeeded with a guess. It answers the failure now.
TEST_F(Regress, HostIconPageProbeThatCannotOpenTheFileFailsTheLoad) {
  host::KeepDisplayLoaded();
  before_ = testsupport::Counts();  // the host's reference lasts for the process
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  TempFile file(IconBuilder(1).Add(IconPage::Png(testsupport::MinimalPng(8, 8), 32)).Build(), ".ico");
  zcDiagFailNth(ZC_OP_FILEOPEN, 2);  // 1: the host's info query; 2: the host's page probe
  host::LoadedPage page;
  EXPECT_EQ(host::LoadPage(*filter, file.Path(), 1, nullptr, &page), ERR_OPEN);
}

}  // namespace
