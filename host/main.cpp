// bmpf: describes and converts Windows and OS/2 bitmaps, icons and cursors through the filter,
// hosting it exactly as an imaging kernel does.
//
// Each subcommand is one entry of kCommands: a name, a one-line summary, its help text and the
// function that runs it over the arguments after its name. A new subcommand is a new function
// and a new entry.
#include <sys/stat.h>
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>

#include <cwchar>
#endif

#include <cerrno>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Batch.h"
#include "Codes.h"
#include "Filter.h"
#include "Host.h"
#include "Image.h"
#include "Pages.h"
#include "Requests.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// ---------------------------------------------------------------------------------------------
// Arguments

// The words after a subcommand: options by name and the positional words in order.
class Arguments {
 public:
  explicit Arguments(std::vector<std::string> words) : words_(std::move(words)) {}

  // Takes --name and answers whether it was there.
  bool Flag(std::string_view name) {
    for (std::size_t i = 0; i < words_.size(); ++i)
      if (words_[i] == name) {
        words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    return false;
  }
  // Takes --name VALUE (or --name=VALUE). A name without its value is an error.
  std::optional<std::string> Value(std::string_view name) {
    for (std::size_t i = 0; i < words_.size(); ++i) {
      const std::string& w = words_[i];
      if (w == name) {
        if (i + 1 >= words_.size()) {
          error_ = "option " + std::string(name) + " needs a value";
          return std::nullopt;
        }
        std::string v = words_[i + 1];
        words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i),
                     words_.begin() + static_cast<std::ptrdiff_t>(i + 2));
        return v;
      }
      if (w.size() > name.size() && w.compare(0, name.size(), name) == 0 && w[name.size()] == '=') {
        std::string v = w.substr(name.size() + 1);
        words_.erase(words_.begin() + static_cast<std::ptrdiff_t>(i));
        return v;
      }
    }
    return std::nullopt;
  }
  // What is left once every option has been taken; an unknown option is an error.
  bool Positional(std::vector<std::string>* out) {
    for (const std::string& w : words_)
      if (w.size() > 1 && w[0] == '-' && w != "--") {
        if (error_.empty()) error_ = "unknown option " + w;
        return false;
      }
    for (const std::string& w : words_)
      if (w != "--") out->push_back(w);
    return error_.empty();
  }
  const std::string& Error() const { return error_; }

 private:
  std::vector<std::string> words_;
  std::string error_;
};

template <class T>
bool ParseInteger(std::string_view text, T* value) {
  int base = 10;
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  }
  if (digits.empty()) return false;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  if (negative) {
    if (!std::is_signed_v<T> ||
        magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1)
      return false;
    *value = static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1);
  } else {
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
    *value = static_cast<T>(magnitude);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Messages

int Usage(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "bmpf: %s\nTry 'bmpf %s--help'.\n", message.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return kExitUsage;
}

// "bmpf: FILE: words (ERR_NAME code)"
void ReportResult(const std::string& file, const std::string& context, std::int32_t code) {
  std::fprintf(stderr, "bmpf: %s: %s%s (%s %d)\n", file.c_str(), context.c_str(),
               host::ResultText(code), host::ResultName(code).c_str(), code);
}

// A file that cannot be read is reported in the system's words before the filter is asked.
bool CheckReadable(const std::string& file) {
#if defined(_WIN32)
  // The name is UTF-8; the system takes it as UTF-16.
  std::u16string wide = host::Utf16FromUtf8(file);
  struct _stat64 st {};
  if (_wstat64(reinterpret_cast<const wchar_t*>(wide.c_str()), &st) != 0) {
#else
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
#endif
    std::fprintf(stderr, "bmpf: %s: %s\n", file.c_str(),
                 errno == ENOENT ? "no such file" : std::strerror(errno));
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "bmpf: %s: is a directory\n", file.c_str());
    return false;
  }
  return true;
}

std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// ---------------------------------------------------------------------------------------------
// Shared state of one run

struct Context {
  std::string filterPath;  // empty: beside the executable
  const host::Filter* filter = nullptr;
  host::Filter explicitFilter;

  // Loads the filter on first use; false with a message printed.
  bool OpenFilter() {
    if (filter) return true;
    std::string error;
    if (filterPath.empty()) {
      filter = host::DefaultFilter(&error);
    } else if (explicitFilter.Open(filterPath, &error)) {
      filter = &explicitFilter;
    }
    if (!filter) {
      std::fprintf(stderr, "bmpf: %s\n", error.c_str());
      return false;
    }
    // A kernel keeps the display library for its whole life.
    host::KeepDisplayLoaded();
    return true;
  }
};

