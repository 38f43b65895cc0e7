// What the page and the JavaScript package call: a description of every page of a file (the
// facts of `bmpf info --json`), one page loaded as 8-bit RGBA, an icon or cursor made from
// pictures, a page edit, and a page converted to a bitmap, each through the host library's
// operations over the filter linked into this module, failures in the command's own sentences.
// Files are paths in the module's in-memory file system. Each call leaves its answer in one result the caller reads before the next call: the
// module serves one caller at a time (one per worker).
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "Checks.h"
#include "Convert.h"
#include "Describe.h"
#include "Filter.h"
#include "FilterCalls.h"
#include "IconDirectory.h"
#include "Load.h"
#include "Names.h"
#include "Options.h"
#include "Pages.h"
#include "Refusal.h"
#include "Words.h"

bool QuantizerWasAsked() noexcept;  // PaletteReducerWeb.cpp

namespace {

// A save refused because it needed a palette quantizer the module was given none of: the words
// that say so, which replace the host's code for it (it answers as if memory ran out).
constexpr const char* kNoQuantizer =
    "the picture has more colours than its palette depth holds, and this build has no palette "
    "quantizer: choose 16, 24 or 32 bits, or fewer colours";

struct Result {
  std::string text;  // describe: the JSON answer; load: the failure's sentence
  std::int32_t code = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
Result g_result;

const host::Filter* LinkedFilter(std::string* error) {
  // The in-memory file system starts with a umask of 0777, which would make every file the host
  // creates (an icon's temporary file, say) one that nobody may open; a usual one instead.
  static const bool masked = (umask(022), true);
  (void)masked;
  static host::Filter filter;
  static std::string openError;
  static const bool opened = filter.Open("bmpfilter", &openError);
  if (!opened && error) *error = openError;
  return opened ? &filter : nullptr;
}

void AppendJsonString(std::string* out, const std::string& s) {
  *out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      *out += escaped;
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

// The sentence bmpf prints for a failing answer: "name: context words: why (ERR_NAME code)".
std::string Sentence(const std::string& name, std::int32_t code, const std::string& context = {},
                     const std::string& why = {}) {
  return name + ": " + bmpf::ResultWords(code, context, why);
}

// The command's words for a refusal, and a conversion's failure as the command words it, naming
// its file as shown.
std::string RefusalWords(const host::Refusal& r) { return bmpf::RefusalWords(r); }
std::string FailureSentence(const std::string& file, const host::ConversionResult& r) {
  return file + ": " + bmpf::FailureWords(r);
}

// The facts of one page, as the members of bmpf info --json after "file" (with "bytes": what the
// page takes in the file), into out.
void AppendPage(std::string* out, const host::PageDescription& d, std::uint64_t fileBytes) {
  const host::PageInfo& info = d.info;
  const auto number = [&](const char* key, long long value) {
    *out += std::string(",\"") + key + "\":" + std::to_string(value);
  };
  *out += "{\"format\":";
  AppendJsonString(out, host::FormatName(d.form ? d.form : info.format));
  number("format_code", info.format);
  number("header_size", static_cast<long long>(d.headerSize));
  number("width", info.width);
  number("height", info.height);
  number("bits_per_pixel", info.bitsPerPixel);
  *out += ",\"compression\":";
  AppendJsonString(out, d.compression);
  number("view_perspective", info.viewPerspective);
  *out += std::string(",\"orientation\":\"") + (info.viewPerspective == VIEW_TOP_DOWN ? "top-down" : "bottom-up") + "\"";
  number("order", info.order);
  number("x_dpi", info.xDpi);
  number("y_dpi", info.yDpi);
  number("image_size", static_cast<long long>(info.imageSize));
  *out += d.iconPage ? ",\"page\":" + std::to_string(d.page) + ",\"pages\":" + std::to_string(d.pages)
                     : std::string(",\"page\":null,\"pages\":null");
  number("bytes", static_cast<long long>(d.iconPage ? d.bytes : fileBytes));
  if (d.hotspot) {
    number("hotspot_x", d.hotspot->x);
    number("hotspot_y", d.hotspot->y);
  }
  *out += "}";
}

std::vector<std::uint8_t> ReadWhole(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::uint8_t block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
  }
  return bytes;
}

std::uint64_t FileBytes(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

std::uint64_t PixelLimit(double maxPixels) { return maxPixels > 0 ? static_cast<std::uint64_t>(maxPixels) : 0; }

// A request's failure: its sentence and code left in the result, the code returned.
std::int32_t Fail(std::string sentence, std::int32_t code) {
  g_result.text = std::move(sentence);
  return g_result.code = code;
}

// The start of every request but a description: a fresh result and the filter linked in, or
// null with the failure left in the result, the file named `name`.
const host::Filter* BeginRequest(const std::string& name) {
  g_result = Result{};
  std::string error;
  const host::Filter* filter = LinkedFilter(&error);
  if (!filter) Fail(name + ": " + error, ERR_BAD_PARAM);
  return filter;
}

// The options of a conversion to `format` at `bits` (0: the command's default) into settings,
// refused as bmpf refuses them: a depth the format does not take, then an RGBA option out of
// range. The refusal, or nothing.
host::Refusal ConversionOptions(std::int32_t format, std::int32_t bits, double maxPixels,
                                const host::RgbaSaveOptions& rgba, host::ConversionSettings* settings) {
  if (const host::Refusal refused = host::CheckSave(format, bits)) return refused;
  settings->format = format;
  settings->bits = bits;
  settings->maxPixels = PixelLimit(maxPixels);
  settings->rgba = rgba;
  return host::CheckRgbaOptions(settings->rgba);
}

// A request that wrote `output`: its bytes are the answer, and the file goes.
std::int32_t AnswerWithFile(const char* output) {
  g_result.pixels = ReadWhole(output);
  std::remove(output);
  return g_result.code = SUCCESS;
}

}  // namespace

extern "C" {

// Describes every page of the file at path (shown in sentences as name). The answer, in
// bmpf_text(), is {"pages":[...]} or {"error":"sentence","code":N}; the code is returned too.
static std::int32_t DescribeFile(const char* path, const char* name) {
  g_result = Result{};
  std::string error;
  const host::Filter* filter = LinkedFilter(&error);
  std::string out;
  std::int32_t r = ERR_BAD_PARAM;
  if (filter) {
    std::vector<host::PageDescription> pages;
    r = host::DescribeEveryPage(*filter, path, &pages);
    if (r == SUCCESS) {
      const std::uint64_t bytes = FileBytes(path);
      out = "{\"pages\":[";
      for (std::size_t i = 0; i < pages.size(); ++i) {
        if (i) out += ",";
        AppendPage(&out, pages[i], bytes);
      }
      out += "]}";
    }
  }
  if (r != SUCCESS) {
    out = "{\"error\":";
    AppendJsonString(&out, filter ? Sentence(name, r) : std::string(name) + ": " + error);
    out += ",\"code\":" + std::to_string(r) + "}";
  }
  g_result.text = std::move(out);
  g_result.code = r;
  return r;
}

// Loads page (from 1) of the file at path as RGBA, refusing pages of more than maxPixels pixels
// (0: no limit) as bmpf convert refuses them. SUCCESS with the picture in bmpf_width(),
// bmpf_height() and bmpf_pixels(), or the failing code with bmpf convert's sentence in
// bmpf_text().
static std::int32_t LoadFilePage(const char* path, const char* name, std::int32_t page, double maxPixels) {
  const host::Filter* filter = BeginRequest(name);
  if (!filter) return g_result.code;
  host::LoadSettingsHost settings;
  settings.maxPixels = PixelLimit(maxPixels);
  host::LoadedPage loaded;
  std::int32_t r = host::LoadImageFile(*filter, host::Path(path), page, &loaded, settings);
  host::RgbaImage image;
  if (r == SUCCESS) r = host::PageToRgba(loaded, &image);
  if (r != SUCCESS)
    return Fail(loaded.refused ? std::string(name) + ": " + RefusalWords(loaded.refused) : Sentence(name, r), r);
  g_result.width = image.width;
  g_result.height = image.height;
  g_result.pixels = std::move(image.pixels);
  return g_result.code = SUCCESS;
}

// Writes an icon or cursor (format FMT_ICO, FMT_ICO_PNG or FMT_CUR) to output from the files
// at inputs (paths one a line; names, one a line, name them in sentences), as bmpf convert
// IN... OUT does: one page per picture (every page of an icon or cursor input), or, with sizes
// ("16,32,48"; empty: none), one page per size resampled from the one input. bits (0: the
// command's default), ditherPercent (0 to 100), alphaThreshold and the hot spot (-1: the input's
// own, else 0,0) as the command's. SUCCESS with the file's bytes
// in bmpf_pixels() (bmpf_size() of them), or the failing code with bmpf's sentence in
// bmpf_text().
static std::int32_t MakeIcon(const char* inputs, const char* names, const char* output, const char* outputName,
                             std::int32_t format, const char* sizes, std::int32_t bits, std::int32_t ditherPercent,
                             std::int32_t alphaThreshold, std::int32_t hotspotX, std::int32_t hotspotY,
                             double maxPixels) {
  const host::Filter* filter = BeginRequest(outputName);
  if (!filter) return g_result.code;
  if (format != FMT_ICO && format != FMT_ICO_PNG && format != FMT_CUR)
    return Fail(std::string(outputName) + ": not an icon or cursor format", ERR_BAD_PARAM);
  const auto lines = [](const char* text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  const std::vector<std::string> paths = lines(inputs), shown = lines(names);
  if (paths.empty()) return Fail(std::string(outputName) + ": no pictures to make it from", ERR_BAD_PARAM);
  std::vector<std::int32_t> sizeList;
  std::istringstream sizeText(sizes);
  for (std::string item; std::getline(sizeText, item, ',');) {
    char* end = nullptr;
    const long size = std::strtol(item.c_str(), &end, 10);
    if (item.empty() || *end != '\0' || size < 1 || size > 256)
      return Fail(std::string(outputName) + ": sizes are from 1 to 256, not '" + item + "'", ERR_BAD_PARAM);
    sizeList.push_back(static_cast<std::int32_t>(size));
  }
  if (!sizeList.empty() && paths.size() > 1)
    return Fail(std::string(outputName) + ": sizes make every page from one picture", ERR_BAD_PARAM);
  host::RgbaSaveOptions rgba;
  rgba.alphaThreshold = alphaThreshold;
  rgba.ditherPercent = ditherPercent;
  rgba.hotspotX = hotspotX;
  rgba.hotspotY = hotspotY;
  host::ConversionSettings settings;
  settings.page = 0;  // every page of an icon or cursor input
  if (const host::Refusal refused = ConversionOptions(format, bits, maxPixels, rgba, &settings))
    return Fail(std::string(outputName) + ": " + RefusalWords(refused), refused.code);
  QuantizerWasAsked();
  const host::ConversionResult r = host::ConvertFiles(*filter, paths, output, settings, sizeList);
  if (r.code != SUCCESS && QuantizerWasAsked()) return Fail(std::string(outputName) + ": " + kNoQuantizer, r.code);
  if (r.code != SUCCESS) {
    std::string file = r.file == output ? std::string(outputName) : r.file;
    for (std::size_t i = 0; i < paths.size() && i < shown.size(); ++i)
      if (r.file == paths[i]) file = shown[i];
    return Fail(FailureSentence(file, r), r.code);
  }
  return AnswerWithFile(output);
}

// Edits the icon or cursor at path (named name in sentences) as bmpf pages does: op 0 deletes
// page; 1 adds the first page of the file at image before page (-1: after the last); 2 replaces
// page with it; 3 sets page's hot spot (cursors); 4 moves page to position hotspotX.
// hotspotX and hotspotY: the new page's hot spot for 1 and 2 (-1: the command's default), the
// hot spot for 3. SUCCESS with the edited file's bytes in bmpf_pixels() (bmpf_size() of them),
// or the failing code with bmpf's sentence in bmpf_text().
static std::int32_t EditPage(const char* path, const char* name, std::int32_t op, std::int32_t page,
                             const char* image, const char* imageName, std::int32_t hotspotX, std::int32_t hotspotY,
                             double maxPixels) {
  const host::Filter* filter = BeginRequest(name);
  if (!filter) return g_result.code;
  if (const std::string why = host::NotAnIconFile(*filter, path); !why.empty())
    return Fail(std::string(name) + ": " + why, ERR_FORMAT);
  const std::string context = "page " + std::to_string(page) + ": ";
  std::int32_t r = SUCCESS;
  if (op == 0) {
    std::string why;
    r = host::DeleteIconPage(*filter, path, page, false, &why);
    if (r == ERR_ONLY_PAGE)
      return Fail(std::string(name) + ": page " + std::to_string(page) + " is the only page of the file and cannot be deleted (" +
                  host::ResultName(r) + " " + std::to_string(r) + ")", r);
    if (r != SUCCESS) return Fail(Sentence(name, r, context, why), r);
  } else if (op == 1 || op == 2) {
    host::PageEdit edit;
    edit.page = page;
    edit.replace = op == 2;
    edit.maxPixels = PixelLimit(maxPixels);
    edit.hotspotX = hotspotX;
    edit.hotspotY = hotspotY;
    QuantizerWasAsked();
    const host::PageEditResult e = host::EditPageFromImage(*filter, path, image, edit);
    if (e.code != SUCCESS && QuantizerWasAsked()) return Fail(std::string(name) + ": " + kNoQuantizer, e.code);
    if (e.code != SUCCESS) {
      const std::string named = e.imageFailed ? imageName : name;
      const std::string where = !e.imageFailed && edit.replace ? context : "";
      if (e.refusal) return Fail(named + ": " + where + RefusalWords(e.refusal), e.code);
      return Fail(!e.words.empty() ? named + ": " + where + e.words : Sentence(named, e.code, where, e.why), e.code);
    }
  } else if (op == 3) {
    // A hot spot inside the page, as every save of a cursor takes it.
    host::PageDescription d;
    r = host::DescribeImageFile(*filter, path, page, &d);
    if (r != SUCCESS) return Fail(Sentence(name, r, context), r);
    if (const host::Refusal refused = host::CheckHotspot(hotspotX, hotspotY, d.info.width, d.info.height))
      return Fail(std::string(name) + ": " + context + RefusalWords(refused), refused.code);
    r = host::WriteCursorHotspot(path, page, hotspotX, hotspotY);
    if (r != SUCCESS) return Fail(Sentence(name, r, context), r);
  } else if (op == 4) {
    std::string why;
    r = host::MoveIconPage(path, page, hotspotX, &why);
    if (r != SUCCESS) return Fail(Sentence(name, r, context, why), r);
  } else {
    return Fail(std::string(name) + ": no such edit", ERR_BAD_PARAM);
  }
  g_result.pixels = ReadWhole(path);
  return g_result.code = SUCCESS;
}

// Converts page (from 1) of the file at path to a bitmap file, as bmpf convert IN OUT.bmp
// --format F --bits N --dither D writes it: format FMT_BMP, FMT_BMP_RLE, FMT_OS2 or FMT_OS2_CORE
// (or 0: a PNG file, as bmpf convert IN OUT.png writes it, a palette page as a palette PNG),
// bits 0 for the command's default depth, ditherPercent 0 to 100 (D in hundredths). SUCCESS with the file's bytes in bmpf_pixels() (bmpf_size() of
// them), or the failing code with bmpf's sentence in bmpf_text().
static std::int32_t ConvertPage(const char* path, const char* name, const char* output, const char* outputName,
                                std::int32_t format, std::int32_t bits, std::int32_t ditherPercent, std::int32_t page,
                                double maxPixels) {
  const host::Filter* filter = BeginRequest(name);
  if (!filter) return g_result.code;
  if (format != 0 && format != FMT_BMP && format != FMT_BMP_RLE && format != FMT_OS2 && format != FMT_OS2_CORE)
    return Fail(std::string(outputName) + ": not a bitmap format", ERR_BAD_PARAM);
  if (format == 0 && bits != 0) return Fail(std::string(outputName) + ": PNG is written at its own depth", ERR_BAD_PARAM);
  host::RgbaSaveOptions rgba;
  rgba.ditherPercent = ditherPercent;
  host::ConversionSettings settings;
  settings.page = page;
  if (const host::Refusal refused = ConversionOptions(format, bits, maxPixels, rgba, &settings))
    return Fail(std::string(outputName) + ": " + RefusalWords(refused), refused.code);
  QuantizerWasAsked();
  const host::ConversionResult r = host::ConvertFile(*filter, path, output, settings);
  if (r.code != SUCCESS) {
    const std::string file = r.file == output ? std::string(outputName) : std::string(name);
    return Fail(QuantizerWasAsked() ? file + ": " + kNoQuantizer : FailureSentence(file, r), r.code);
  }
  return AnswerWithFile(output);
}

}  // extern "C"

// Every entry point answers with a code and a sentence, never an exception: memory that runs
// out inside the host (a vector, say) is ERR_NOMEM in the command's words.
template <typename Call>
static std::int32_t Guarded(const char* name, Call call) {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    g_result = Result{};
    g_result.text = Sentence(name, ERR_NOMEM);
    return g_result.code = ERR_NOMEM;
  } catch (const std::exception& e) {
    g_result = Result{};
    g_result.text = std::string(name) + ": " + e.what();
    return g_result.code = ERR_BAD_PARAM;
  }
}

extern "C" {

EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_describe(const char* path, const char* name) {
  return Guarded(name, [&] { return DescribeFile(path, name); });
}

EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_load(const char* path, const char* name, std::int32_t page,
                                           double maxPixels) {
  return Guarded(name, [&] { return LoadFilePage(path, name, page, maxPixels); });
}

EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_make_icon(const char* inputs, const char* names, const char* output,
                                                const char* outputName, std::int32_t format,
                                                const char* sizes, std::int32_t bits, std::int32_t ditherPercent,
                                                std::int32_t alphaThreshold, std::int32_t hotspotX,
                                                std::int32_t hotspotY, double maxPixels) {
  return Guarded(outputName, [&] {
    return MakeIcon(inputs, names, output, outputName, format, sizes, bits, ditherPercent, alphaThreshold, hotspotX,
                    hotspotY, maxPixels);
  });
}

EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_edit_page(const char* path, const char* name, std::int32_t op,
                                                std::int32_t page, const char* image, const char* imageName,
                                                std::int32_t hotspotX, std::int32_t hotspotY, double maxPixels) {
  return Guarded(name, [&] { return EditPage(path, name, op, page, image, imageName, hotspotX, hotspotY, maxPixels); });
}

EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_convert(const char* path, const char* name, const char* output,
                                              const char* outputName, std::int32_t format, std::int32_t bits,
                                              std::int32_t ditherPercent, std::int32_t page, double maxPixels) {
  return Guarded(name, [&] {
    return ConvertPage(path, name, output, outputName, format, bits, ditherPercent, page, maxPixels);
  });
}

EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_size() { return static_cast<std::int32_t>(g_result.pixels.size()); }
EMSCRIPTEN_KEEPALIVE const char* bmpf_text() { return g_result.text.c_str(); }
EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_width() { return g_result.width; }
EMSCRIPTEN_KEEPALIVE std::int32_t bmpf_height() { return g_result.height; }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* bmpf_pixels() { return g_result.pixels.data(); }
// Lets the picture go once the caller has copied it.
EMSCRIPTEN_KEEPALIVE void bmpf_release() { g_result = Result{}; }

}  // extern "C"
