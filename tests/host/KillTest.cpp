// bmpf killed outright (SIGKILL, as a power cut would stop it) at a random moment of a page edit
// or a conversion: every time, the target is either the old file byte for byte or the complete
// new one, and the only debris is a temporary file that the next run removes. A conversion into
// a new file leaves either no file at all or the complete one, and no debris whatever.
//
// BMPF_KILL_TRIALS sets the number of kills per case (default 15).
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AtomicFile.h"
#include "support/FileBuilders.h"
#include "support/Process.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::Bytes;

namespace {

int Trials() {
  const char* text = std::getenv("BMPF_KILL_TRIALS");
  const int n = text ? std::atoi(text) : 0;
  return n > 0 ? n : 15;
}

struct KillCase {
  const char* name;
  int pages;  // 0: a large bitmap converted
  std::vector<std::string> args;  // TARGET and IMAGE stand for the paths
  bool fresh = false;  // the target does not exist before each run
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Substitute(const std::vector<std::string>& args, const fs::path& target,
                                    const fs::path& image, const fs::path& output) {
  std::vector<std::string> out;
  for (const std::string& a : args)
    out.push_back(a == "TARGET" ? target.string() : a == "IMAGE" ? image.string() : a == "SOURCE" ? output.string() : a);
  return out;
}

// Entries of the folder that are neither the target nor a file the test put there.
std::vector<std::string> Debris(const fs::path& folder, const std::vector<std::string>& known) {
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) left.push_back(name);
  }
  return left;
}

class BmpfKilled : public testing::TestWithParam<KillCase> {};

TEST_P(BmpfKilled, LeavesOldOrNewFileAndNoDebris) {
  const KillCase& c = GetParam();
  testsupport::TempDir dir("bmpf-kill");
  const bool convert = c.pages == 0;
  const fs::path target = dir.Path() / (c.fresh ? "out.png" : convert ? "out.bmp" : "t.ico");
  const fs::path image = dir.Path() / "image.bmp";
  const fs::path source = dir.Path() / "source.bmp";
  testsupport::WriteFileBytes(image, testsupport::BmpBuilder(32, 32, 24).Build());
  // A conversion replaces an existing output; an edit changes the icon itself.
  const Bytes old = convert ? testsupport::BmpBuilder(64, 64, 8).Build() : testsupport::ManyPageIcon(c.pages);
  if (convert) testsupport::WriteFileBytes(source, testsupport::BmpBuilder(3000, 2000, 24).Build());
  const std::vector<std::string> args = Substitute(c.args, target, image, convert ? source : target);

  // The target as it is before a run: the old file, or none.
  const auto reset = [&] {
    if (c.fresh)
      fs::remove(target);
    else
      testsupport::WriteFileBytes(target, old);
  };
  const auto current = [&] { return fs::exists(target) ? testsupport::ReadFileBytes(target) : old; };

  // The new file, from a run that is not killed, and how long such a run takes.
  reset();
  const testsupport::ChildResult whole = testsupport::RunBmpfChild(args);
  ASSERT_EQ(whole.status, 0) << whole.err;
  const Bytes complete = testsupport::ReadFileBytes(target);
  ASSERT_NE(complete, old);
  ASSERT_TRUE(Debris(dir.Path(), {target.filename().string(), "image.bmp", "source.bmp"}).empty());

  std::mt19937 random(static_cast<unsigned>(c.pages * 7919 + static_cast<int>(args.size())));
  const auto span = std::chrono::microseconds(static_cast<long>(whole.seconds * 1.3e6) + 200);
  int sawOld = 0, sawNew = 0;
  for (int trial = 0; trial < Trials(); ++trial) {
    reset();
    testsupport::Child child(std::string(BMPF_BIN_DIR) + "/bmpf", args);
    ASSERT_TRUE(child.Started());
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<long>(0, span.count())(random)));
    child.Kill();
    child.Wait();
    const Bytes now = current();
    ASSERT_TRUE(now == old || now == complete) << c.name << " trial " << trial << ": " << now.size()
                                               << " bytes, neither the old nor the new file";
    (now == old ? sawOld : sawNew)++;
    for (const std::string& left : Debris(dir.Path(), {target.filename().string(), "image.bmp", "source.bmp"}))
      EXPECT_TRUE(!c.fresh && host::IsTemporaryName(fs::path(left).native())) << left;
  }
  // The next run cleans what the killed ones left.
  reset();
  ASSERT_EQ(testsupport::RunBmpfChild(args).status, 0);
  EXPECT_EQ(testsupport::ReadFileBytes(target), complete);
  EXPECT_TRUE(Debris(dir.Path(), {target.filename().string(), "image.bmp", "source.bmp"}).empty());
  std::cout << c.name << ": " << Trials() << " kills, " << sawOld << " left the old file, " << sawNew
            << " the new one\n";
}

INSTANTIATE_TEST_SUITE_P(
    Edits, BmpfKilled,
    testing::Values(KillCase{"insert_first_of_500", 500, {"pages", "add", "TARGET", "IMAGE", "--at", "1"}},
                    KillCase{"append_to_200", 200, {"pages", "add", "TARGET", "IMAGE"}},
                    KillCase{"replace_in_50", 50, {"pages", "replace", "TARGET", "7", "IMAGE"}},
                    KillCase{"delete_first_of_500", 500, {"pages", "delete", "TARGET", "1"}},
                    KillCase{"delete_from_50", 50, {"pages", "delete", "TARGET", "25"}},
                    KillCase{"convert_rle", 0, {"convert", "SOURCE", "TARGET", "--format", "bmp-rle", "--bits", "8"}},
                    KillCase{"convert_plain", 0, {"convert", "SOURCE", "TARGET"}},
                    KillCase{"convert_to_new_png", 0, {"convert", "SOURCE", "TARGET"}, true}),
    [](const testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

}  // namespace
#endif
