// Files that bmpf writes, read by two independent decoders: Pillow and ImageMagick (through
// tests/host/peers_decode.py) must see the pixels that bmpf itself reads back. Every format and
// depth the save takes, RLE with long runs, odd widths, 255-pixel icons, cursors, and pictures
// with more colours than the palette (quantized). Pixels of alpha 0 match whatever their colour;
// where 16-bit data is involved a colour channel may differ by 1, because readers widen 5-bit
// channels differently (bit replication here, rounding in ImageMagick). Skipped when Pillow or
// ImageMagick is not installed (scripts/test installs them); nothing is installed here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Bitmap.h"
#include "Filter.h"
#include "FilterCalls.h"
#include "BitmapPixels.h"
#include "KernelCallbacks.h"
#include "Pages.h"
#include "Png.h"
#include "interface/Codes.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

namespace {

namespace fs = std::filesystem;

using testsupport::TempDir;

bool Succeeds(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

#if !defined(_WIN32)
// A python that has Pillow: the first of python3 on the path and the system's own.
std::string PythonWithPillow() {
  for (const char* python : {"python3", "/usr/bin/python3"})
    if (Succeeds(std::string(python) + " -c 'import PIL'")) return python;
  return "";
}
#endif

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool empty() const { return rgba.empty(); }
};

// ---------------------------------------------------------------------------------------------
// Sources built in code

using PixelFn = std::function<std::uint32_t(int x, int y)>;  // 0xAARRGGBB

Picture Make(int width, int height, const PixelFn& pixel) {
  Picture p{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint32_t v = pixel(x, y);
      p.rgba.insert(p.rgba.end(), {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24)});
    }
  return p;
}

// Colour k of a fixed table of well-spread colours.
std::uint32_t Colour(unsigned k) {
  std::uint32_t r = (k * 73 + 40) & 0xFF, g = (k * 151 + 90) & 0xFF, b = (k * 29 + 200) & 0xFF;
  return 0xFF000000u | r << 16 | g << 8 | b;
}

// A disc of colours on a transparent ground, for icons and cursors.
PixelFn Disc(int size, unsigned colours) {
  return [size, colours](int x, int y) -> std::uint32_t {
    int dx = 2 * x + 1 - size, dy = 2 * y + 1 - size;
    if (dx * dx + dy * dy > size * size) return 0x00000000u;
    return colours > 256 ? 0xFF000000u | (x * 255 / size) << 16 | (y * 255 / size) << 8 | ((x + y) & 0xFF)
                         : Colour(static_cast<unsigned>(x / 3 + y / 5) % colours);
  };
}

// Long runs of one colour (longer than a run code holds) between stretches of changing colours.
PixelFn Runs(unsigned colours) {
  return [colours](int x, int y) -> std::uint32_t {
    if (x < 300) return Colour(static_cast<unsigned>(y) % colours);
    if (x < 340) return Colour(static_cast<unsigned>(x + y) % colours);
    if (x < 341) return Colour(5);
    if (x < 600) return Colour(static_cast<unsigned>(y + 3) % colours);
    return Colour(static_cast<unsigned>(x * 7) % colours);
  };
}

const std::map<std::string, Picture>& Sources() {
  static const std::map<std::string, Picture> sources = [] {
    std::map<std::string, Picture> s;
    for (int w : {1, 3, 7, 33})
      s["two-w" + std::to_string(w)] = Make(w, 5, [](int x, int y) { return Colour((x + y) % 2); });
    s["sixteen"] = Make(33, 9, [](int x, int y) { return Colour(static_cast<unsigned>(x + 2 * y) % 16); });
    s["many"] = Make(37, 11, [](int x, int y) { return Colour(static_cast<unsigned>(x * 11 + y) % 250); });
    s["photo"] = Make(63, 45, [](int x, int y) {
      return 0xFF000000u | static_cast<std::uint32_t>(x * 4) << 16 | static_cast<std::uint32_t>(y * 5) << 8 |
             static_cast<std::uint32_t>((x * y) & 0xFF);
    });
    s["runs16"] = Make(611, 4, Runs(16));
    s["runs200"] = Make(611, 4, Runs(200));
    s["icon16"] = Make(32, 32, Disc(32, 16));
    s["iconphoto"] = Make(48, 48, Disc(48, 100000));
    s["icon255"] = Make(255, 255, Disc(255, 16));
    s["cursor"] = Make(32, 32, Disc(32, 16));
    return s;
  }();
  return sources;
}

