// bmpf convert: one file (one page, every page, or headerless data) to PNG, bitmap, icon or
// cursor; with --out-dir, many files at once (Batch.cpp).
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>

#include "AtomicFile.h"
#include "Command.h"
#include "Convert.h"
#include "Host.h"
#include "Names.h"

namespace bmpf {
namespace {

constexpr const char* kConvertHelp =
    "Usage: bmpf convert IN OUT [--page N | --all-pages] [--format NAME] [--bits N]\n"
    "       bmpf convert --raw WIDTHxHEIGHTxBITS[:rle4|:rle8|:bitfields] [--offset N]\n"
    "                    [--masks R,G,B] IN OUT\n"
    "\n"
    "Loads IN through the filter (info query first, then a bitmap set up from it, then the\n"
    "load), or reads it as a PNG file when it is one, and writes OUT. OUT.png is written as an 8-bit PNG: RGB when every pixel is opaque,\n"
    "RGBA otherwise. Palette images become RGB or RGBA; icon and cursor transparency is kept\n"
    "(the alpha bytes of a 32-bit page, otherwise the AND mask); bitmap files are opaque.\n"
    "OUT.bmp, OUT.ico and OUT.cur (or any name with --format) are written by the filter.\n"
    "\n"
    "Options:\n"
    "  --page N      the icon or cursor page to convert, from 1 (default 1, clamped)\n"
    "  --all-pages   convert every page of an icon or cursor: OUT-1.png, OUT-2.png, ... (the\n"
    "                page number goes before the extension); a bitmap file gives OUT-1.png\n"
    "  --raw WxHxB   IN is headerless pixel data W pixels wide, H rows high (a negative H means\n"
    "                the first row is the top row; otherwise the bottom row) and B bits per pixel\n"
    "                (1, 4, 8, 16, 24, 32); ':rle4' or ':rle8' for RLE data, ':bitfields' for\n"
    "                16-bit bit-field data. Palette images use the kernel's default palette.\n"
    "  --offset N    raw data: the data starts N bytes into IN (decimal or 0x hex; default 0)\n"
    "  --masks R,G,B raw 16-bit data: red, green and blue masks (e.g. 0xF800,0x7E0,0x1F)\n"
    "  --format NAME what OUT is when it is not a PNG: bmp, bmp-rle, os2, os2-core, ico,\n"
    "                ico-png or cur (default: from OUT's extension, .bmp, .ico or .cur)\n"
    "  --bits N      depth to write with the filter: 1, 4, 8, 16, 24 or 32 (default: IN's\n"
    "                when the format takes it, else 24)\n"
    "  --max-pixels N  refuse pages of more than N pixels (width x height) before decoding\n"
    "                them (default 134217728; 0: no limit)\n"
    "  --max-input-bytes N\n"
    "                the most read from a pipe (IN may be a FIFO or '<(...)'), which is read once\n"
    "                into a temporary file (default 2147483648)\n"
    "  --help        show this text\n"
    "  --            ends the options: a name starting with '-' may follow\n"
    "\n"
    "OUT is written beside itself under a temporary name and renamed over OUT only when it is\n"
    "complete: a failed or interrupted conversion leaves an existing OUT as it was. IN and OUT\n"
    "may be the same file.\n"
    "On failure prints one line per failed page to stderr, naming the file and the result\n"
    "code, and exits with status 1.\n";

bool ParseRawGeometry(const std::string& text, host::RawGeometry* raw, std::string* error) {
  std::string geometry = text;
  std::string kind;
  if (auto colon = geometry.find(':'); colon != std::string::npos) {
    kind = geometry.substr(colon + 1);
    geometry.resize(colon);
  }
  std::int32_t values[3] = {};
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    std::size_t x = k < 2 ? geometry.find('x', start) : geometry.size();
    if (x == std::string::npos ||
        !ParseInteger(std::string_view(geometry).substr(start, x - start), &values[k])) {
      *error = "--raw needs WIDTHxHEIGHTxBITS, not '" + text + "'";
      return false;
    }
    start = x + 1;
  }
  raw->width = values[0];
  raw->height = values[1];
  raw->bitsPerPixel = values[2];
  if (raw->width <= 0 || raw->height == 0 || raw->height == INT32_MIN) {
    *error = "--raw needs a width above 0 and a height other than 0";
    return false;
  }
  if (kind.empty()) {
    raw->format = FMT_RAW;
  } else if (kind == "rle4") {
    raw->format = FMT_RAW_RLE4;
  } else if (kind == "rle8") {
    raw->format = FMT_RAW_RLE8;
  } else if (kind == "bitfields") {
    raw->format = FMT_RAW_BITFIELDS;
  } else {
    *error = "--raw compression must be rle4, rle8 or bitfields, not '" + kind + "'";
    return false;
  }
  return true;
}

bool ParseMasks(const std::string& text, std::array<std::uint32_t, 3>* masks) {
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    std::size_t comma = k < 2 ? text.find(',', start) : text.size();
    if (comma == std::string::npos ||
        !ParseInteger(std::string_view(text).substr(start, comma - start), &(*masks)[k]))
      return false;
    start = comma + 1;
  }
  return true;
}

