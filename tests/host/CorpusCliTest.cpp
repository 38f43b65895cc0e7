// The corpus through the real bmpf: every BMP Suite file (good, questionable, bad) and every
// image-rs bitmap and icon page converted with `bmpf convert FILE OUT.png`, and the PNG compared
// with what the corpus holds for it (the peers' agreed decode, each peer's own where they differ,
// the suite's renderings). A good file must equal one of them; a questionable or bad one must
// equal one, or be refused in one line that gives the reason, or be read with a warning. No
// file may be read with exit status 0 into pixels nothing else shows without saying so, except
// those listed below with the reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Png.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

namespace {

// Files whose decode is within 1 of a reference on every channel: one rounding against another
// where a field is widened to 8 bits or narrowed to it.
const std::map<std::string, std::string> kWithinOne = {
    {"bmpsuite/q/rgb16-3103.bmp", "a 3-bit field widened by rounding; the suite's rendering by replication"},
    {"bmpsuite/q/rgb32-111110.bmp", "11- and 10-bit fields keep their top 8 bits; ImageMagick rounds"},
    {"bmpsuite/q/rgba32-1010102.bmp", "10-bit fields keep their top 8 bits; the suite's rendering rounds"},
    {"bmpsuite/q/rgba32-61754.bmp", "a 17-bit green keeps its top 8 bits; the suite's rendering rounds"},
};

// Files read (exit status 0, no warning) into pixels that match nothing the corpus holds, with
// why; each still differs (a note is printed when one no longer does, to drop it here).
const std::map<std::string, std::string> kKnownDifferences = {
    {"icons/image-rs/images/bmp_v5_with_icc.ico#0", "its AND mask overlaps its colour profile: the peers disagree, no reference, and this reader differs from both"},
};

// Good pages refused by a rule of this reader, with the words the refusal must carry.
const std::map<std::string, std::string> kRefusedByRule = {
    {"icons/image-rs/images/bmp-32bpp-biWidth=biHeight=0.ico#0", "the page is 0 x 0 pixels: no image to load"},
    {"icons/image-rs/images/bmp-biHeight=1.ico#0", "the page is 1 x 0 pixels: no image to load"},
};

struct Rgba {
  std::int32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

bool ReadPng(const std::string& path, Rgba* out) {
  std::vector<std::uint8_t> bytes;
  host::PngHeader h;
  if (!host::ReadWholeFile(path, &bytes) || !host::ReadPngHeader(bytes.data(), bytes.size(), &h)) return false;
  out->width = static_cast<std::int32_t>(h.width);
  out->height = static_cast<std::int32_t>(h.height);
  out->pixels.assign(std::size_t{h.width} * h.height * 4, 0);
  if (!host::DecodePngBgra(bytes.data(), bytes.size(), out->pixels.data(), std::size_t{h.width} * 4)) return false;
  for (std::size_t i = 0; i < out->pixels.size(); i += 4) std::swap(out->pixels[i], out->pixels[i + 2]);
  return true;
}

// The largest difference of any channel over the pixels either shows (two fully transparent
// pixels are equal whatever their colour); -1 for another size.
int Distance(const Rgba& a, const Rgba& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    if (a.pixels[i + 3] == 0 && b.pixels[i + 3] == 0) continue;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(a.pixels[i + k] - b.pixels[i + k]));
  }
  return worst;
}

// What the corpus holds for a page: the agreed decode, each peer's where they differ, the
// renderings its source ships (PNG ones).
std::vector<std::string> Candidates(const hosttest::ManifestRow& row, const std::string& pageSuffix) {
  std::vector<std::string> out;
  if (row["expected_png"] != "-") out.push_back(hosttest::CorpusPath(row["expected_png"]));
  for (const char* peer : {"pillow", "imagemagick"}) {
    const std::string p = hosttest::CorpusPath(std::string("peers/") + peer + "/" + row["path"] + pageSuffix + ".png");
    if (std::filesystem::exists(p)) out.push_back(p);
  }
  std::string refs = row["reference"];
  for (std::size_t start = 0; refs != "-" && start < refs.size();) {
    std::size_t comma = refs.find(',', start);
    if (comma == std::string::npos) comma = refs.size();
    const std::string ref = refs.substr(start, comma - start);
    if (ref.size() > 4 && ref.compare(ref.size() - 4, 4, ".png") == 0) out.push_back(hosttest::CorpusPath(ref));
    start = comma + 1;
  }
  return out;
}