// ---------------------------------------------------------------------------------------------
// bmpf info

constexpr const char* kInfoHelp =
    "Usage: bmpf info FILE [--page N] [--json]\n"
    "\n"
    "Describes FILE as the filter's info query sees it, one 'key: value' line per field:\n"
    "  format       the format name and code, e.g. 'BMP_RLE (84)'\n"
    "  width, height, bits\n"
    "  compression  the compression name, or 'none'\n"
    "  orientation  'bottom-up' or 'top-down'\n"
    "  order        0 palette, 1 blue-green-red order, 7 16-bit 5-6-5\n"
    "  resolution   horizontal x vertical dots per inch\n"
    "  image size   bytes of the uncompressed image\n"
    "  page         icons and cursors: 'P of N'\n"
    "\n"
    "Options:\n"
    "  --page N   the icon or cursor page to describe, from 1 (default 1; the filter clamps it\n"
    "             to the pages there are)\n"
    "  --json     print one JSON object with the keys format, format_code, width, height,\n"
    "             bits_per_pixel, compression, view_perspective, order, x_dpi, y_dpi,\n"
    "             image_size, page, pages (page and pages are null for bitmap files)\n"
    "  --help     show this text\n"
    "\n"
    "On failure prints one line to stderr, e.g.\n"
    "  bmpf: a.bmp: not a bitmap, icon or cursor file (ERR_FORMAT -9)\n"
    "and exits with status 1.\n";

void PrintInfoText(const host::PageInfo& i) {
  std::printf("format: %s (%d)\n", host::FormatName(i.format), i.format);
  std::printf("width: %d\n", i.width);
  std::printf("height: %d\n", i.height);
  std::printf("bits: %d\n", i.bitsPerPixel);
  std::printf("compression: %s\n", i.compression.empty() ? "none" : i.compression.c_str());
  std::printf("orientation: %s\n", i.viewPerspective == VIEW_TOP_DOWN ? "top-down" : "bottom-up");
  std::printf("order: %d\n", i.order);
  std::printf("resolution: %dx%d dpi\n", i.xDpi, i.yDpi);
  std::printf("image size: %llu\n", static_cast<unsigned long long>(i.imageSize));
  if (host::IsIconFormat(i.format)) std::printf("page: %d of %d\n", i.page, i.pages);
}

void PrintInfoJson(const host::PageInfo& i) {
  bool icon = host::IsIconFormat(i.format);
  std::string page = icon ? std::to_string(i.page) : "null";
  std::string pages = icon ? std::to_string(i.pages) : "null";
  std::printf(
      "{\"format\": %s, \"format_code\": %d, \"width\": %d, \"height\": %d, "
      "\"bits_per_pixel\": %d, \"compression\": %s, \"view_perspective\": %d, \"order\": %d, "
      "\"x_dpi\": %d, \"y_dpi\": %d, \"image_size\": %llu, \"page\": %s, \"pages\": %s}\n",
      JsonString(host::FormatName(i.format)).c_str(), i.format, i.width, i.height,
      i.bitsPerPixel, JsonString(i.compression.empty() ? "none" : i.compression).c_str(),
      i.viewPerspective, i.order, i.xDpi, i.yDpi, static_cast<unsigned long long>(i.imageSize),
      page.c_str(), pages.c_str());
}

