// The bytes of an icon after bmpf edits its pages: add, replace, delete and move leave it
// compact (the directory, then every page's data in directory order, nothing unreferenced), a
// move keeps every page's bytes, and --in-place keeps the filter's direct edit. The compaction
// itself is checked on directories built in the test, hostile ones included.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "interface/Codes.h"
#include "IconCompact.h"
#include "Pages.h"
#include "Path.h"
#include "Png.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"
#include "tests/host/HostFixtures.h"

namespace {

using hosttest::RunBmpf;
using testsupport::TempDir;
using Bytes = std::vector<std::uint8_t>;

Bytes Read(const std::string& path) {
  Bytes b;
  host::ReadWholeFile(path, &b);
  return b;
}

std::uint32_t U32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

struct Span {
  std::uint32_t offset, bytes;
};

// Walks the directory: each page's data span; empty when an entry points outside the file.
std::vector<Span> Walk(const Bytes& b) {
  std::vector<Span> spans;
  if (b.size() < 6) return spans;
  const std::size_t count = b[4] | b[5] << 8;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t e = 6 + 16 * i;
    if (e + 16 > b.size()) return {};
    const Span s{U32(b, e + 12), U32(b, e + 8)};
    if (s.offset > b.size() || s.bytes > b.size() - s.offset) return {};
    spans.push_back(s);
  }
  return spans;
}

// "" when the file is compact, else what is out of place.
std::string Compactness(const Bytes& b) {
  const std::vector<Span> spans = Walk(b);
  if (spans.empty()) return "no pages";
  std::uint64_t next = 6 + 16 * spans.size();
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (spans[i].offset != next)
      return "page " + std::to_string(i + 1) + " at " + std::to_string(spans[i].offset) + ", not " + std::to_string(next);
    next += spans[i].bytes;
  }
  if (next != b.size()) return std::to_string(b.size() - next) + " bytes after the last page";
  return "";
}

Bytes PageData(const Bytes& b, std::size_t page) {
  const Span s = Walk(b).at(page - 1);
  return Bytes(b.begin() + s.offset, b.begin() + s.offset + s.bytes);
}

Bytes Entry(const Bytes& b, std::size_t page) {
  const std::size_t e = 6 + 16 * (page - 1);
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(e), b.begin() + static_cast<std::ptrdiff_t>(e + 12));
}

std::string Png(const TempDir& dir, const char* name, std::int32_t size, std::uint8_t shade) {
  std::vector<std::uint8_t> p;
  for (std::int32_t i = 0; i < size * size; ++i)
    p.insert(p.end(), {shade, static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i % 3 ? 255 : 90)});
  std::string error;
  EXPECT_TRUE(host::WritePngFile(dir / name, static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size), p, 0, 0,
                                 &error));
  return dir / name;
}

TEST(PageLayout, EveryEditLeavesTheFileCompact) {
  TempDir dir;
  const std::string icon = dir / "app.ico";
  const std::string big = Png(dir, "big.png", 48, 10), small = Png(dir, "small.png", 16, 200);
  ASSERT_EQ(RunBmpf({"convert", Png(dir, "src.png", 64, 40), "--sizes", "16,32,48,256", icon}).status, 0);
  struct Step {
    const char* what;
    std::vector<std::string> args;
    std::size_t pages;
  } steps[] = {
      {"replace by a larger page", {"pages", "replace", icon, "1", big}, 4},
      {"replace by a smaller page", {"pages", "replace", icon, "3", small}, 4},
      {"add in the middle", {"pages", "add", icon, big, "--at", "2"}, 5},
      {"delete the first", {"pages", "delete", icon, "1"}, 4},
      {"delete the middle", {"pages", "delete", icon, "2"}, 3},
      {"move the last to the front", {"pages", "move", icon, "3", "1"}, 3},
  };
  for (const Step& s : steps) {
    const hosttest::RunResult r = RunBmpf(s.args);
    ASSERT_EQ(r.status, 0) << s.what << ": " << r.err;
    const Bytes b = Read(icon);
    EXPECT_EQ(Walk(b).size(), s.pages) << s.what;
    EXPECT_EQ(Compactness(b), "") << s.what;
  }
  // --in-place is the filter's own edit: the replaced page's old bytes stay behind.
  ASSERT_EQ(RunBmpf({"pages", "replace", icon, "1", small, "--in-place"}).status, 0);
  EXPECT_NE(Compactness(Read(icon)), "");
  ASSERT_EQ(RunBmpf({"pages", "delete", icon, "3"}).status, 0);
  EXPECT_EQ(Compactness(Read(icon)), "");
}

