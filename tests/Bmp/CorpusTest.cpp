// The filter over real files, both ways: every bitmap and icon page of the BMP Suite and the
// image-rs folders, described and loaded as a kernel does it, once without the addition bits
// and once with all of them, and compared with the references the corpus ships (the peers'
// agreed decode and the suites' own renderings). Without the bits every answer is the one a
// kernel has always had; with them the layouts the additions name read as their references,
// every other page reads exactly as without them, no page reads worse, and only the pages
// listed report data that ends early.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Codes.h"
#include "Records.h"
#include "Bitmap.h"
#include "BitmapPixels.h"
#include "Filter.h"
#include "KernelCallbacks.h"
#include "Path.h"
#include "Picture.h"
#include "Png.h"
#include "Requests.h"
#include "base/Utf16.h"
#include "support/KernelCheck.h"
#include "tests/host/Corpus.h"

namespace {

// One page as the filter gives it: its RGBA picture, or the code that refused it.
struct Decoded {
  std::int32_t result = SUCCESS;
  host::RgbaImage image;
  std::int32_t dataEndRow = DATA_COMPLETE;
};

// fltInfo, then fltLoad of the filter library into a bitmap set up from the description, as a
// kernel does it; the picture through the host's RGBA rules. A bitmap file is opaque unless the description says
// its masks name an alpha channel (an addition).
Decoded Decode(const host::Filter& filter, const std::string& path, std::int32_t page,
               std::uint32_t additions) {
  Decoded out;
  const std::u16string name = utf16::FromUtf8(path);
  host::FileInfo info;
  std::int32_t clamped = page;
  {
    const std::int64_t file = FileOpen(name.c_str(), ZC_OPEN_READ, ZC_PERM_READ);
    if (file == -1) {
      out.result = ERR_OPEN;
      return out;
    }
    host::InfoRequest request(file, page, &host::MemoryInfoCallback);
    rec::Set<rec::file_options::Flags>(request.Options().get(), additions);
    out.result = filter.Info(request.get());
    std::memcpy(info.get(), request.Info().get(), rec::file_info::kSize);
    clamped = request.Options().Page();
    FileClose(file);
  }
  if (out.result != SUCCESS) return out;
  namespace f = rec::file_info;
  const std::int32_t format = rec::Get<f::Format>(info.get());
  const std::int32_t width = rec::Get<f::Width>(info.get());
  const std::int32_t height = rec::Get<f::Height>(info.get());
  const bool icon = format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
  if (width <= 0 || height <= 0 || std::int64_t{width} * height > (1 << 26)) {
    out.result = ERR_FORMAT;
    return out;
  }
  // A PNG page decodes to 32-bit rows, whatever depth the description gives.
  const bool png = icon && info.CompressionName() == "PNG";
  const std::int32_t bits = png ? 32 : rec::Get<f::BitsPerPixel>(info.get());
  host::Bitmap bitmap;
  if ((out.result = bitmap.Create(width, height, bits)) != SUCCESS) return out;
  rec::Set<rec::bitmap::Order>(bitmap.get(), 3);  // the order of the masks the load reads
  rec::Set<rec::bitmap::ViewPerspective>(bitmap.get(), rec::Get<f::ViewPerspective>(info.get()));

  host::LoadSettings load;
  load.rowCallback = &host::RowCallback;
  load.decodePng = &host::MemoryLoadCallback;
  load.page = clamped;
  load.optionFlags = additions;
  host::LoadRequest request(name, bitmap.get(), info.get(), load);
  rec::Set<rec::file_options::Flags>(request.Options().get(), additions);
  if (AccessBitmap(bitmap.get(), 0) != SUCCESS) {
    out.result = ERR_NOMEM;
    return out;
  }
  out.result = ReleaseBitmap(bitmap.get(), 1, filter.Load(request.get()));
  if (additions & OPT_ADD_DATA_END)
    out.dataEndRow = rec::Get<rec::load_request::DataEndRow>(request.get());
  if (out.result != SUCCESS) return out;

  const bool pngPage = (rec::Get<f::Flags>(info.get()) & FILEINFO_PNG_PAGE) != 0;
  const std::int32_t view = rec::Get<rec::bitmap::ViewPerspective>(bitmap.get());
  rec::Set<rec::bitmap::ViewPerspective>(bitmap.get(), VIEW_TOP_DOWN);
  host::ConvertOptions options;
  const bool alpha = (rec::Get<f::Additions>(info.get()) & FILEINFO_ALPHA) != 0;
  options.transparency = pngPage ? host::Transparency::kAlpha
                         : icon  ? host::Transparency::kIconPage
                         : alpha ? host::Transparency::kAlpha
                                 : host::Transparency::kOpaque;
  options.maskBottomUp = view != VIEW_TOP_DOWN;
  out.result = host::ConvertToRgba(bitmap, options, &out.image);
  return out;
}

bool ReadPng(const std::string& path, host::RgbaImage* out) {
  std::vector<std::uint8_t> bytes;
  host::PngHeader h;
  if (!host::ReadWholeFile(path, &bytes) || !host::ReadPngHeader(bytes.data(), bytes.size(), &h))
    return false;
  out->width = static_cast<std::int32_t>(h.width);
  out->height = static_cast<std::int32_t>(h.height);
  out->pixels.assign(std::size_t{h.width} * h.height * 4, 0);
  if (!host::DecodePngBgra(bytes.data(), bytes.size(), out->pixels.data(), std::size_t{h.width} * 4))
    return false;
  for (std::size_t i = 0; i < out->pixels.size(); i += 4) std::swap(out->pixels[i], out->pixels[i + 2]);
  return true;
}

// The largest channel difference; -1 for another size. Pixels transparent in both are equal.
int Distance(const host::RgbaImage& a, const host::RgbaImage& b) {
  if (a.width != b.width || a.height != b.height) return -1;
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); i += 4) {
    if (a.pixels[i + 3] == 0 && b.pixels[i + 3] == 0) continue;
    for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(a.pixels[i + k] - b.pixels[i + k]));
  }
  return worst;
}