int RunInfo(Context& ctx, Arguments args) {
  if (args.Flag("--help") || args.Flag("-h")) {
    std::fputs(kInfoHelp, stdout);
    return kExitOk;
  }
  bool json = args.Flag("--json");
  std::int32_t page = 1;
  if (auto p = args.Value("--page"); p && !ParseInteger(*p, &page))
    return Usage("info", "--page needs a number, not '" + *p + "'");
  std::vector<std::string> files;
  if (!args.Positional(&files)) return Usage("info", args.Error());
  if (files.size() != 1) return Usage("info", "info takes exactly one FILE");
  const std::string& file = files[0];
  if (!CheckReadable(file) || !ctx.OpenFilter()) return kExitFailed;
  host::PageInfo info;
  std::int32_t r = host::Describe(*ctx.filter, file, page, &info);
  if (r != SUCCESS) {
    ReportResult(file, "", r);
    return kExitFailed;
  }
  if (json)
    PrintInfoJson(info);
  else
    PrintInfoText(info);
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// bmpf convert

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
    "  --help        show this text\n"
    "\n"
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

// The lower-case extension of a file name with its dot, or "".
std::string Extension(const std::string& name) {
  std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// What OUT becomes: a PNG written here (format 0) or a file written by the filter.
struct Output {
  std::int32_t format = 0;  // 0: PNG
  std::int32_t bits = 0;    // 0: the source's depth
};

bool ParseFormat(const std::string& name, std::int32_t* format) {
  static const struct {
    const char* name;
    std::int32_t code;
  } kFormats[] = {{"png", 0},          {"bmp", FMT_BMP}, {"bmp-rle", FMT_BMP_RLE},
                  {"os2", FMT_OS2},    {"os2-core", FMT_OS2_CORE}, {"ico", FMT_ICO},
                  {"ico-png", FMT_ICO_PNG}, {"cur", FMT_CUR}};
  for (const auto& f : kFormats)
    if (name == f.name) {
      *format = f.code;
      return true;
    }
  return false;
}

// OUT with "-N" before its extension.
std::string PageFileName(const std::string& out, std::int32_t page) {
  std::size_t slash = out.find_last_of('/');
  std::size_t dot = out.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return out + "-" + std::to_string(page);
  return out.substr(0, dot) + "-" + std::to_string(page) + out.substr(dot);
}

// The source's depth when the format takes it, else 24: icons, cursors, OS/2 and RLE bitmaps take
// 1, 4, 8 and 24 bits (PNG icons 32 as well), plain bitmaps every depth.
std::int32_t DefaultDepth(std::int32_t format, std::int32_t bits) {
  if (format == FMT_BMP) return bits;
  if (bits == 32 && format == FMT_ICO_PNG) return bits;
  return bits == 16 || bits == 32 ? 24 : bits;
}

// Loads one page (or the raw data) and writes it to out; false with a message printed.
bool ConvertOne(Context& ctx, const std::string& in, std::int32_t page,
                const host::RawGeometry* raw, const std::string& out, const Output& output,
                const std::string& what) {
  host::LoadedPage loaded;
  std::int32_t r = raw ? host::LoadPage(*ctx.filter, in, page, raw, &loaded)
                       : host::LoadImageFile(*ctx.filter, in, page, &loaded);
  if (r != SUCCESS) {
    ReportResult(in, what, r);
    return false;
  }
  if (output.format != 0) {
    host::SaveOptions options;
    options.format = output.format;
    options.bitsPerPixel = output.bits ? output.bits : DefaultDepth(output.format, loaded.bitmap->Bits());
    r = host::SaveBitmap(*ctx.filter, *loaded.bitmap, out, options);
    if (r != SUCCESS) {
      ReportResult(out, what, r);
      return false;
    }
    return true;
  }
  host::RgbaImage image;
  r = host::PageToRgba(loaded, &image);
  if (r != SUCCESS) {
    ReportResult(in, what, r);
    return false;
  }
  std::string error;
  if (!host::WriteRgbaPng(out, image, &error)) {
    std::fprintf(stderr, "bmpf: %s: %s\n", out.c_str(), error.c_str());
    return false;
  }
  return true;
}

int RunConvert(Context& ctx, Arguments args) {
  if (args.Flag("--help") || args.Flag("-h")) {
    std::fputs(kConvertHelp, stdout);
    std::fputs(host::kBatchConvertHelp, stdout);
    return kExitOk;
  }
  // IN... --out-dir DIR: many files, in parallel (host/Batch.h).
  if (std::optional<std::string> outDir = args.Value("--out-dir")) {
    host::BatchSettings batch;
    batch.outDir = *outDir;
    std::optional<std::string> to = args.Value("--to"), bits = args.Value("--bits");
    std::optional<std::string> jobs = args.Value("--jobs");
    std::vector<std::string> inputs;
    std::string error;
    if (!args.Positional(&inputs)) return Usage("convert", args.Error());
    if (inputs.empty()) return Usage("convert", "--out-dir needs at least one IN");
    if (!host::ParseBatchSettings(to, bits, jobs, &batch, &error)) return Usage("convert", error);
    if (!ctx.OpenFilter()) return kExitFailed;
    return host::ConvertBatch(*ctx.filter, inputs, batch, stderr).failed ? kExitFailed : kExitOk;
  }
  bool allPages = args.Flag("--all-pages");
  std::optional<std::string> pageText = args.Value("--page");
  std::optional<std::string> rawText = args.Value("--raw");
  std::optional<std::string> offsetText = args.Value("--offset");
  std::optional<std::string> masksText = args.Value("--masks");
  std::optional<std::string> formatText = args.Value("--format");
  std::optional<std::string> bitsText = args.Value("--bits");
  std::vector<std::string> files;
  if (!args.Positional(&files)) return Usage("convert", args.Error());
  if (files.size() != 2) return Usage("convert", "convert takes IN and OUT");
  if (allPages && pageText) return Usage("convert", "--page and --all-pages exclude each other");
  std::int32_t page = 1;
  if (pageText && !ParseInteger(*pageText, &page))
    return Usage("convert", "--page needs a number, not '" + *pageText + "'");

  std::optional<host::RawGeometry> raw;
  if (rawText) {
    if (allPages || pageText) return Usage("convert", "raw data has no pages");
    raw.emplace();
    std::string error;
    if (!ParseRawGeometry(*rawText, &*raw, &error)) return Usage("convert", error);
    if (offsetText) {
      std::int64_t offset = 0;
      if (!ParseInteger(*offsetText, &offset) || offset < 0)
        return Usage("convert", "--offset needs a byte count, not '" + *offsetText + "'");
      raw->offset = offset;
    }
    if (masksText) {
      std::array<std::uint32_t, 3> masks{};
      if (!ParseMasks(*masksText, &masks))
        return Usage("convert", "--masks needs R,G,B, not '" + *masksText + "'");
      raw->masks = masks;
    }
  } else if (offsetText || masksText) {
    return Usage("convert", "--offset and --masks are for --raw data");
  }

  const std::string& in = files[0];
  const std::string& out = files[1];
  Output output;
  if (formatText) {
    if (!ParseFormat(*formatText, &output.format))
      return Usage("convert", "unknown --format '" + *formatText + "'");
  } else {
    std::string ext = Extension(out);
    if (ext != ".png" && !ParseFormat(ext.empty() ? "" : ext.substr(1), &output.format))
      return Usage("convert", "OUT must end in .png, .bmp, .ico or .cur, or --format must say");
  }
  if (bitsText) {
    if (!ParseInteger(*bitsText, &output.bits) || output.bits <= 0)
      return Usage("convert", "--bits needs a depth, not '" + *bitsText + "'");
    if (output.format == 0) return Usage("convert", "--bits is for files the filter writes");
  }
  if (!CheckReadable(in) || !ctx.OpenFilter()) return kExitFailed;

  if (!allPages)
    return ConvertOne(ctx, in, page, raw ? &*raw : nullptr, out, output, "") ? kExitOk : kExitFailed;

  host::PageInfo info;
  std::int32_t r = host::Describe(*ctx.filter, in, 1, &info);
  if (r != SUCCESS) {
    ReportResult(in, "", r);
    return kExitFailed;
  }
  std::int32_t pages = host::IsIconFormat(info.format) ? info.pages : 1;
  bool ok = true;
  for (std::int32_t p = 1; p <= pages; ++p)
    ok = ConvertOne(ctx, in, p, nullptr, PageFileName(out, p), output,
                    "page " + std::to_string(p) + ": ") && ok;
  return ok ? kExitOk : kExitFailed;
}

// ---------------------------------------------------------------------------------------------
// bmpf pages

constexpr const char* kPagesHelp =
    "Usage: bmpf pages FILE\n"
    "       bmpf pages add FILE IMAGE [--at N] [--bits N] [--png]\n"
    "       bmpf pages replace FILE N IMAGE [--bits N] [--png]\n"
    "       bmpf pages delete FILE N\n"
    "\n"
    "Lists or edits the pages of an icon or cursor FILE in place, through the filter.\n"
    "  (no verb)  one line per page: number, width x height, bits per pixel, and the form the\n"
    "             page is stored in ('bitmap' or 'png')\n"
    "  add        inserts IMAGE as a new page; --at N puts it before page N (default: after\n"
    "             the last page); FILE is created when it does not exist\n"
    "  replace    writes IMAGE in place of page N\n"
    "  delete     removes page N; the only page of a file cannot be deleted\n"
    "\n"
    "IMAGE is a PNG file or any file bmpf reads (its first page).\n"
    "Options:\n"
    "  --at N     add: the page the new one goes before, from 1\n"
    "  --bits N   depth of the new page: 1, 4, 8 or 24, 32 with --png (default: IMAGE's when\n"
    "             the page form takes it, else 24)\n"
    "  --png      store the page as PNG data (pages up to 256 x 256 pixels)\n"
    "  --help     show this text\n"
    "\n"
    "On failure prints one line to stderr naming the file, the reason and the code, and exits\n"
    "with status 1.\n";

// Loads IMAGE and writes it into FILE as page `page` (insert or replace).
int EditPage(Context& ctx, const std::string& file, const std::string& image, std::int32_t page,
             bool replace, std::optional<std::int32_t> bits, bool png) {
  if (!CheckReadable(image) || !ctx.OpenFilter()) return kExitFailed;
  host::LoadedPage loaded;
  std::int32_t r = host::LoadImageFile(*ctx.filter, image, 1, &loaded);
  if (r != SUCCESS) {
    ReportResult(image, "", r);
    return kExitFailed;
  }
  const std::int32_t depth =
      bits ? *bits : DefaultDepth(png ? FMT_ICO_PNG : FMT_ICO, loaded.bitmap->Bits());
  r = replace ? host::ReplacePage(*ctx.filter, file, page, *loaded.bitmap, depth, png)
              : host::AddPage(*ctx.filter, file, *loaded.bitmap, page, depth, png);
  if (r != SUCCESS) {
    ReportResult(file, replace ? "page " + std::to_string(page) + ": " : "", r);
    return kExitFailed;
  }
  return kExitOk;
}

int RunPages(Context& ctx, Arguments args) {
  if (args.Flag("--help") || args.Flag("-h")) {
    std::fputs(kPagesHelp, stdout);
    return kExitOk;
  }
  const bool png = args.Flag("--png");
  std::optional<std::string> atText = args.Value("--at");
  std::optional<std::string> bitsText = args.Value("--bits");
  std::vector<std::string> words;
  if (!args.Positional(&words)) return Usage("pages", args.Error());
  if (words.empty()) return Usage("pages", "pages needs a FILE");
  std::optional<std::int32_t> bits;
  if (bitsText) {
    std::int32_t b = 0;
    if (!ParseInteger(*bitsText, &b) || b <= 0)
      return Usage("pages", "--bits needs a depth, not '" + *bitsText + "'");
    bits = b;
  }
  auto pageNumber = [](const std::string& text, std::int32_t* page) {
    return ParseInteger(text, page) && *page >= 1;
  };
  const std::string verb = words[0];
  if (verb == "add") {
    if (words.size() != 3) return Usage("pages", "pages add takes FILE and IMAGE");
    std::int32_t at = -1;  // after the last page
    if (atText && !pageNumber(*atText, &at))
      return Usage("pages", "--at needs a page number from 1, not '" + *atText + "'");
    return EditPage(ctx, words[1], words[2], at, false, bits, png);
  }
  if (atText) return Usage("pages", "--at is for pages add");
  if (verb == "replace") {
    std::int32_t page = 0;
    if (words.size() != 4) return Usage("pages", "pages replace takes FILE, N and IMAGE");
    if (!pageNumber(words[2], &page))
      return Usage("pages", "replace needs a page number from 1, not '" + words[2] + "'");
    if (!CheckReadable(words[1])) return kExitFailed;
    return EditPage(ctx, words[1], words[3], page, true, bits, png);
  }
  if (bits || png) return Usage("pages", "--bits and --png are for pages add and replace");
  if (verb == "delete") {
    std::int32_t page = 0;
    if (words.size() != 3) return Usage("pages", "pages delete takes FILE and N");
    if (!pageNumber(words[2], &page))
      return Usage("pages", "delete needs a page number from 1, not '" + words[2] + "'");
    if (!CheckReadable(words[1]) || !ctx.OpenFilter()) return kExitFailed;
    std::int32_t r = host::RemovePage(*ctx.filter, words[1], page);
    if (r == ERR_ONLY_PAGE) {
      std::fprintf(stderr, "bmpf: %s: page %d is the only page of the file and cannot be deleted (%s %d)\n",
                   words[1].c_str(), page, host::ResultName(r).c_str(), r);
      return kExitFailed;
    }
    if (r != SUCCESS) {
      ReportResult(words[1], "page " + std::to_string(page) + ": ", r);
      return kExitFailed;
    }
    return kExitOk;
  }
  if (words.size() != 1) return Usage("pages", "unknown pages verb '" + verb + "'");
  const std::string& file = words[0];
  if (!CheckReadable(file) || !ctx.OpenFilter()) return kExitFailed;
  std::vector<host::PageEntry> pages;
  std::int32_t r = host::ListPages(*ctx.filter, file, &pages);
  if (r != SUCCESS) {
    ReportResult(file, "", r);
    return kExitFailed;
  }
  for (const host::PageEntry& p : pages)
    std::printf("%d: %dx%d %d bits %s\n", p.number, p.width, p.height, p.bitsPerPixel,
                p.png ? "png" : "bitmap");
  return kExitOk;
}

// ---------------------------------------------------------------------------------------------
// The command table

struct Command {
  const char* name;
  const char* summary;
  const char* help;
  int (*run)(Context&, Arguments);
};

constexpr Command kCommands[] = {
    {"info", "describe a bitmap, icon or cursor file", kInfoHelp, &RunInfo},
    {"convert", "convert a file (or one or all of its pages) to PNG, bitmap, icon or cursor",
     kConvertHelp, &RunConvert},
    {"pages", "list, add, replace or delete the pages of an icon or cursor file", kPagesHelp,
     &RunPages},
};

void PrintHelp() {
  std::puts(
      "Usage: bmpf [--filter PATH] COMMAND [ARGS]\n"
      "\n"
      "Reads Windows and OS/2 bitmaps, bitmap arrays, icons, cursors and headerless pixel data\n"
      "through the bmpfilter library, hosted as an imaging kernel hosts it.\n"
      "\n"
      "Commands:");
  for (const Command& c : kCommands) std::printf("  %-9s %s\n", c.name, c.summary);
  std::puts(
      "\n"
      "Options:\n"
      #if defined(_WIN32)
      "  --filter PATH  load the filter from PATH (default: bmpfilter.dll beside bmpf)\n"
#else
      "  --filter PATH  load the filter from PATH (default: libbmpfilter.so beside bmpf)\n"
#endif
      "  --help         show this text; 'bmpf COMMAND --help' explains a command");
}

}  // namespace

#if defined(_WIN32)
extern "C" {
__declspec(dllimport) wchar_t* __stdcall GetCommandLineW();
__declspec(dllimport) wchar_t** __stdcall CommandLineToArgvW(const wchar_t* line, int* count);
__declspec(dllimport) void* __stdcall LocalFree(void* block);
}

// The arguments as UTF-8, from the UTF-16 command line (argv holds them in the ANSI code page).
std::vector<std::string> Arguments8() {
  std::vector<std::string> words;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return words;
  for (int i = 1; i < count; ++i)
    words.push_back(host::Utf8FromUtf16(std::u16string_view(
        reinterpret_cast<const char16_t*>(wide[i]), std::wcslen(wide[i]))));
  LocalFree(wide);
  return words;
}
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in "\n" as elsewhere, not "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  (void)argc;
  (void)argv;
  std::vector<std::string> words = Arguments8();
#else
  std::vector<std::string> words(argv + 1, argv + argc);
#endif
  Context ctx;
  // Options before the command.
  while (!words.empty() && words[0].size() > 1 && words[0][0] == '-') {
    if (words[0] == "--help" || words[0] == "-h") {
      PrintHelp();
      return kExitOk;
    }
    if (words[0] == "--filter") {
      if (words.size() < 2) return Usage("", "--filter needs a PATH");
      ctx.filterPath = words[1];
      words.erase(words.begin(), words.begin() + 2);
      continue;
    }
    return Usage("", "unknown option " + words[0]);
  }
  if (words.empty()) {
    PrintHelp();
    return kExitUsage;
  }
  if (words[0] == "help") {
    if (words.size() > 1)
      for (const Command& c : kCommands)
        if (words[1] == c.name) {
          std::fputs(c.help, stdout);
          return kExitOk;
        }
    PrintHelp();
    return kExitOk;
  }
  for (const Command& c : kCommands)
    if (words[0] == c.name)
      return c.run(ctx, Arguments(std::vector<std::string>(words.begin() + 1, words.end())));
  return Usage("", "unknown command '" + words[0] + "'");
}
