/*
 * Turns the words of a command line into checked values, opens the filter and the inputs, and
 * prints the error lines. A Command registers a CLI11 subcommand whose value options are stored as
 * plain text; after the parse, Words, InputLimit and PixelLimit turn that text into lists and
 * numbers. Options must therefore be added before the parse and read after it. The parsers print
 * nothing: they return false, some with the words for the message, and the caller passes those to
 * Usage. Messages about a file end in ReportWords, which makes the name fit to show.
 */
#include "Command.h"

#include <charconv>

#include "Checks.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "FilterCalls.h"
#include "Names.h"
#include "Path.h"

namespace bmpf {
namespace {

// CLI11's help for a command is the command's own text, as written.
class FixedHelp : public CLI::Formatter {
 public:
  explicit FixedHelp(std::string text) : text_(std::move(text)) {}
  // The arguments are ignored, so an option added to a command does not appear in its help until
  // the text itself is edited.
  std::string make_help(const CLI::App*, std::string, CLI::AppFormatMode) const override {
    return text_;
  }

 private:
  std::string text_;
};

}  // namespace

std::shared_ptr<CLI::Formatter> HelpText(std::string text) {
  return std::make_shared<FixedHelp>(std::move(text));
}

// A filter that is already set is used as it is, so each command can call this without asking
// whether another call came first.
bool Context::OpenFilter() {
  if (filter) return true;
  std::string error;
  const std::string path = host::ChosenFilterPath(filterPath, &error);
  // filter points at a member of this same Context, so the Context must not be copied or moved
  // afterwards. When the path is empty, Open is not tried and error keeps the words from
  // ChosenFilterPath.
  if (!path.empty() && explicitFilter.Open(path, &error)) filter = &explicitFilter;
  if (!filter) {
    std::fprintf(stderr, "bmpf: %s\n", host::Shown(error).c_str());
    return false;
  }
  // A kernel keeps the display library for its whole life; it is the one beside the filter.
  host::KeepDisplayLoaded(host::FolderOf(explicitFilter.LoadedPath()));
  return true;
}

// Returns the status so that a caller can print and leave in one statement. The command brings its
// own space: "convert" gives 'bmpf convert --help', an empty name gives 'bmpf --help'.
int Usage(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "bmpf: %s\nTry 'bmpf %s--help'.\n", message.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return kExitUsage;
}

void ReportResult(const std::string& file, const std::string& context, std::int32_t code,
                  const std::string& why) {
  ReportWords(file, ResultWords(code, context, why));
}

// Callers pass the raw file name, since host::Shown is applied here.
void ReportWords(const std::string& file, const std::string& words) {
  std::fprintf(stderr, "bmpf: %s: %s\n", host::Shown(file).c_str(), words.c_str());
}

// An empty list prints nothing. The page number is added only for a page of an icon or cursor.
void ReportDataEnds(const std::vector<host::DataEndWarning>& ends,
                    const std::function<std::string(const std::string&)>& shown) {
  for (const host::DataEndWarning& end : ends)
    ReportWords(shown(end.file), (end.iconPage ? "page " + std::to_string(end.page) + ": " : std::string()) + DataEndWords(end.end));
}

// A plain file is only checked and its name kept; a stream is copied to a temporary file, so that
// what follows can read it by name like any other. maxBytes limits that copy alone.
bool Input::Open(const std::string& name, std::uint64_t maxBytes, std::string* words) {
  const auto report = [&](const std::string& why) {
    if (words)
      *words = why;
    else
      ReportWords(name, why);
  };
  const host::Path given(name);
  // "-" is standard input, read once whatever it is (a pipe, a redirected file, a terminal).
  const bool standardInput = name == "-";
  if (!standardInput && !given.IsStream()) {
    if (const std::string why = given.Unreadable(); !why.empty()) {
      report(why);
      return false;
    }
    path_ = name;
    return true;
  }
  std::string why;
  std::optional<host::TemporaryFile> made = host::TemporaryFile::Create(&why);
  if (!made) {
    report("cannot keep what the pipe holds: " + why);
    return false;
  }
  // The Input owns the temporary file from here on, so Name() is of use only while the Input
  // lives.
  spool_.emplace(std::move(*made));
  path_ = spool_->Name();
#if defined(_WIN32)
  // In text mode Windows would turn CR LF into LF and take Ctrl-Z for the end, which would damage
  // image data.
  if (standardInput) _setmode(_fileno(stdin), _O_BINARY);
#endif
  std::FILE* in = standardInput ? stdin : given.Open("rb");
  std::FILE* out = host::Path(path_).Open("wb");
  bool ok = in && out;
  std::string failure = ok ? "" : host::SystemWords(errno);
  std::uint64_t total = 0;
  // Static keeps 64 KiB off the stack, but every call shares the buffer, so two threads must not
  // be in Open at once.
  static char chunk[1 << 16];
  while (ok) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
    // Compared by subtraction because total + n could overflow; total never passes maxBytes, so
    // the difference cannot wrap. With a limit of 100000, a first chunk of 65536 leaves 34464, and
    // a second full chunk is refused. A stream of exactly the limit passes.
    if (n > maxBytes - total) {
      ok = false;
      failure = "longer than --max-input-bytes (" + std::to_string(maxBytes) + " bytes)";
      break;
    }
    total += n;
    if (std::fwrite(chunk, 1, n, out) != n) {
      ok = false;
      failure = "cannot keep what the pipe holds: " + host::SystemWords(errno);
    }
    // A short read means the end or an error. Leaving here avoids one more fread, which on a
    // terminal could wait for input again.
    if (n < sizeof chunk) break;
  }
  // fread returns a short count for both the end and an error; ferror tells them apart, so a
  // broken read is not taken for a complete input.
  if (ok && std::ferror(in)) {
    ok = false;
    failure = host::SystemWords(errno);
  }
  if (in && !standardInput) std::fclose(in);
  // fclose writes out what is still buffered, so a full disk may show up only here. It runs even
  // after an earlier failure, whose words are then kept.
  if (out && std::fclose(out) != 0 && ok) {
    ok = false;
    failure = "cannot keep what the pipe holds: " + host::SystemWords(errno);
  }
  if (!ok) {
    spool_.reset();  // the temporary file goes now
    // An empty path makes Opened() false.
    path_.clear();
    report(failure);
  }
  return ok;
}

