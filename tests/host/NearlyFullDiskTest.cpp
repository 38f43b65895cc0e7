// bmpf writing where the system refuses part way: a file system with too little room, or one
// mounted read-only. Each command fails with one line that says why, the old target is left
// byte for byte and nothing new is left beside it. The tmpfs needs root; elsewhere the tests
// skip and say so. Also: a conversion onto its own input, and a target reached by a symbolic
// link.
#if !defined(_WIN32)
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "support/FileBuilders.h"
#include "support/Process.h"
#include "support/SmallTmpfs.h"
#include "support/TempDir.h"

namespace fs = std::filesystem;
using testsupport::Bytes;

namespace {

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A 24-bit bitmap of noise: neither RLE nor PNG makes it much smaller.
Bytes NoiseBmp(int width, int height) {
  std::mt19937 random(7);
  Bytes pixels(static_cast<std::size_t>((width * 3 + 3) / 4 * 4) * height);
  for (auto& b : pixels) b = static_cast<std::uint8_t>(random());
  return testsupport::BmpBuilder(width, height, 24).Pixels(pixels).Build();
}

struct RefusedWrite {
  const char* name;
  const char* target;  // in the tmpfs
  bool iconTarget;     // the target starts as an icon (else a small bitmap)
  std::vector<std::string> args;  // TARGET, SOURCE and IMAGE stand for the paths
};

void PrintTo(const RefusedWrite& c, std::ostream* os) { *os << c.name; }

std::vector<std::string> Substitute(const std::vector<std::string>& args, const std::string& target,
                                    const std::string& source, const std::string& image) {
  std::vector<std::string> out;
  for (const std::string& a : args) out.push_back(a == "TARGET" ? target : a == "SOURCE" ? source : a == "IMAGE" ? image : a);
  return out;
}

// Room for the target and a little more, not for a second copy or a large new file.
constexpr std::size_t kRoom = 160 * 1024;

class BmpfOnFullDisk : public testing::TestWithParam<RefusedWrite> {};

TEST_P(BmpfOnFullDisk, LeavesOldTargetAndNoNewFile) {
  const RefusedWrite& c = GetParam();
  testsupport::SmallTmpfs tmpfs(kRoom);
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
  testsupport::TempDir outside("bmpf-full");
  const std::string source = (outside.Path() / "noise.bmp").string();
  const std::string image = (outside.Path() / "image.bmp").string();
  testsupport::WriteFileBytes(source, NoiseBmp(600, 400));  // 720 KB; at 8 bits, as RLE or PNG still over 200 KB
  testsupport::WriteFileBytes(image, testsupport::BmpBuilder(32, 32, 24).Build());
  const fs::path target = tmpfs.Path() / c.target;
  const Bytes old = c.iconTarget ? testsupport::ManyPageIcon(30, 24) : testsupport::BmpBuilder(16, 16, 8).Build();
  ASSERT_LT(old.size(), kRoom - 16 * 1024);
  ASSERT_GT(2 * old.size(), c.iconTarget ? kRoom : 0u);  // an edit's copy cannot fit
  testsupport::WriteFileBytes(target, old);

  const testsupport::ChildResult r =
      testsupport::RunBmpfChild(Substitute(c.args, target.string(), source, image));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(testsupport::OneErrorLine(r.err)) << r.err;
  EXPECT_NE(r.err.find("no space left on device"), std::string::npos) << r.err;
  // One form for every output: what failed, the system's reason, the code.
  EXPECT_TRUE(std::regex_match(r.err, std::regex("bmpf: .+: [a-z][^()]*: no space left on device \\(ERR_[A-Z]+ -[0-9]+\\)\n")))
      << r.err;
  EXPECT_EQ(testsupport::ReadFileBytes(target), old);
  EXPECT_EQ(Entries(tmpfs.Path()), std::vector<std::string>{c.target});
}

// A new name that could not be written completely does not exist afterwards.
TEST(BmpfOnFullDiskNewName, LeavesNoFile) {
  testsupport::SmallTmpfs tmpfs(kRoom);
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
  testsupport::TempDir outside("bmpf-full");
  const std::string source = (outside.Path() / "noise.bmp").string();
  testsupport::WriteFileBytes(source, NoiseBmp(600, 400));
  for (const char* name : {"new.png", "new.bmp"}) {
    const testsupport::ChildResult r =
        testsupport::RunBmpfChild({"convert", source, (tmpfs.Path() / name).string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(testsupport::OneErrorLine(r.err)) << r.err;
    EXPECT_TRUE(fs::is_empty(tmpfs.Path())) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BmpfOnFullDisk,
    testing::Values(RefusedWrite{"convert_bmp", "out.bmp", false, {"convert", "SOURCE", "TARGET"}},
                    RefusedWrite{"convert_rle", "out.bmp", false, {"convert", "SOURCE", "TARGET", "--format", "bmp-rle", "--bits", "8"}},
                    RefusedWrite{"convert_png", "out.png", false, {"convert", "SOURCE", "TARGET"}},
                    RefusedWrite{"pages_add", "t.ico", true, {"pages", "add", "TARGET", "IMAGE"}},
                    RefusedWrite{"pages_replace", "t.ico", true, {"pages", "replace", "TARGET", "3", "IMAGE"}},
                    RefusedWrite{"pages_delete", "t.ico", true, {"pages", "delete", "TARGET", "1"}}),
    [](const testing::TestParamInfo<RefusedWrite>& info) { return std::string(info.param.name); });

// Nothing can be created in a read-only folder: the error says so, and the file is untouched.
TEST(BmpfOnReadOnlyDisk, SaysWhyAndLeavesTheFile) {
  testsupport::SmallTmpfs tmpfs(kRoom);
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
  testsupport::TempDir outside("bmpf-full");
  const std::string image = (outside.Path() / "image.bmp").string();
  testsupport::WriteFileBytes(image, testsupport::BmpBuilder(32, 32, 24).Build());
  const fs::path icon = tmpfs.Path() / "t.ico";
  const Bytes old = testsupport::ManyPageIcon(3, 24);
  testsupport::WriteFileBytes(icon, old);
  ASSERT_TRUE(tmpfs.Remount(true));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"convert", image, (tmpfs.Path() / "new.png").string()},
        std::vector<std::string>{"convert", image, icon.string()},
        std::vector<std::string>{"pages", "add", icon.string(), image},
        std::vector<std::string>{"pages", "delete", icon.string(), "2"}}) {
    const testsupport::ChildResult r = testsupport::RunBmpfChild(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(testsupport::OneErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("read-only file system"), std::string::npos) << r.err;
  }
  EXPECT_EQ(testsupport::ReadFileBytes(icon.string()), old);
  EXPECT_EQ(Entries(tmpfs.Path()), std::vector<std::string>{"t.ico"});
  ASSERT_TRUE(tmpfs.Remount(false));
}

// With room for one copy, a conversion onto its own input works there too.
TEST(BmpfOnSmallDisk, ConvertsOntoItself) {
  testsupport::SmallTmpfs tmpfs(kRoom);
  if (!tmpfs.Mounted()) GTEST_SKIP() << tmpfs.Why();
  const fs::path bmp = tmpfs.Path() / "a.bmp";
  testsupport::WriteFileBytes(bmp, testsupport::BmpBuilder(60, 40, 24).Build());
  const testsupport::ChildResult r =
      testsupport::RunBmpfChild({"convert", bmp.string(), bmp.string(), "--format", "bmp-rle", "--bits", "8"});
  ASSERT_EQ(r.status, 0) << r.err;
  const testsupport::ChildResult info = testsupport::RunBmpfChild({"info", bmp.string()});
  EXPECT_NE(info.out.find("BMP_RLE"), std::string::npos) << info.out;
  EXPECT_EQ(Entries(tmpfs.Path()), std::vector<std::string>{"a.bmp"});
}

// A symbolic link is followed: the file it names is replaced, the link stays a link, for a
// conversion and for a page edit.
TEST(BmpfThroughLink, ReplacesTheLinkedFileAndKeepsTheLink) {
  testsupport::TempDir dir("bmpf-link");
  const fs::path real = dir.Path() / "real";
  fs::create_directory(real);
  const std::string image = (dir.Path() / "image.bmp").string();
  testsupport::WriteFileBytes(image, testsupport::BmpBuilder(32, 32, 24).Build());
  const fs::path out = real / "out.bmp", icon = real / "t.ico";
  testsupport::WriteFileBytes(out.string(), testsupport::BmpBuilder(4, 4, 8).Build());
  testsupport::WriteFileBytes(icon.string(), testsupport::ManyPageIcon(2, 24));
  fs::create_symlink("real/out.bmp", dir.Path() / "out-link.bmp");
  fs::create_symlink(icon, dir.Path() / "icon-link.ico");

  ASSERT_EQ(testsupport::RunBmpfChild({"convert", image, (dir.Path() / "out-link.bmp").string()}).status, 0);
  ASSERT_EQ(testsupport::RunBmpfChild({"pages", "add", (dir.Path() / "icon-link.ico").string(), image}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "out-link.bmp"));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "icon-link.ico"));
  const testsupport::ChildResult info = testsupport::RunBmpfChild({"info", "--json", out.string()});
  EXPECT_NE(info.out.find("\"width\": 32"), std::string::npos) << info.out;
  const testsupport::ChildResult pages = testsupport::RunBmpfChild({"pages", icon.string()});
  EXPECT_NE(pages.out.find("3: 32x32"), std::string::npos) << pages.out;
  EXPECT_EQ(Entries(real), (std::vector<std::string>{"out.bmp", "t.ico"}));
}

}  // namespace
#endif
