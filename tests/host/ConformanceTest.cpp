// Conformance with real files: every corpus page the manifest calls good is loaded through
// fltInfo and fltLoad exactly as bmpf loads it, converted to RGBA and compared with the agreed
// reference decode (fully transparent pixels compare equal whatever their colour). Differences
// that follow from the reader's rules are listed with their reason; any other difference fails.
// Every file the manifest calls bad or questionable must load or fail with a code, with nothing
// left outstanding in the kernel.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "Codes.h"
#include "Filter.h"
#include "interface/CodeNames.h"
#include "FilterCalls.h"
#include "Png.h"
#include "support/KernelCheck.h"
#include "tests/host/Corpus.h"

namespace {

// References for good pages the peers do not agree on: the decode that follows the same rule as
// this reader, relative to the corpus folder, with the reason it is the right one.
struct OtherReference {
  const char* file;
  const char* reason;
};
const std::map<std::string, OtherReference> kOtherReferences = {
    {"bmpsuite/g/rgb16.bmp", {"peers/imagemagick/bmpsuite/g/rgb16.bmp.png", "5-bit channels widen by bit replication, as here"}},
    {"bmpsuite/g/rgb16-565.bmp", {"peers/imagemagick/bmpsuite/g/rgb16-565.bmp.png", "5- and 6-bit channels widen by bit replication"}},
    {"bmpsuite/g/rgb16-565pal.bmp", {"peers/imagemagick/bmpsuite/g/rgb16-565pal.bmp.png", "5- and 6-bit channels widen by bit replication"}},
    {"bmpsuite/g/rgb16bfdef.bmp", {"peers/imagemagick/bmpsuite/g/rgb16bfdef.bmp.png", "5-bit channels widen by bit replication"}},
    {"bmp-extra/images/V3_R5_G6_B5.bmp", {"peers/imagemagick/bmp-extra/images/V3_R5_G6_B5.bmp.png", "5- and 6-bit channels widen by bit replication"}},
    {"bmp-extra/images/V3_R5_G6_B5_Top_Down.bmp", {"peers/imagemagick/bmp-extra/images/V3_R5_G6_B5_Top_Down.bmp.png", "5- and 6-bit channels widen by bit replication"}},
    {"bmp-extra/images/V4_R5_G6_B5.bmp", {"peers/imagemagick/bmp-extra/images/V4_R5_G6_B5.bmp.png", "5- and 6-bit channels widen by bit replication"}},
    {"bmpsuite/g/pal4rle.bmp", {"peers/imagemagick/bmpsuite/g/pal4rle.bmp.png", "ImageMagick's RLE4 decode equals the suite's rendering"}},
    {"bmpsuite/x/ba-bm.bmp", {"bmpsuite/ref/pal8.png", "the suite's rendering of the array's first image; ImageMagick misreads its palette"}},
    {"icons/image-rs/images/bmp-32bpp-conflicting-and-mask-reported-as-8bpp.ico#0",
     {"peers/imagemagick/icons/image-rs/images/bmp-32bpp-conflicting-and-mask-reported-as-8bpp.ico.page0.png",
      "ImageMagick's decode equals the source's rendering: the alpha bytes win over the AND mask"}},
};

// Pages that differ from their reference, or are refused, by a rule of this reader.
const std::map<std::string, std::string> kExpectedDifferences = {
    {"icons/image-rs/images/bmp-32bpp-biWidth=biHeight=0.ico#0",
     "a page whose width or height is 0 has no rows and is refused with ERR_FORMAT"},
    {"bmp-extra/images/V5_A8_R8_G8_B8_Rgb.bmp",
     "the header's alpha mask makes the fourth bytes alpha, as the source's own rendering keeps them; both peers "
     "show the picture opaque"},
    {"icons/image-rs/images/bmp-biHeight=1.ico#0",
     "a stored height of 1 gives 0 colour rows: a page of height 0, refused with ERR_FORMAT"},
};

struct Tally {
  int matched = 0;
  int expected = 0;
  int failures = 0;
  int unreferenced = 0;  // good pages without any reference decode: loaded, not compared
  int refused = 0;       // bad or questionable files refused with a code
};

class Conformance : public testsupport::KernelCheck {
 protected:
  static void SetUpTestSuite() { host::KeepDisplayLoaded(); }
};

// The reference decode as RGBA, or false when it cannot be read.
bool ReadReference(const std::string& path, std::int32_t* width, std::int32_t* height,
                   std::vector<std::uint8_t>* rgba) {
  std::vector<std::uint8_t> bytes;
  host::PngHeader h;
  if (!host::ReadWholeFile(path, &bytes) || !host::ReadPngHeader(bytes.data(), bytes.size(), &h))
    return false;
  *width = static_cast<std::int32_t>(h.width);
  *height = static_cast<std::int32_t>(h.height);
  rgba->assign(std::size_t{h.width} * h.height * 4, 0);
  if (!host::DecodePngBgra(bytes.data(), bytes.size(), rgba->data(), std::size_t{h.width} * 4))
    return false;
  for (std::size_t i = 0; i < rgba->size(); i += 4) std::swap((*rgba)[i], (*rgba)[i + 2]);
  return true;
}

// "" when equal, else what differs.
std::string Compare(const host::RgbaImage& got, std::int32_t width, std::int32_t height,
                    const std::vector<std::uint8_t>& want) {
  if (got.width != width || got.height != height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", reference " +
           std::to_string(width) + "x" + std::to_string(height);
  std::size_t differing = 0, first = 0;
  int worst = 0;
  for (std::size_t i = 0; i < want.size(); i += 4) {
    if (got.pixels[i + 3] == 0 && want[i + 3] == 0) continue;
    if (std::memcmp(&got.pixels[i], &want[i], 4) == 0) continue;
    if (differing++ == 0) first = i / 4;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(got.pixels[i + k] - want[i + k]));
  }
  if (differing == 0) return "";
  return std::to_string(differing) + " pixels differ, first at (" +
         std::to_string(first % static_cast<std::size_t>(width)) + "," +
         std::to_string(first / static_cast<std::size_t>(width)) + "), by up to " +
         std::to_string(worst);
}

TEST_F(Conformance, CorpusPagesDecodeAsTheReferenceSays) {
  if (const std::string missing = hosttest::CorpusMissing(); !missing.empty()) GTEST_SKIP() << missing;
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  Tally tally;
  std::map<std::string, bool> seenExpected;
  for (const hosttest::ManifestRow& row : hosttest::ReadManifest()) {
    const std::string& kind = row["kind"];
    if (kind != "bmp" && kind != "ba" && kind != "ico" && kind != "cur") continue;
    const bool icon = kind == "ico" || kind == "cur";
    const std::string page = row["page"];
    std::int32_t pageNumber = icon && page != "-" ? std::stoi(page) + 1 : 1;
    const std::string key = row["path"] + (icon ? "#" + page : "");
    const std::string path = hosttest::CorpusPath(row["path"]);

    ZcDiagCounts before = testsupport::Counts();
    host::RgbaImage image;
    std::int32_t r;
    {
      host::LoadedPage loaded;
      r = host::LoadPage(*filter, path, pageNumber, nullptr, &loaded);
      if (r == SUCCESS) r = host::PageToRgba(loaded, &image);
    }
    ZcDiagCounts after = testsupport::Counts();
    if (!testsupport::SameOutstanding(before, after)) {
      ADD_FAILURE() << key << " left something outstanding: " << testsupport::Describe(after);
      return;
    }

    if (row["expected"] != "decodes") {
      if (r != SUCCESS) ++tally.refused;
      continue;
    }
    auto expected = kExpectedDifferences.find(key);
    std::string reference = row["expected_png"];
    if (auto other = kOtherReferences.find(key); other != kOtherReferences.end() && reference == "-")
      reference = other->second.file;
    std::string difference;
    if (r != SUCCESS) {
      difference = std::string("refused with ") + codes::ResultName(r) + " " + std::to_string(r);
    } else if (reference == "-") {
      ++tally.unreferenced;
      continue;
    } else {
      std::int32_t w = 0, h = 0;
      std::vector<std::uint8_t> want;
      if (!ReadReference(hosttest::CorpusPath(reference), &w, &h, &want)) {
        ADD_FAILURE() << key << ": cannot read the reference " << reference;
        ++tally.failures;
        continue;
      }
      difference = Compare(image, w, h, want);
    }
    if (expected != kExpectedDifferences.end()) {
      seenExpected[key] = true;
      EXPECT_FALSE(difference.empty()) << key << " now matches; drop it from the expected list";
      ++tally.expected;
    } else if (difference.empty()) {
      ++tally.matched;
    } else {
      ADD_FAILURE() << key << ": " << difference;
      ++tally.failures;
    }
  }
  for (const auto& [key, reason] : kExpectedDifferences)
    EXPECT_TRUE(seenExpected.count(key)) << key << " (" << reason << ") was not reached";
  std::cout << "conformance: " << tally.matched << " matched, " << tally.expected
            << " expected differences, " << tally.failures << " failures, " << tally.unreferenced
            << " good pages without a reference (loaded only), " << tally.refused
            << " bad or questionable files refused cleanly\n";
}

}  // namespace