TEST(PageLayout, MoveKeepsEveryPagesBytes) {
  TempDir dir;
  const std::string icon = dir / "app.ico";
  ASSERT_EQ(RunBmpf({"convert", Png(dir, "src.png", 64, 40), "--sizes", "16,24,32,256", icon}).status, 0);
  const Bytes before = Read(icon);
  struct Case {
    const char* from;
    const char* to;
    std::vector<std::size_t> order;  // the old page at each new position
  } cases[] = {{"3", "1", {3, 1, 2, 4}}, {"1", "4", {2, 3, 4, 1}}, {"2", "2", {1, 2, 3, 4}}};
  for (const Case& c : cases) {
    {
      // Each case starts from the icon as built.
      std::FILE* f = host::Path(icon).Open("wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(before.data(), 1, before.size(), f);
      std::fclose(f);
    }
    ASSERT_EQ(RunBmpf({"pages", "move", icon, c.from, c.to}).status, 0) << c.from << " to " << c.to;
    const Bytes after = Read(icon);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(Compactness(after), "");
    for (std::size_t k = 0; k < c.order.size(); ++k) {
      EXPECT_EQ(PageData(after, k + 1), PageData(before, c.order[k])) << c.from << " to " << c.to << " at " << k + 1;
      EXPECT_EQ(Entry(after, k + 1), Entry(before, c.order[k])) << k + 1;
    }
  }
  // A page the file lacks is the user's mistake, named with the count.
  const hosttest::RunResult r = RunBmpf({"pages", "move", icon, "5", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the file has 4 pages"), std::string::npos) << r.err;
  EXPECT_EQ(RunBmpf({"pages", "move", icon, "0", "1"}).status, 2);
}

// Directories built here: overlapping and out-of-order data is laid out afresh; an entry
// reaching past the end, or an order that is not the pages' own, is refused.
TEST(PageLayout, CompactionOfBuiltDirectories) {
  // Two pages: page 1's data at 60 (4 bytes), page 2's at 40 (3 bytes), garbage between.
  Bytes file(64, 0xEE);
  const std::uint8_t head[] = {0, 0, 1, 0, 2, 0};
  std::copy(std::begin(head), std::end(head), file.begin());
  auto entry = [&](std::size_t page, std::uint32_t bytes, std::uint32_t at) {
    const std::size_t e = 6 + 16 * (page - 1);
    for (std::size_t i = 0; i < 8; ++i) file[e + i] = static_cast<std::uint8_t>(page * 16 + i);
    for (int i = 0; i < 4; ++i) {
      file[e + 8 + i] = static_cast<std::uint8_t>(bytes >> (8 * i));
      file[e + 12 + i] = static_cast<std::uint8_t>(at >> (8 * i));
    }
  };
  entry(1, 4, 60);
  entry(2, 3, 40);
  for (int i = 0; i < 4; ++i) file[60 + i] = static_cast<std::uint8_t>(0xA0 + i);
  for (int i = 0; i < 3; ++i) file[40 + i] = static_cast<std::uint8_t>(0xB0 + i);
  Bytes out;
  ASSERT_EQ(host::CompactIcon(file, {}, &out), SUCCESS);
  EXPECT_EQ(out.size(), 6u + 32 + 7);
  EXPECT_EQ(Compactness(out), "");
  EXPECT_EQ(PageData(out, 1), (Bytes{0xA0, 0xA1, 0xA2, 0xA3}));
  EXPECT_EQ(PageData(out, 2), (Bytes{0xB0, 0xB1, 0xB2}));
  ASSERT_EQ(host::CompactIcon(file, {2, 1}, &out), SUCCESS);
  EXPECT_EQ(PageData(out, 1), (Bytes{0xB0, 0xB1, 0xB2}));
  EXPECT_EQ(Entry(out, 1), Entry(file, 2));
  struct Bad {
    const char* what;
    std::vector<std::int32_t> order;
    std::uint32_t bytes, at;
    std::int32_t want;
  } bad[] = {{"past the end", {}, 5, 60, ERR_FORMAT},
             {"offset beyond the file", {}, 1, 0xFFFFFFF0u, ERR_FORMAT},
             {"size wraps", {}, 0xFFFFFFFFu, 60, ERR_FORMAT},
             {"a page twice", {1, 1}, 4, 60, ERR_BAD_PAGE},
             {"a page missing", {2}, 4, 60, ERR_BAD_PAGE},
             {"no such page", {1, 3}, 4, 60, ERR_BAD_PAGE}};
  for (const Bad& b : bad) {
    entry(1, b.bytes, b.at);
    EXPECT_EQ(host::CompactIcon(file, b.order, &out), b.want) << b.what;
  }
  // Every cut of the file is refused cleanly or compacted.
  entry(1, 4, 60);
  for (std::size_t n = 0; n < file.size(); ++n) {
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(host::CompactIcon(cut, {}, &out), SUCCESS) << n;
  }
}

}  // namespace