// How a page compares with the nearest of its references.
struct Verdict {
  std::int32_t result = SUCCESS;
  int distance = -2;  // -2: no reference to compare with; -1: another size
  std::string Text() const {
    if (result != SUCCESS) return "refused " + std::to_string(result);
    if (distance == -2) return "loaded, no reference";
    if (distance == -1) return "other size";
    if (distance == 0) return "match";
    if (distance == 1) return "within 1";
    return "differs by " + std::to_string(distance);
  }
  // Ranks: match, within 1, refused, differs, other size.
  int Rank() const {
    if (result != SUCCESS) return 2;
    if (distance == 0 || distance == -2) return 0;
    if (distance == 1) return 1;
    return 3;
  }
};

std::vector<std::string> References(const hosttest::ManifestRow& row) {
  std::vector<std::string> refs;
  if (row["expected_png"] != "-" && !row["expected_png"].empty()) refs.push_back(row["expected_png"]);
  std::stringstream list(row["reference"]);
  std::string item;
  while (std::getline(list, item, ','))
    if (item != "-" && !item.empty() && item.size() > 4 && item.substr(item.size() - 4) == ".png")
      refs.push_back(item);
  return refs;
}

Verdict Judge(const Decoded& d, const std::vector<host::RgbaImage>& refs) {
  Verdict v;
  v.result = d.result;
  if (d.result != SUCCESS || refs.empty()) return v;
  v.distance = -1;
  for (const host::RgbaImage& r : refs) {
    const int dist = Distance(d.image, r);
    if (dist >= 0 && (v.distance < 0 || dist < v.distance)) v.distance = dist;
  }
  return v;
}

bool InScope(const std::string& path) {
  return path.rfind("bmpsuite/g/", 0) == 0 || path.rfind("bmpsuite/q/", 0) == 0 ||
         path.rfind("bmpsuite/b/", 0) == 0 || path.rfind("bmp-extra/", 0) == 0 ||
         path.rfind("icons/image-rs/", 0) == 0;
}

// Pages the additions exist for: with them each reads as one of its references.
const std::set<std::string> kReadByTheAdditions = {
    "bmpsuite/g/rgb32bf.bmp",
    "bmpsuite/q/rgb32-111110.bmp",
    "bmpsuite/q/rgb32-7187.bmp",
    "bmpsuite/q/rgb32-xbgr.bmp",
    "bmpsuite/q/rgb32h52.bmp",
    "bmpsuite/q/rgba32-1.bmp",
    "bmpsuite/b/rgb16-880.bmp",
    "bmp-extra/images/V5_A1_R5_G5_B5.bmp",
    "bmp-extra/images/V3_A1_R5_G5_B5.bmp",
    "bmp-extra/images/V3_A4_R4_G4_B4.bmp",
    "bmp-extra/images/V3_A1_R5_G5_B5_Top_Down.bmp",
    "bmp-extra/images/V3_A4_R4_G4_B4_Top_Down.bmp",
    "bmpsuite/q/rgba32-1010102.bmp",
    "bmpsuite/q/rgba32-2.bmp",
    "bmpsuite/q/rgba32-61754.bmp",
    "bmpsuite/q/rgba32-81284.bmp",
    "bmpsuite/q/rgba32h56.bmp",
    "bmpsuite/q/rgba32abf.bmp",
    "bmpsuite/q/rgba16-4444.bmp",
    "bmpsuite/q/rgba16-5551.bmp",
    "bmpsuite/q/rgba16-1924.bmp",
    "bmpsuite/q/rgb16-231.bmp",
    "bmpsuite/q/rgb16-3103.bmp",
    "bmp-extra/images/V3_X8_R8_G8_B8.bmp",
    "bmp-extra/images/V3_X8_R8_G8_B8_Top_Down.bmp",
    "icons/image-rs/images/truncated_mask_32bpp.ico#0",
    "icons/image-rs/images/bmp_v5_with_icc.ico#0",
};