// The parent owns the subcommand and app_ only points to it, so the parent must outlive this
// object.
Command::Command(CLI::App& parent, const char* name, const char* summary, std::string help)
    : name_(name), summary_(summary), help_(std::move(help)), app_(parent.add_subcommand(name, summary)) {
  app_->formatter(HelpText(help_));
  app_->set_help_flag("-h,--help", "show this text");
  // Words CLI11 cannot match are kept instead of ending the parse, so Words can report them in
  // this program's own form.
  app_->allow_extras();
  app_->add_option("words", words_);
}

// CLI11 keeps a reference to the string and fills it during the parse, so it must stay in place
// until then.
CLI::Option* Command::Value(const char* name, std::string* value) {
  return app_->add_option(name, *value);
}

CLI::Option* Command::Flag(const char* name, bool* value) {
  // Given twice, a flag is a word too many, as a value option given twice is.
  return app_->add_flag(name, *value)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

bool Command::Words(const Context& ctx, std::vector<std::string>* out, int* status) {
  // A word that looks like an option is one this command does not know, unless it comes after
  // "--", which ends the options.
  std::vector<std::string> words = words_;
  // remaining() holds what CLI11 matched to nothing, which is where an unknown option turns up.
  for (const std::string& w : app_->remaining()) words.push_back(w);
  out->clear();
  for (const std::string& w : words) {
    // A lone "-" passes, as the name of standard input, while "-x" is refused.
    if (w.size() > 1 && w[0] == '-') {
      *status = Usage("unknown option " + w);
      return false;
    }
    out->push_back(w);
  }
  // Words given after "--" skip the test above, so a file named "-x.bmp" can still be reached that
  // way.
  out->insert(out->end(), ctx.literalWords.begin(), ctx.literalWords.end());
  return true;
}

namespace {

// A count from 0 given as N; false with the usage error.
bool Count(const Command& command, const CLI::Option* option, const std::string& text,
           std::uint64_t* value, int* status) {
  // No option, or one not given, counts as success and leaves the caller's default in *value.
  if (!option || option->count() == 0) return true;
  // Signs and hexadecimal follow ParseInteger: "0x100" gives 256, while "-1" is refused because
  // the type is unsigned.
  if (ParseInteger(text, value)) return true;
  *status = bmpf::Usage(command.Name(), option->get_name() + " needs a count, not '" + text + "'");
  return false;
}

}  // namespace

// "X,Y" as two numbers from 0 to 65535.
bool ParseDecimal(const std::string& text, long long low, long long high, long long* value) {
  // The whole text must be one number within the range: "12x" stops at the x and fails, and so do
  // "+5" and " 5", which from_chars does not take. *value may be changed even when the result is
  // false.
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && p == end && *value >= low && *value <= high;
}

bool ParseDepth(const std::string& text, std::int32_t format, std::int32_t* bits, std::string* error) {
  long long value = 0;
  // A number out of range and a depth CheckSave refuses as such share one message; "40" fails
  // before CheckSave is asked.
  if (!ParseDecimal(text, 1, 32, &value) || host::CheckSave(format, static_cast<std::int32_t>(value)).what ==
                                                 host::Refused::kDepth) {
    *error = "--bits needs a depth of 1, 4, 8, 16, 24 or 32, not '" + text + "'";
    return false;
  }
  // Refusals for reasons other than the depth keep their own words. *bits is written only after
  // both checks.
  if (const host::Refusal refused = host::CheckSave(format, static_cast<std::int32_t>(value))) {
    *error = RefusalWords(refused);
    return false;
  }
  *bits = static_cast<std::int32_t>(value);
  return true;
}

// white, black or #RRGGBB.
bool ParseColour(const std::string& text, std::uint32_t* rgb) {
  if (text == "white") {
    *rgb = 0xFFFFFF;
  } else if (text == "black") {
    *rgb = 0;
  } else {
    // Length and digits are checked first because stoul alone would take spaces or a sign, and
    // throws when it finds no number. "#FF8000" gives 0xFF8000.
    if (text.size() != 7 || text[0] != '#') return false;
    for (std::size_t i = 1; i < 7; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    *rgb = static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
  }
  return true;
}

// Options not given keep the values the caller put in *options. On failure some fields may already
// have been changed.
bool ParseRgbaOptions(const RgbaOptionText& text, host::RgbaSaveOptions* options, std::string* error) {
  const auto fail = [&](const std::string& words) {
    *error = words;
    return false;
  };
  if (text.hotspot && !ParsePair(*text.hotspot, &options->hotspotX, &options->hotspotY))
    return fail("--hotspot needs X,Y, not '" + *text.hotspot + "'");
  // ParseInteger asks only for a number that fits the field; the range named in the message is not
  // tested on this line.
  if (text.alphaThreshold && !ParseInteger(*text.alphaThreshold, &options->alphaThreshold))
    return fail("--alpha-threshold needs a number from 0 to 256, not '" + *text.alphaThreshold + "'");
  if (text.background && !ParseColour(*text.background, &options->backgroundRgb))
    return fail("--background needs white, black or #RRGGBB, not '" + *text.background + "'");
  if (text.dither && !ParseFraction(*text.dither, &options->ditherPercent))
    return fail("--dither needs a number from 0 to 1, not '" + *text.dither + "'");
  // Runs last, over the complete set, so values the caller filled in beforehand are checked as
  // well.
  if (const host::Refusal refused = host::CheckRgbaOptions(*options)) return fail(RefusalWords(refused));
  return true;
}

// Splits at the first comma, and each side must be a whole number: "10,20,30" fails on "20,30",
// and "10, 20" on the space. "0x10,8" gives 16 and 8.
bool ParsePair(const std::string& text, std::int32_t* x, std::int32_t* y) {
  const std::size_t comma = text.find(',');
  return comma != std::string::npos && ParseInteger(std::string_view(text).substr(0, comma), x) &&
         ParseInteger(std::string_view(text).substr(comma + 1), y) && *x >= 0 && *x <= 65535 && *y >= 0 &&
         *y <= 65535;
}

// A fraction from 0 to 1, in hundredths.
bool ParseFraction(const std::string& text, std::int32_t* percent) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // An empty text needs its own test, since strtod would stop at its end with 0. The range is
  // written as a negated "inside" so that "nan", which strtod accepts, is refused. The 0.5 added
  // below rounds to the nearest hundredth: 0.125 gives 13.
  if (text.empty() || end != text.c_str() + text.size() || !(value >= 0.0 && value <= 1.0)) return false;
  *percent = static_cast<std::int32_t>(value * 100.0 + 0.5);
  return true;
}

void Command::AddInputLimit() { maxInput_ = Value("--max-input-bytes", &maxInputText_); }

// The default is set first and Count replaces it only when the option was given, so this also
// works on a command that never called AddInputLimit.
bool Command::InputLimit(std::uint64_t* bytes, int* status) const {
  *bytes = host::kDefaultMaxInputBytes;
  return Count(*this, maxInput_, maxInputText_, bytes, status);
}

void Command::AddPixelLimit() { maxPixels_ = Value("--max-pixels", &maxPixelsText_); }

bool Command::PixelLimit(std::uint64_t* pixels, int* status) const {
  *pixels = host::LoadSettingsHost::kDefaultMaxPixels;
  return Count(*this, maxPixels_, maxPixelsText_, pixels, status);
}

}  // namespace bmpf
