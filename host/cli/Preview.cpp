// bmpf preview: a picture of every page of an icon or cursor, to look at.
#include <string>
#include <vector>

#include "Command.h"
#include "Pages.h"
#include "PngImage.h"
#include "Preview.h"

namespace bmpf {
namespace {

// Turns the pages of one icon or cursor into a single PNG sheet. Run opens the input and the
// filter, checks the file type, renders all pages into an image in memory and only then writes it,
// so a failure before that point leaves SHEET.png untouched.
constexpr const char* kPreviewHelp =
    "Usage: bmpf preview FILE SHEET.png\n"
    "\n"
    "Draws every page of the icon or cursor FILE into SHEET.png, one row per page: a label\n"
    "(page number, width x height, bits per pixel, 'bitmap' or 'png', and a cursor's hot spot),\n"
    "then the page at its real size and magnified (at least 4 times up to 64 pixels, twice up\n"
    "to 128), on a checkerboard, on white and on a dark grey. A cursor's hot spot is marked with\n"
    "a cross. SHEET.png is written beside itself and renamed into place when complete.\n"
    "Options:\n"
    "  --max-input-bytes N  the most read from a pipe given as FILE (default 2 GiB)\n"
    "  --help     show this text\n"
    "\n"
    "On failure prints one line to stderr naming the file and the reason, and exits with\n"
    "status 1.\n";

class PreviewCommand : public Command {
 public:
  explicit PreviewCommand(CLI::App& parent)
      : Command(parent, "preview", "draw every page of an icon or cursor into a PNG to look at", kPreviewHelp) {
    AddInputLimit();
  }

  int Run(Context& ctx) override {
    std::vector<std::string> words;
    int status = 0;
    std::uint64_t maxInput = 0;
    if (!Words(ctx, &words, &status) || !InputLimit(&maxInput, &status)) return status;
    if (words.size() != 2) return Usage("preview takes FILE and SHEET.png");
    Input input;
    // Both must succeed before ctx.filter is dereferenced below; the input is opened first, and
    // the filter is not opened if that fails.
    if (!input.Open(words[0], maxInput) || !ctx.OpenFilter()) return kExitFailed;
    // Tells the user what the file is instead of leaving RenderPreview to fail with a bare code.
    // An empty answer means an icon or cursor.
    if (const std::string why = host::NotAnIconFile(*ctx.filter, input.Name()); !why.empty()) {
      ReportWords(words[0], why);
      return kExitFailed;
    }
    host::RgbaImage sheet;
    if (const std::int32_t r = host::RenderPreview(*ctx.filter, input.Name(), &sheet); r != SUCCESS) {
      ReportResult(words[0], "", r);
      return kExitFailed;
    }
    std::string error;
    // From here on a failure concerns the output, so it is reported against SHEET.png and not the
    // input.
    if (!host::WriteRgbaPng(host::Path(words[1]), sheet, &error)) {
      ReportWords(words[1], error);
      return kExitFailed;
    }
    return kExitOk;
  }
};

}  // namespace

std::unique_ptr<Command> MakePreviewCommand(CLI::App& parent) { return std::make_unique<PreviewCommand>(parent); }

}  // namespace bmpf