// Pages whose data ends before their last row, and the file row it ends in.
const std::map<std::string, std::int32_t> kDataEndsEarly = {
    {"bmp-extra/bad/Bad_unusual_extend_buffer_usage.bmp", 3},  // 253 bytes of RLE4 for 18,803 rows
};

// The filter binds the display library itself for every icon page, as for any kernel that does
// not keep it loaded, and leaves the process as it found it.
class Corpus : public testsupport::KernelCheck {};

TEST_F(Corpus, AdditionsReadWhatTheReferencesShowAndNothingReadsWorse) {
  if (const std::string missing = hosttest::CorpusMissing(); !missing.empty()) GTEST_SKIP() << missing;
  const bool table = std::getenv("BMPF_CORPUS_TABLE") != nullptr;
  std::string error;
  const host::Filter* filter = host::DefaultFilter(&error);
  ASSERT_NE(filter, nullptr) << error;
  std::map<std::string, std::pair<Verdict, Verdict>> seen;
  int better = 0, same = 0;
  for (const hosttest::ManifestRow& row : hosttest::ReadManifest()) {
    const std::string& kind = row["kind"];
    if (!InScope(row["path"]) || (kind != "bmp" && kind != "ba" && kind != "ico" && kind != "cur")) continue;
    const bool icon = kind == "ico" || kind == "cur";
    const std::string page = row["page"];
    const std::int32_t pageNumber = icon && page != "-" ? std::stoi(page) + 1 : 1;
    const std::string key = row["path"] + (icon ? "#" + page : "");
    std::vector<host::RgbaImage> refs;
    for (const std::string& ref : References(row)) {
      host::RgbaImage image;
      if (ReadPng(hosttest::CorpusPath(ref), &image)) refs.push_back(std::move(image));
    }
    const std::string path = hosttest::CorpusPath(row["path"]);
    const Decoded plain = Decode(*filter, path, pageNumber, 0);
    const Decoded added = Decode(*filter, path, pageNumber, OPT_ADDITIONS);
    const Verdict before = Judge(plain, refs);
    const Verdict after = Judge(added, refs);
    // A page the additions are not for reads the same both ways, pixel for pixel.
    if (!kReadByTheAdditions.count(key)) {
      EXPECT_EQ(added.result, plain.result) << key;
      EXPECT_TRUE(added.image.width == plain.image.width && added.image.height == plain.image.height &&
                  added.image.pixels == plain.image.pixels)
          << key << ": other pixels with the additions";
    }
    // Where the data ends early: only the pages listed (the cut-short files of the suite end
    // with the end-of-bitmap code or are refused); a report on a whole page would be a warning
    // a user should not see.
    if (added.result == SUCCESS) {
      const auto cut = kDataEndsEarly.find(key);
      EXPECT_EQ(added.dataEndRow, cut == kDataEndsEarly.end() ? DATA_COMPLETE : cut->second) << key;
    }
    seen[key] = {before, after};
    EXPECT_LE(after.Rank(), before.Rank()) << key << ": " << before.Text() << " without the additions, "
                                           << after.Text() << " with them";
    (after.Rank() < before.Rank() ? better : same)++;
    if (table)
      std::cout << key << "\t" << before.Text() << "\t" << after.Text() << "\n";
  }
  for (const std::string& key : kReadByTheAdditions) {
    ASSERT_TRUE(seen.count(key)) << key << " is not in the manifest";
    EXPECT_LE(seen[key].second.Rank(), 1) << key << " with the additions: " << seen[key].second.Text();
  }
  std::cout << "corpus: " << seen.size() << " pages, " << better << " read better with the additions, "
            << same << " the same\n";
}

}  // namespace