// ---------------------------------------------------------------------------------------------
// The table of files written

struct Written {
  const char* to;
  int bits;
  std::vector<const char*> sources;  // a built source by name, or "samples/NAME"
};

const Written kWritten[] = {
    {"bmp", 1, {"two-w1", "two-w3", "two-w7", "two-w33", "sixteen"}},
    {"bmp", 4, {"sixteen", "photo", "samples/pal4.bmp"}},
    {"bmp", 8, {"many", "photo", "samples/pal8-topdown.bmp"}},
    {"bmp", 16, {"photo", "two-w7", "samples/rgb16-565.bmp"}},  // 5-5-5; 5-6-5 from the 5-6-5 sample
    {"bmp", 24, {"photo", "two-w1", "two-w3"}},
    {"bmp", 32, {"photo", "two-w7"}},
    {"bmp-rle", 4, {"runs16", "sixteen", "two-w7", "photo", "samples/rle4.bmp"}},
    {"bmp-rle", 8, {"runs16", "runs200", "many", "photo", "samples/rle8.bmp"}},
    {"os2", 1, {"two-w7", "sixteen"}},
    {"os2", 4, {"sixteen", "two-w33"}},
    {"os2", 8, {"many", "photo"}},
    {"os2", 24, {"photo", "two-w3"}},
    {"os2-core", 1, {"two-w33", "photo"}},
    {"os2-core", 4, {"sixteen", "samples/pal4.bmp"}},
    {"os2-core", 8, {"many", "samples/os2-core.bmp"}},
    {"os2-core", 24, {"photo", "two-w1"}},
    {"ico", 1, {"icon16", "iconphoto"}},
    {"ico", 4, {"icon16", "icon255", "samples/multi.ico"}},
    {"ico", 8, {"icon16", "iconphoto", "icon255"}},
    {"ico", 24, {"iconphoto", "icon255", "samples/multi.ico"}},
    {"cur", 1, {"cursor"}},
    {"cur", 4, {"cursor", "samples/arrow.cur"}},
    {"cur", 8, {"cursor", "iconphoto"}},
    {"cur", 24, {"cursor", "iconphoto"}},
};

// What a peer is known to do differently with a valid file written here. Any difference not
// listed fails the test.
enum class Known {
  kRefuses,       // the peer cannot read the file at all
  kIgnoresMask,   // the peer reads every pixel opaque: compared where bmpf's are opaque
  kMisreads,      // the peer's pixels are wrong; only the size is compared
};
struct ExpectedDifference {
  Known how;
  const char* reason;
};
constexpr const char* kPillowRle4 =
    "Pillow reads an RLE4 literal of an odd pixel count one byte short (count / 2) and loses step";
constexpr const char* kMagickOs2Palette =
    "ImageMagick reads the 4-byte palette entries after a 64-byte OS/2 header as 3-byte ones";
// Keys: "pillow:" or "magick:" and a group ("cur-4") or one file ("bmp-rle-4/runs16").
const std::map<std::string, ExpectedDifference> kExpectedDifferences = {
    {"pillow:cur-1", {Known::kIgnoresMask, "Pillow's cursor reader decodes the XOR bitmap and never the AND mask"}},
    {"pillow:cur-4", {Known::kIgnoresMask, "Pillow's cursor reader decodes the XOR bitmap and never the AND mask"}},
    {"pillow:cur-8", {Known::kIgnoresMask, "Pillow's cursor reader decodes the XOR bitmap and never the AND mask"}},
    {"pillow:cur-24", {Known::kIgnoresMask, "Pillow's cursor reader decodes the XOR bitmap and never the AND mask"}},
    // Only files with a literal of an odd pixel count; the even ones read right.
    {"pillow:bmp-rle-4/runs16", {Known::kMisreads, kPillowRle4}},
    {"pillow:bmp-rle-4/sixteen", {Known::kMisreads, kPillowRle4}},
    {"pillow:bmp-rle-4/photo", {Known::kMisreads, kPillowRle4}},
    {"magick:os2-1", {Known::kMisreads, kMagickOs2Palette}},
    {"magick:os2-4", {Known::kMisreads, kMagickOs2Palette}},
    {"magick:os2-8", {Known::kMisreads, kMagickOs2Palette}},
};

