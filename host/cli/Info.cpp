// bmpf info: the filter's description of a file, as lines or as one JSON object.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>

#include "Command.h"
#include "Host.h"
#include "Names.h"

namespace bmpf {
namespace {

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
    "  --max-input-bytes N\n"
    "             the most read from a pipe (FILE may be a FIFO or '<(...)'), which is read\n"
    "             once into a temporary file (default 2147483648)\n"
    "  --help     show this text\n"
    "  --         ends the options: a FILE named '-x.bmp' may follow\n"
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

// The object on one line, its members in order as "key": value, separated by ", ".
std::string OneLine(const nlohmann::ordered_json& object) {
  auto dump = [](const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  };
  std::string out = "{";
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it != object.begin()) out += ", ";
    out += dump(it.key()) + ": " + dump(it.value());
  }
  return out + "}";
}

void PrintInfoJson(const host::PageInfo& i) {
  const bool icon = host::IsIconFormat(i.format);
  nlohmann::ordered_json object;
  object["format"] = host::FormatName(i.format);
  object["format_code"] = i.format;
  object["width"] = i.width;
  object["height"] = i.height;
  object["bits_per_pixel"] = i.bitsPerPixel;
  object["compression"] = i.compression.empty() ? "none" : i.compression;
  object["view_perspective"] = i.viewPerspective;
  object["order"] = i.order;
  object["x_dpi"] = i.xDpi;
  object["y_dpi"] = i.yDpi;
  object["image_size"] = i.imageSize;
  object["page"] = icon ? nlohmann::ordered_json(i.page) : nlohmann::ordered_json(nullptr);
  object["pages"] = icon ? nlohmann::ordered_json(i.pages) : nlohmann::ordered_json(nullptr);
  std::printf("%s\n", OneLine(object).c_str());
}

class InfoCommand : public Command {
 public:
  explicit InfoCommand(CLI::App& parent)
      : Command(parent, "info", "describe a bitmap, icon or cursor file", kInfoHelp) {
    page_ = Value("--page", &pageText_);
    Flag("--json", &json_);
    AddInputLimit();
  }

  int Run(Context& ctx) override {
    std::int32_t page = 1;
    if (Given(page_) && !ParseInteger(pageText_, &page))
      return Usage("--page needs a number, not '" + pageText_ + "'");
    std::vector<std::string> files;
    int status = 0;
    std::uint64_t maxInput = 0;
    if (!Words(ctx, &files, &status) || !InputLimit(&maxInput, &status)) return status;
    if (files.size() != 1) return Usage("info takes exactly one FILE");
    const std::string& file = files[0];
    Input input;
    if (!input.Open(file, maxInput) || !ctx.OpenFilter()) return kExitFailed;
    host::PageInfo info;
    const std::int32_t r = host::Describe(*ctx.filter, input.Name(), page, &info);
    if (r != SUCCESS) {
      ReportResult(file, "", r);
      return kExitFailed;
    }
    if (json_)
      PrintInfoJson(info);
    else
      PrintInfoText(info);
    return kExitOk;
  }

 private:
  CLI::Option* page_;
  std::string pageText_;
  bool json_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeInfoCommand(CLI::App& parent) { return std::make_unique<InfoCommand>(parent); }

}  // namespace bmpf
