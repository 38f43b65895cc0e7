// File names as the host opens them: why a source cannot be read, whole and partial reads, and
// names that go to std::filesystem and back unchanged.
#include "host/lib/files/Path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/TempDir.h"

namespace {

TEST(Path, SaysWhyAFileCannotBeRead) {
  testsupport::TempDir dir("bmpf-path");
  EXPECT_EQ(host::Path(dir / "missing.bmp").Unreadable(), "no such file");
  EXPECT_EQ(host::Path(dir.Path()).Unreadable(), "is a folder");
  const std::string name = dir / "x.bin";
  std::FILE* f = host::Path(name).Open("wb");
  ASSERT_NE(f, nullptr);
  std::fputs("0123456789", f);
  std::fclose(f);
  EXPECT_EQ(host::Path(name).Unreadable(), "");
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(host::ReadWholeFile(name, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
  std::uint8_t head[4] = {};
  EXPECT_TRUE(host::Path(name).ReadHead(head, sizeof head));
  EXPECT_EQ(head[3], '3');
  std::uint8_t tooMany[11] = {};
  EXPECT_FALSE(host::Path(name).ReadHead(tooMany, sizeof tooMany));
  EXPECT_TRUE(host::Path(name).Remove());
  EXPECT_FALSE(host::ReadWholeFile(name, &bytes));
}

// Through std::filesystem and back; on Linux a name that is not UTF-8 keeps its bytes.
TEST(Path, NamesSurviveTheFilesystemForm) {
  std::vector<std::string> names = {"plain.bmp", "mit Leerzeichen \xC3\xA4.bmp", "\xE5\x9B\xBE.ico"};
#if !defined(_WIN32)
  names.push_back("latin1 \xE9\xFF.bmp");
#endif
  for (const std::string& name : names) {
    const std::filesystem::path native = host::Path(name).Native();
    EXPECT_EQ(host::Path(native).Utf8(), name);
    EXPECT_EQ(host::Path(native.filename()).Utf8(), name);
  }
}

}  // namespace