// The position of the extension's dot in a file name, or npos.
std::size_t ExtensionDot(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

// The lower-case extension of a file name with its dot, or "".
std::string Extension(const std::string& name) {
  std::size_t dot = ExtensionDot(name);
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// OUT with "-N" before its extension.
std::string PageFileName(const std::string& out, std::int32_t page) {
  std::size_t dot = ExtensionDot(out);
  if (dot == std::string::npos) return out + "-" + std::to_string(page);
  return out.substr(0, dot) + "-" + std::to_string(page) + out.substr(dot);
}

// A save target's format code by name; false for a name no target has.
bool ParseFormat(const std::string& name, std::int32_t* format) {
  const host::SaveTarget* target = host::FindSaveTarget(name);
  if (target) *format = target->format;
  return target != nullptr;
}

// Converts one page (or the raw data) of input to out; false with a message printed. Messages
// name the input as it was given.
bool ConvertOne(Context& ctx, const Input& input, const std::string& in, const std::string& out,
                const host::ConversionSettings& settings, const std::string& what) {
  if (const std::string refused = host::RefusedTarget(out); !refused.empty()) {
    ReportWords(out, refused);
    return false;
  }
  const host::ConversionResult r = host::ConvertFile(*ctx.filter, input.Name(), out, settings);
  if (r.code == SUCCESS) return true;
  const std::string& file = r.file == input.Name() ? in : r.file;
  if (r.resultWords)
    std::fprintf(stderr, "bmpf: %s: %s%s (%s %d)\n", host::Shown(file).c_str(), what.c_str(), r.words.c_str(),
                 host::ResultName(r.code), r.code);
  else
    ReportWords(file, what + r.words);
  return false;
}

class ConvertCommand : public Command {
 public:
  explicit ConvertCommand(CLI::App& parent)
      : Command(parent, "convert",
                "convert a file (or one or all of its pages) to PNG, bitmap, icon or cursor",
                std::string(kConvertHelp) + kBatchConvertHelp) {
    outDir_ = Value("--out-dir", &outDirText_);
    to_ = Value("--to", &toText_);
    jobs_ = Value("--jobs", &jobsText_);
    recursive_ = Flag("--recursive", &recursive);
    allPages_ = Flag("--all-pages", &allPagesSet_);
    page_ = Value("--page", &pageText_);
    raw_ = Value("--raw", &rawText_);
    offset_ = Value("--offset", &offsetText_);
    masks_ = Value("--masks", &masksText_);
    format_ = Value("--format", &formatText_);
    bits_ = Value("--bits", &bitsText_);
    AddInputLimit();
    AddPixelLimit();
  }

  int Run(Context& ctx) override {
    std::vector<std::string> files;
    int status = 0;
    std::uint64_t maxInput = 0, maxPixels = 0;
    if (!InputLimit(&maxInput, &status) || !PixelLimit(&maxPixels, &status)) return status;
    // IN... --out-dir DIR: many files, in parallel.
    if (Given(outDir_)) {
      for (const CLI::Option* single : {allPages_, page_, raw_, offset_, masks_, format_})
        if (Given(single)) return Usage("unknown option " + single->get_name());
      if (!Words(ctx, &files, &status)) return status;
      if (files.empty()) return Usage("--out-dir needs at least one IN");
      return RunBatch(ctx, outDirText_, files, to_, toText_, bits_, bitsText_, jobs_, jobsText_, maxPixels,
                      recursive);
    }
    for (const CLI::Option* batchOnly : {to_, jobs_, recursive_})
      if (Given(batchOnly)) return Usage("unknown option " + batchOnly->get_name());
    if (!Words(ctx, &files, &status)) return status;
    if (files.size() != 2) return Usage("convert takes IN and OUT");
    const bool allPages = allPagesSet_;
    if (allPages && Given(page_)) return Usage("--page and --all-pages exclude each other");
    host::ConversionSettings settings;
    settings.maxPixels = maxPixels;
    if (Given(page_) && !ParseInteger(pageText_, &settings.page))
      return Usage("--page needs a number, not '" + pageText_ + "'");

    std::optional<host::RawGeometry> raw;
    if (Given(raw_)) {
      if (allPages || Given(page_)) return Usage("raw data has no pages");
      raw.emplace();
      std::string error;
      if (!ParseRawGeometry(rawText_, &*raw, &error)) return Usage(error);
      if (Given(offset_)) {
        std::int64_t offset = 0;
        if (!ParseInteger(offsetText_, &offset) || offset < 0)
          return Usage("--offset needs a byte count, not '" + offsetText_ + "'");
        raw->offset = offset;
      }
      if (Given(masks_)) {
        std::array<std::uint32_t, 3> masks{};
        if (!ParseMasks(masksText_, &masks)) return Usage("--masks needs R,G,B, not '" + masksText_ + "'");
        raw->masks = masks;
      }
      settings.raw = &*raw;
    } else if (Given(offset_) || Given(masks_)) {
      return Usage("--offset and --masks are for --raw data");
    }

    const std::string& in = files[0];
    const std::string& out = files[1];
    if (Given(format_)) {
      if (!ParseFormat(formatText_, &settings.format)) return Usage("unknown --format '" + formatText_ + "'");
    } else {
      std::string ext = Extension(out);
      if (ext != ".png" && !ParseFormat(ext.empty() ? "" : ext.substr(1), &settings.format))
        return Usage("OUT must end in .png, .bmp, .ico or .cur, or --format must say");
    }
    if (Given(bits_)) {
      if (!ParseInteger(bitsText_, &settings.bits) || settings.bits <= 0)
        return Usage("--bits needs a depth, not '" + bitsText_ + "'");
      if (settings.format == 0) return Usage("--bits is for files the filter writes");
    }
    Input input;
    if (!input.Open(in, maxInput) || !ctx.OpenFilter()) return kExitFailed;

    if (!allPages) return ConvertOne(ctx, input, in, out, settings, "") ? kExitOk : kExitFailed;

    host::PageInfo info;
    std::int32_t r = host::Describe(*ctx.filter, input.Name(), 1, &info);
    if (r != SUCCESS) {
      ReportResult(in, "", r);
      return kExitFailed;
    }
    std::int32_t pages = host::IsIconFormat(info.format) ? info.pages : 1;
    bool ok = true;
    for (std::int32_t p = 1; p <= pages; ++p) {
      settings.page = p;
      ok = ConvertOne(ctx, input, in, PageFileName(out, p), settings, "page " + std::to_string(p) + ": ") && ok;
    }
    return ok ? kExitOk : kExitFailed;
  }

 private:
  CLI::Option *outDir_, *to_, *jobs_, *recursive_, *allPages_, *page_, *raw_, *offset_, *masks_, *format_, *bits_;
  std::string outDirText_, toText_, jobsText_, pageText_, rawText_, offsetText_, masksText_,
      formatText_, bitsText_;
  bool allPagesSet_ = false;
  bool recursive = false;
};

}  // namespace

std::unique_ptr<Command> MakeConvertCommand(CLI::App& parent) {
  return std::make_unique<ConvertCommand>(parent);
}

}  // namespace bmpf