const ExpectedDifference* Expected(const std::string& peer, const std::string& group,
                                   const std::string& stem) {
  for (const std::string& key : {peer + ":" + group + "/" + stem, peer + ":" + group}) {
    auto it = kExpectedDifferences.find(key);
    if (it != kExpectedDifferences.end()) return &it->second;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Reading and comparing

Picture ReadPngRgba(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  host::PngHeader h;
  Picture p;
  if (!host::ReadWholeFile(path, &bytes) || !host::ReadPngHeader(bytes.data(), bytes.size(), &h)) return p;
  std::vector<std::uint8_t> bgra(std::size_t{h.width} * h.height * 4);
  if (!host::DecodePngBgra(bytes.data(), bytes.size(), bgra.data(), std::size_t{h.width} * 4)) return p;
  for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  p.width = static_cast<int>(h.width);
  p.height = static_cast<int>(h.height);
  p.rgba = std::move(bgra);
  return p;
}

// A peer's answer: the picture, or its refusal in *error.
Picture ReadPeerOutput(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  std::getline(in, first);
  Picture p;
  if (first.rfind("error", 0) == 0 || first.empty()) {
    *error = first.empty() ? "no answer" : first;
    return p;
  }
  std::istringstream size(first);
  size >> p.width >> p.height;
  p.rgba.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (p.rgba.size() != std::size_t(p.width) * std::size_t(p.height) * 4) {
    *error = "answer of " + std::to_string(p.rgba.size()) + " bytes for " + first;
    p.rgba.clear();
  }
  return p;
}

// "" when the peer's picture matches bmpf's, else what differs.
std::string Compare(const Picture& bmpf, const Picture& peer, int tolerance, bool opaqueOnly) {
  if (bmpf.width != peer.width || bmpf.height != peer.height)
    return "size " + std::to_string(peer.width) + "x" + std::to_string(peer.height) + ", bmpf " +
           std::to_string(bmpf.width) + "x" + std::to_string(bmpf.height);
  std::size_t differing = 0, first = 0;
  int worst = 0;
  for (std::size_t i = 0; i < bmpf.rgba.size(); i += 4) {
    const std::uint8_t* a = &bmpf.rgba[i];
    const std::uint8_t* b = &peer.rgba[i];
    bool same;
    if (opaqueOnly) {
      same = b[3] == 255 && (a[3] != 255 || (std::abs(a[0] - b[0]) <= tolerance &&
                                             std::abs(a[1] - b[1]) <= tolerance &&
                                             std::abs(a[2] - b[2]) <= tolerance));
    } else if (a[3] == 0 && b[3] == 0) {
      same = true;
    } else {
      same = a[3] == b[3] && std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
             std::abs(a[2] - b[2]) <= tolerance;
    }
    if (same) continue;
    if (differing++ == 0) first = i / 4;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(a[k] - b[k]));
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, first at (" +
         std::to_string(first % std::size_t(bmpf.width)) + "," + std::to_string(first / std::size_t(bmpf.width)) +
         "), by up to " + std::to_string(worst);
}

std::string Stem(const std::string& source) { return fs::path(source).stem().string(); }

struct Entry {
  std::string group;  // "bmp-rle-4"
  std::string stem;
  std::string file;   // written by bmpf
  std::string back;   // bmpf's own read-back as PNG
  bool sixteenBit = false;
  int page = 1;       // icon and cursor pages from 1, in file order
};

// Runs both peers over the entries and compares each answer with bmpf's read-back.
void CompareWithPeers(const std::string& python, const TempDir& dir, const std::vector<Entry>& entries) {
  {
    std::ofstream list(dir / "list.tsv");
    for (const Entry& e : entries) list << e.file << "\t" << e.page << "\n";
  }
  fs::create_directories(dir / "peers");
  const std::string script = std::string(BMPF_SOURCE_DIR) + "/tests/host/peers_decode.py";
  ASSERT_TRUE(Succeeds(python + " '" + script + "' '" + dir / "list.tsv" + "' '" + dir / "peers" + "'"));

  int compared = 0, expected = 0;
  std::set<std::string> listedButSame;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const std::string name = e.group + "/" + e.stem;
    Picture mine = ReadPngRgba(e.back);
    ASSERT_FALSE(mine.empty()) << name;
    for (const char* peer : {"pillow", "magick"}) {
      std::string error;
      Picture theirs = ReadPeerOutput(dir / ("peers/" + std::to_string(i) + "." + peer), &error);
      const ExpectedDifference* known = Expected(peer, e.group, e.stem);
      const int tolerance = e.sixteenBit ? 1 : 0;
      std::string difference;
      if (theirs.empty()) {
        difference = "refused: " + error;
        if (known && known->how == Known::kRefuses) difference.clear();
      } else if (known && known->how == Known::kMisreads) {
        if (theirs.width != mine.width || theirs.height != mine.height) difference = "size differs";
        else if (Compare(mine, theirs, tolerance, false).empty()) listedButSame.insert(std::string(peer) + ":" + name);
      } else {
        difference = Compare(mine, theirs, tolerance, known && known->how == Known::kIgnoresMask);
        if (known && known->how == Known::kIgnoresMask && Compare(mine, theirs, tolerance, false).empty())
          listedButSame.insert(std::string(peer) + ":" + name);
      }
      EXPECT_EQ(difference, "") << peer << " on " << name << " (" << e.file << " page " << e.page << ")";
      (known ? expected : compared)++;
    }
  }
  for (const std::string& name : listedButSame)
    std::cout << "note: " << name << " is listed as a peer difference but now reads the same\n";
  std::cout << "peers: " << compared << " reads agree with bmpf, " << expected
            << " differ as listed, over " << entries.size() << " pages\n";
}

// The tools the test needs, or the reason to skip.
std::string PeersMissing(std::string* python) {
#if defined(_WIN32)
  python->clear();
  return "the peer decoders are Linux programs";
#else
  *python = PythonWithPillow();
  if (python->empty()) return "Pillow (python3-pil) is not installed";
  if (!Succeeds("convert -version") || !Succeeds("identify -version"))
    return "ImageMagick's convert is not installed";
  return "";
#endif
}

void WriteSources(const TempDir& dir) {
  fs::create_directories(dir / "src");
  for (const auto& [name, picture] : Sources()) {
    std::string error;
    ASSERT_TRUE(host::WritePngFile(dir / ("src/" + name + ".png"), static_cast<std::uint32_t>(picture.width),
                                   static_cast<std::uint32_t>(picture.height), picture.rgba, 0, 0, &error))
        << error;
  }
}

TEST(Peers, ReadWhatBmpfWritesAsBmpfReadsItBack) {
  std::string python;
  if (std::string missing = PeersMissing(&python); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteSources(dir));

  // Write each group with one batch, then read it back with another.
  std::vector<Entry> entries;
  for (const Written& w : kWritten) {
    const std::string group = std::string(w.to) + "-" + std::to_string(w.bits);
    std::vector<std::string> args = {"convert"};
    for (const char* source : w.sources) {
      std::string s = source;
      args.push_back(s.rfind("samples/", 0) == 0 ? std::string(BMPF_SOURCE_DIR) + "/" + s
                                                 : dir / ("src/" + s + ".png"));
    }
    args.insert(args.end(), {"--out-dir", dir / group, "--to", w.to, "--bits", std::to_string(w.bits), "--jobs", "4"});
    hosttest::RunResult r = hosttest::RunBmpf(args);
    ASSERT_EQ(r.status, 0) << group << ":\n" << r.err;
    const std::string extension = w.to == std::string("ico") ? ".ico" : w.to == std::string("cur") ? ".cur" : ".bmp";
    std::vector<std::string> back = {"convert"};
    for (const char* source : w.sources) {
      Entry e;
      e.group = group;
      e.stem = Stem(source);
      e.file = dir / (group + "/" + e.stem + extension);
      e.back = dir / (group + "/back/" + e.stem + ".png");
      e.sixteenBit = w.bits == 16 || std::string(source) == "samples/rgb16-565.bmp";
      back.push_back(e.file);
      entries.push_back(e);
    }
    back.insert(back.end(), {"--out-dir", dir / (group + "/back")});
    r = hosttest::RunBmpf(back);
    ASSERT_EQ(r.status, 0) << group << " read back:\n" << r.err;
    // An icon of several pages reads back as one PNG a page: the first is compared.
    for (Entry& e : entries)
      if (e.group == group && !fs::exists(e.back)) e.back = dir / (group + "/back/" + e.stem + "-1.png");
  }

  CompareWithPeers(python, dir, entries);
}


// Multi-page icons edited in place: pages inserted at the front, in the middle and at the end,
// replaced, PNG pages among bitmap pages, then deleted down to one page. After every edit each
// page is read by both peers and by `bmpf convert --all-pages`. The edits go through the host's
// page operations (host/Pages.h), which `bmpf pages` runs.
TEST(Peers, ReadEditedIconsPageByPage) {
  std::string python;
  if (std::string missing = PeersMissing(&python); !missing.empty()) GTEST_SKIP() << missing;
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(WriteSources(dir));
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  host::KeepDisplayLoaded();

  auto source = [&](const char* name) {
    auto bitmap = std::make_unique<host::Bitmap>();
    EXPECT_EQ(host::ReadPngIntoBitmap(dir / ("src/" + std::string(name) + ".png"), bitmap.get()), SUCCESS);
    return bitmap;
  };
  const std::string file = dir / "edited.ico";
  fs::copy_file(std::string(BMPF_SOURCE_DIR) + "/samples/multi.ico", file);

  struct Edit {
    const char* what;
    std::function<std::int32_t()> run;
    int pagesAfter;
  };
  const std::vector<Edit> edits = {
      {"front", [&] { return host::AddPage(*filter, file, *source("icon16"), 1, 8, false); }, 4},
      {"middle-png", [&] { return host::AddPage(*filter, file, *source("iconphoto"), 3, 32, true); }, 5},
      {"end", [&] { return host::AddPage(*filter, file, *source("icon255"), -1, 4, false); }, 6},
      {"replace-png", [&] { return host::ReplacePage(*filter, file, 2, *source("icon16"), 32, true); }, 6},
      {"replace-bitmap", [&] { return host::ReplacePage(*filter, file, 3, *source("cursor"), 24, false); }, 6},
      {"delete-first", [&] { return host::RemovePage(*filter, file, 1); }, 5},
      {"delete-middle", [&] { return host::RemovePage(*filter, file, 3); }, 4},
      {"delete-last", [&] { return host::RemovePage(*filter, file, 4); }, 3},
      {"delete-png", [&] { return host::RemovePage(*filter, file, 1); }, 2},
      {"delete-to-one", [&] { return host::RemovePage(*filter, file, 1); }, 1},
  };
  std::vector<Entry> entries;
  for (std::size_t k = 0; k < edits.size(); ++k) {
    const Edit& edit = edits[k];
    ASSERT_EQ(edit.run(), SUCCESS) << edit.what;
    std::vector<host::PageEntry> pages;
    ASSERT_EQ(host::ListPages(*filter, file, &pages), SUCCESS) << edit.what;
    ASSERT_EQ(static_cast<int>(pages.size()), edit.pagesAfter) << edit.what;
    const std::string step = std::to_string(k + 1) + "-" + edit.what;
    const std::string snapshot = dir / (step + ".ico");
    fs::copy_file(file, snapshot);
    hosttest::RunResult r = hosttest::RunBmpf({"convert", snapshot, dir / (step + ".png"), "--all-pages"});
    ASSERT_EQ(r.status, 0) << edit.what << ": " << r.err;
    for (int page = 1; page <= edit.pagesAfter; ++page) {
      Entry e;
      e.group = "edited";
      e.stem = step + "#" + std::to_string(page) + (pages[page - 1].png ? "-png" : "");
      e.file = snapshot;
      e.page = page;
      e.back = dir / (step + "-" + std::to_string(page) + ".png");
      entries.push_back(e);
    }
  }
  // PNG pages over all steps: the sample's 48-pixel page and the two PNG pages added.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const Entry& e) { return e.stem.ends_with("-png"); }), 18);
  EXPECT_EQ(host::RemovePage(*filter, file, 1), ERR_ONLY_PAGE);
  CompareWithPeers(python, dir, entries);
}

}  // namespace