struct Tally {
  int matched = 0, withinOne = 0, refused = 0, warned = 0, known = 0, unreferenced = 0, failures = 0;
};

// The group a row is counted in for the summary: the suite's folder, or image-rs's bitmaps and
// icons.
std::string GroupOf(const hosttest::ManifestRow& row) {
  if (row["origin"] == "image-rs") return std::string("image-rs ") + (row["kind"] == "bmp" ? "bitmaps" : "icons");
  return "BMP Suite " + row["source_class"] + "/";
}

TEST(CorpusThroughBmpf, EveryFileMatchesIsRefusedOrWarns) {
  if (const std::string missing = hosttest::CorpusMissing(); !missing.empty()) GTEST_SKIP() << missing;
  testsupport::TempDir dir("bmpf-corpus");
  const std::string out = dir / "out.png";
  std::map<std::string, Tally> tallies;
  for (const hosttest::ManifestRow& row : hosttest::ReadManifest()) {
    const std::string& path = row["path"];
    const std::string& cls = row["source_class"];
    const bool suite = path.rfind("bmpsuite/", 0) == 0 && (cls == "g" || cls == "q" || cls == "b");
    if (!suite && row["origin"] != "image-rs") continue;
    const bool icon = row["kind"] == "ico" || row["kind"] == "cur";
    if (icon && row["page"] == "-") continue;
    const std::string key = path + (icon ? "#" + row["page"] : "");
    Tally& tally = tallies[GroupOf(row)];
    std::vector<std::string> args = {"convert", hosttest::CorpusPath(path), out};
    if (icon) args.insert(args.begin() + 1, {"--page", std::to_string(std::stoi(row["page"]) + 1)});
    std::filesystem::remove(out);
    const hosttest::RunResult r = hosttest::RunBmpf(args);
    const bool good = row["expected"] == "decodes";
    const auto known = kKnownDifferences.find(key);

    if (r.status != 0) {
      // A refusal: one line that says why.
      EXPECT_EQ(r.status, 1) << key << ": " << r.err;
      EXPECT_TRUE(r.err.rfind("bmpf: ", 0) == 0 && r.err.find('\n') == r.err.size() - 1) << key << ": " << r.err;
      if (const auto rule = kRefusedByRule.find(key); rule != kRefusedByRule.end()) {
        EXPECT_NE(r.err.find(rule->second), std::string::npos) << key << ": " << r.err;
        ++tally.refused;
      } else if (good) {
        ADD_FAILURE() << key << " (good) refused: " << r.err;
        ++tally.failures;
      } else {
        ++tally.refused;
        if (known != kKnownDifferences.end()) std::cout << "note: " << key << " is now refused; drop it from the list\n";
      }
      continue;
    }
    Rgba got;
    ASSERT_TRUE(ReadPng(out, &got)) << key << ": no PNG written";
    const std::vector<std::string> candidates = Candidates(row, icon ? ".page" + row["page"] : "");
    int best = -1;
    for (const std::string& c : candidates) {
      Rgba want;
      ASSERT_TRUE(ReadPng(c, &want)) << key << ": cannot read " << c;
      const int d = Distance(got, want);
      if (d >= 0 && (best < 0 || d < best)) best = d;
    }
    if (best == 0) {
      ++tally.matched;
      if (known != kKnownDifferences.end()) std::cout << "note: " << key << " now matches; drop it from the list\n";
    } else if (best == 1 && kWithinOne.count(key)) {
      ++tally.withinOne;
    } else if (known != kKnownDifferences.end()) {
      ++tally.known;
    } else if (candidates.empty()) {
      ++tally.unreferenced;
    } else if (!good && !r.err.empty()) {
      ++tally.warned;  // read with a warning: the user is told
    } else {
      ADD_FAILURE() << key << " read with exit status 0 into other pixels (closest differs by " << best
                    << ")" << (r.err.empty() ? ", without a warning" : ": " + r.err);
      ++tally.failures;
    }
  }
  for (const auto& [group, tally] : tallies)
    std::cout << "corpus through bmpf, " << group << ": " << tally.matched << " match, " << tally.withinOne
              << " within 1, " << tally.refused << " refused in one line, " << tally.warned
              << " read with a warning, " << tally.known << " known differences, " << tally.unreferenced
              << " without anything to compare, " << tally.failures << " failures\n";
}

}  // namespace
