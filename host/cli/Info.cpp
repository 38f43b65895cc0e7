// bmpf info: the filter's description of a file, as lines or as one JSON object.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Command.h"
#include "FilterCalls.h"
#include "Names.h"
#include "Describe.h"
#include "Load.h"

namespace bmpf {
namespace {

// Scripts read the JSON keys listed here, so a key added to or renamed in InfoJson or FailureJson
// has to be changed in this text as well.
constexpr const char* kInfoHelp =
    "Usage: bmpf info FILE... [--page N] [--json] [--strict]\n"
    "\n"
    "Describes every FILE as the filter's info query sees it (a PNG file, which convert and\n"
    "pages take too, as one 32-bit top-down page); without --page, every page of an icon or\n"
    "cursor. Each block starts with the file's name (and 'page P of N' for an icon or\n"
    "cursor page), then one 'key: value' line per field:\n"
    "  format       the page's own form and the filter's format code, e.g. 'BMP_RLE (84)': an\n"
    "               icon's bitmap pages are ICO (or CUR), its PNG pages ICO_PNG; a bitmap with\n"
    "               a 52- to 124-byte Windows header is BMP (code 74, the filter's for every\n"
    "               extended header), OS2 only for 16- to 64-byte OS/2 headers\n"
    "  header size  the information header's bytes (12 to 124; not for PNG data)\n"
    "  width, height, bits\n"
    "  compression  none, rle4, rle8, bitfields or png (and for layouts bmpf does not read\n"
    "               jpeg, huffman1d, rle24 or unknown), as --json, pages and the C API say\n"
    "  orientation  'bottom-up' or 'top-down'\n"
    "  order        0 palette, 1 blue-green-red order, 7 16-bit 5-6-5\n"
    "  resolution   horizontal x vertical dots per inch\n"
    "  image size   bytes of the uncompressed image\n"
    "  page         icons and cursors: 'P of N'\n"
    "  hotspot      cursors: 'X,Y'\n"
    "FILE may be '-': standard input, read once into a temporary file.\n"
    "\n"
    "Options:\n"
    "  --page N   only page N of an icon or cursor, from 1; a page the file does not have is a\n"
    "             usage error naming the count\n"
    "  --strict   a page whose pixel data ends before its last row, or has faults (RLE\n"
    "             codes outside the picture, palette indices past its colours), fails (exit\n"
    "             status 1); without it, such a page is described with a warning on stderr\n"
    "  --json     print one JSON array with one object per page, with the keys schema (1),\n"
    "             file, format, format_code, header_size (0 for PNG data), width, height,\n"
    "             bits_per_pixel, compression ('none', 'rle4', 'rle8', 'bitfields' or 'png'),\n"
    "             view_perspective (the filter's code: 4 bottom-up, 1 top-down; scripts read\n"
    "             orientation),\n"
    "             orientation ('bottom-up' or 'top-down'), order, x_dpi, y_dpi, image_size,\n"
    "             page, pages (page and pages are null for bitmap files), hotspot_x and\n"
    "             hotspot_y for cursors, truncated (true when the pixel data ends before\n"
    "             the last row, null when the page does not load) and faults (the faults of\n"
    "             data read anyway: 'past_row_end' and 'past_last_row' for RLE codes outside\n"
    "             the picture, 'index_past_palette'; [] for none, null when the page does not\n"
    "             load). A file that fails is\n"
    "             {\"file\", \"error\", \"code\"}:\n"
    "             the reason, and the filter's code (-10, ERR_OPEN, when the system refused\n"
    "             the file)\n"
    "  --max-input-bytes N\n"
    "             the most read from a pipe (FILE may be '-', a FIFO or '<(...)'), which is\n"
    "             read once into a temporary file (default 2147483648)\n"
    "  --help     show this text\n"
    "  --         ends the options: a FILE named '-x.bmp' may follow\n"
    "\n"
    "A file that fails is reported on stderr in one line, e.g.\n"
    "  bmpf: a.bmp: not a bitmap, icon or cursor file (ERR_FORMAT -9)\n"
    "and the others are still described; the exit status is then 1.\n";

using Described = host::PageDescription;

// The text form of what InfoJson writes; a field added to one usually belongs in the other. Lines
// that do not apply to a page are left out here, where the JSON may say null.
void PrintInfoText(const std::string& file, const Described& d) {
  const host::PageInfo& i = d.info;
  const bool icon = d.iconPage;
  if (icon)
    std::printf("%s: page %d of %d\n", host::Shown(file).c_str(), i.page, i.pages);
  else
    std::printf("%s\n", host::Shown(file).c_str());
  // The name and the number can differ on purpose: the name is the page's own form when there is
  // one (0 means none), and the number is the filter's code. An icon page stored as PNG data thus
  // reads ICO_PNG beside the icon's code.
  std::printf("format: %s (%d)\n", host::FormatName(d.form ? d.form : i.format), i.format);
  // 0 means PNG data, which has no information header.
  if (d.headerSize) std::printf("header size: %u\n", static_cast<unsigned>(d.headerSize));
  std::printf("width: %d\n", i.width);
  std::printf("height: %d\n", i.height);
  std::printf("bits: %d\n", i.bitsPerPixel);
  std::printf("compression: %s\n", d.compression);
  std::printf("orientation: %s\n", i.viewPerspective == VIEW_TOP_DOWN ? "top-down" : "bottom-up");
  std::printf("order: %d\n", i.order);
  std::printf("resolution: %dx%d dpi\n", i.xDpi, i.yDpi);
  // The cast makes the argument match %llu whatever integer type the field has.
  std::printf("image size: %llu\n", static_cast<unsigned long long>(i.imageSize));
  if (icon) std::printf("page: %d of %d\n", i.page, i.pages);
  if (d.hotspot) std::printf("hotspot: %d,%d\n", d.hotspot->x, d.hotspot->y);
}

// One JSON object on one line, its members in the order they are added, as "key": value
// separated by ", ". Strings are escaped as nlohmann's dump does (invalid UTF-8 replaced); the
// object is written straight into a string, since a file may have 65,535 pages.
class JsonLine {
 public:
  // Key relies on this opening brace: a text longer than one character already has a member and
  // needs a separator.
  JsonLine() { text_ = "{"; }
  JsonLine& Int(const char* key, long long value) {
    Key(key);
    // Enough for 64 bits: the longest value, -9223372036854775808, takes 20 characters and the
    // ending null. snprintf returns the length without that null, which is just what append needs.
    char digits[24];
    text_.append(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%lld", value)));
    return *this;
  }
  JsonLine& Unsigned(const char* key, unsigned long long value) {
    Key(key);
    char digits[24];
    text_.append(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%llu", value)));
    return *this;
  }
  JsonLine& String(const char* key, std::string_view value) {
    Key(key);
    // The value is quoted and escaped here; text that is already JSON must go through Json, or it
    // would be quoted twice.
    AppendString(&text_, value);
    return *this;
  }
  // Already JSON: a value escaped once for many objects, true, false, null, an array.
  JsonLine& Json(const char* key, std::string_view value) {
    Key(key);
    // Pasted unchanged, so a value that is not valid JSON spoils the whole line.
    text_ += value;
    return *this;
  }
  std::string Done() {
    // Closes the object and moves the text out, so the JsonLine must not be used afterwards.
    text_ += '}';
    return std::move(text_);
  }

  static void AppendString(std::string* out, std::string_view value) {
    // Plain printable ASCII needs no escapes; anything else is escaped by the library.
    bool plain = true;
    // Bytes from 0x80 up fail this test on either kind of char: where char is signed they are
    // negative and below 0x20, where it is unsigned they are above 0x7E.
    for (const char c : value)
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    if (!plain) {
      *out += nlohmann::ordered_json(std::string(value)).dump(-1, ' ', false,
                                                               nlohmann::ordered_json::error_handler_t::replace);
      return;
    }
    *out += '"';
    *out += value;
    *out += '"';
  }

 private:
  void Key(const char* key) {
    // The key is not escaped, so it has to be plain text without quotes or backslashes.
    if (text_.size() > 1) text_ += ", ";
    text_ += '"';
    text_ += key;
    text_ += "\": ";
  }
  std::string text_;
};

// end: where the page's pixel data ended and its faults; null when its load failed. fileJson:
// the file's name as a JSON string.
std::string InfoJson(const std::string& fileJson, const Described& d, const host::DataEnd* end) {
  const host::PageInfo& i = d.info;
  const bool icon = d.iconPage;
  JsonLine object;
  // The calls run in this order, and it is the order of the keys in the output. The file name goes
  // in through Json because the caller has escaped it already.
  object.Int("schema", 1)
      .Json("file", fileJson)
      .String("format", host::FormatName(d.form ? d.form : i.format))
      .Int("format_code", i.format)
      .Unsigned("header_size", d.headerSize)
      .Int("width", i.width)
      .Int("height", i.height)
      .Int("bits_per_pixel", i.bitsPerPixel)
      .String("compression", d.compression)
      .Int("view_perspective", i.viewPerspective)
      .String("orientation", i.viewPerspective == VIEW_TOP_DOWN ? "top-down" : "bottom-up")
      .Int("order", i.order)
      .Int("x_dpi", i.xDpi)
      .Int("y_dpi", i.yDpi)
      .Unsigned("image_size", i.imageSize);
  // Both keys are present for bitmaps too, as null, while the hot spot keys below appear just for
  // pages that have one.
  if (icon)
    object.Int("page", i.page).Int("pages", i.pages);
  else
    object.Json("page", "null").Json("pages", "null");
  if (d.hotspot) object.Int("hotspot_x", d.hotspot->x).Int("hotspot_y", d.hotspot->y);
  // Three answers: true or false when the page loaded, null when it did not and nothing is known
  // about its end.
  object.Json("truncated", end ? (end->Ended() ? "true" : "false") : "null");
  // Built by hand as an array: two faults give ["past_row_end","index_past_palette"], a page
  // without faults gives [], and a failed load gives null.
  std::string faults = end ? "[" : "null";
  if (end) {
    bool first = true;
    for (const char* name : host::DataFaultNames(end->faults)) {
      if (!first) faults += ",";
      first = false;
      JsonLine::AppendString(&faults, name);
    }
    faults += "]";
  }
  object.Json("faults", faults);
  return object.Done();
}

// Every page of path, or page `page` alone when onePage: SUCCESS, the failing answer, or
// ERR_BAD_PAGE with the file's first page (and its page count) in *out.
std::int32_t DescribePages(const host::Filter& filter, const std::string& path, bool onePage,
                           std::int32_t page, std::vector<Described>* out) {
  // onePage decides and not the number, so --page 0 asks for page 0 and does not mean every page.
  if (!onePage) return host::DescribeEveryPage(filter, path, out);
  Described d;
  const std::int32_t r = host::DescribeImageFile(filter, path, page, &d);
  // ERR_BAD_PAGE also hands over the description, as Run takes the page count for its message from
  // it. Other failures for a single page leave *out empty.
  if (r == SUCCESS || r == ERR_BAD_PAGE) out->push_back(d);
  return r;
}

// The array with one object a line.
std::string Dump(const std::vector<std::string>& objects) {
  // 2 for the brackets and 3 for each separator, a comma, a newline and a space. Two objects of 10
  // characters reserve 28 and need 25, so the appends do not reallocate. No objects give "[]".
  std::size_t size = 2;
  for (const std::string& o : objects) size += o.size() + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i) out += ",\n ";
    out += objects[i];
  }
  return out + "]";
}

// Run calls this once per file and reuses the result for the file's pages, which saves escaping
// the name thousands of times for a large icon.
std::string JsonString(const std::string& text) {
  std::string out;
  JsonLine::AppendString(&out, text);
  return out;
}

std::string FailureJson(const std::string& file, const std::string& words, std::int32_t code) {
  // Has no schema key; a reader tells a failure by its error key. The chain works on a temporary,
  // which is alive until Done has handed the text over.
  return JsonLine().Json("file", JsonString(file)).String("error", words).Int("code", code).Done();
}

class InfoCommand : public Command {
 public:
  explicit InfoCommand(CLI::App& parent)
      : Command(parent, "info", "describe a bitmap, icon or cursor file", kInfoHelp) {
    // The option is kept because page 0 is the value when --page is absent, so the number alone
    // cannot tell whether it was given.
    page_ = Value("--page", &pageText_);
    Flag("--json", &json_);
    Flag("--strict", &strict_);
    AddInputLimit();
  }

  // Takes the files one after another: open, describe, then load each page to see where its data
  // ends. Text is printed along the way, JSON is gathered and printed at the end. A failure is
  // noted and the next file follows, except for a bad page number or a filter that does not open,
  // which end the run.
  int Run(Context& ctx) override {
    std::int32_t page = 0;  // 0: every page
    if (Given(page_) && !ParseInteger(pageText_, &page))
      return Usage("--page needs a number, not '" + pageText_ + "'");
    std::vector<std::string> files;
    int status = 0;
    std::uint64_t maxInput = 0;
    if (!Words(ctx, &files, &status) || !InputLimit(&maxInput, &status)) return status;
    if (files.empty()) return Usage("info needs a FILE");
    // Collected over all files so that standard output gets one complete array; a usage error on
    // the way prints no JSON at all.
    std::vector<std::string> array;
    bool failed = false, printed = false;
    for (const std::string& file : files) {
      std::vector<Described> pages;
      std::string words;
      std::int32_t code = SUCCESS;
      // One Input per turn of the loop: what it holds for a file is released before the next one
      // is opened.
      Input input;
      // Open passes its reason back in words, which serves both the line on stderr and the error
      // in the JSON.
      if (!input.Open(file, maxInput, &words)) {
        code = ERR_OPEN;
        ReportWords(file, words);
      } else if (!ctx.OpenFilter()) {
        return kExitFailed;
      } else {
        code = DescribePages(*ctx.filter, input.Name(), Given(page_), page, &pages);
        // Treated as a mistake in the command line, so it ends the run even when other files
        // follow. Without a description to read the count from, the file is taken to have one
        // page.
        if (code == ERR_BAD_PAGE) {
          const std::int32_t count = pages.empty() ? 1 : pages.front().pages;
          return Usage(host::Shown(file) + ": page " + std::to_string(page) + " asked, the file has " +
                       std::to_string(count) + (count == 1 ? " page" : " pages"));
        }
        // The general words for the code; they are replaced below when the page carries a more
        // exact reason.
        if (code != SUCCESS) words = host::ResultText(code);
        // A described-only page is worded as what it is: a header the filter does not load.
        if (code == DESCRIBED_ONLY && !pages.empty() && pages.back().refused) words = RefusalWords(pages.back().refused);
      }
      if (code != SUCCESS) {
        failed = true;
        if (code == DESCRIBED_ONLY && !pages.empty() && pages.back().refused)
          ReportWords(file, words);
        else if (code != ERR_OPEN || input.Opened())
          ReportResult(file, "", code);
        if (json_) array.push_back(FailureJson(file, words, code));
        continue;
      }
      // The loads that tell where each page's data ends take their descriptions from one pass.
      const std::string fileJson = json_ ? JsonString(file) : std::string();
      std::optional<host::IconPageDescriber> describer;
      // Worth building just for an icon with several pages; for the rest ReadPageDataEnd gets a
      // null pointer. It takes the first page's info, so pages must not be empty, which the size
      // test ensures.
      if (pages.size() > 1 && pages.front().iconPage) describer.emplace(*ctx.filter, input.Name(), pages.front().info);
      for (const Described& d : pages) {
        // Whether the data ends early takes a load; a page that does not load is described still.
        host::DataEnd end;
        // A failed load does not count as a failure of the command: loads is false, and the JSON
        // then has null for truncated and faults.
        const bool loads = host::ReadPageDataEnd(*ctx.filter, input.Name(), d, &end,
                                                 host::LoadSettingsHost::kDefaultMaxPixels,
                                                 describer ? &*describer : nullptr) == SUCCESS;
        // Under --strict the page's description is replaced by the failure in both output forms,
        // and the loop goes on with the next page. end is true when the data stops early or has
        // faults.
        if (end && strict_) {
          ReportWords(file, (d.iconPage ? "page " + std::to_string(d.page) + ": " : std::string()) +
                                RefusalWords(host::StrictDataEndRefusal(end)));
          failed = true;
          if (json_) array.push_back(FailureJson(file, RefusalWords(host::StrictDataEndRefusal(end)), ERR_READ));
          continue;
        }
        // Without --strict this is a warning alone: the page is still described below and the exit
        // status stays as it was. The name needs no translation, since file is already the given
        // one.
        if (end)
          ReportDataEnds({host::DataEndWarning{file, d.page, d.iconPage, end}}, [](const std::string& f) { return f; });
        if (json_) {
          array.push_back(InfoJson(fileJson, d, loads ? &end : nullptr));
        } else {
          // Put before a block and not after it, so that blocks of all files are parted by one
          // blank line and none trails the last.
          if (printed) std::fputs("\n", stdout);
          PrintInfoText(file, d);
          printed = true;
        }
      }
    }
    if (json_) {
      const std::string text = Dump(array);
      // Written by length in one call, after the last file, with the newline added separately.
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
    }
    // One failed file or strict page is enough for the failing status, even though the others were
    // described.
    return failed ? kExitFailed : kExitOk;
  }

 private:
  CLI::Option* page_;
  std::string pageText_;
  bool json_ = false;
  bool strict_ = false;
};

}  // namespace

// The caller owns the command; parent has to stay alive as long as it, since the options belong to
// the parser.
std::unique_ptr<Command> MakeInfoCommand(CLI::App& parent) { return std::make_unique<InfoCommand>(parent); }

}  // namespace bmpf
