// What the commands of bmpf share: the exit statuses, the filter opened on first use, the
// program's messages, number parsing, and the CLI11 set-up of a command with its own help text.
#pragma once

#include <CLI/CLI.hpp>

#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "AtomicFile.h"
#include "Convert.h"
#include "TemporaryFile.h"
#include "Filter.h"
#include "Refusal.h"
#include "Words.h"

namespace bmpf {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Shared state of one run.
struct Context {
  std::string filterPath;  // --filter PATH; empty: BMPF_FILTER, else where the program finds it
  const host::Filter* filter = nullptr;
  host::Filter explicitFilter;
  // The words after "--": file names, whatever they look like.
  std::vector<std::string> literalWords;

  // Loads the filter on first use; false with a message printed.
  bool OpenFilter();
};

// "bmpf: MESSAGE" and "Try 'bmpf COMMAND --help'." on stderr; the usage status.
int Usage(const std::string& command, const std::string& message);

// "bmpf: FILE: CONTEXTwords (ERR_NAME code)" on stderr, or "bmpf: FILE: CONTEXTwords: WHY
// (ERR_NAME code)" with the system's reason for a refusal. FILE is shown as host::Shown shows it.
void ReportResult(const std::string& file, const std::string& context, std::int32_t code,
                  const std::string& why = {});

// "bmpf: FILE: WORDS" on stderr.
void ReportWords(const std::string& file, const std::string& words);

// An input as the commands read it: a regular file as it is; "-" (standard input), a FIFO or a
// socket (a pipe, what `<(...)` hands over) read once into a temporary file of at most maxBytes, which goes with the
// Input (and on Ctrl-C); a folder or a device is refused. Messages name the file as given.
class Input {
 public:
  // False with the error line printed, or with its words in *words when words is given.
  bool Open(const std::string& name, std::uint64_t maxBytes, std::string* words = nullptr);
  // The file to read.
  const std::string& Name() const noexcept { return path_; }
  bool Opened() const noexcept { return !path_.empty(); }

 private:
  std::optional<host::TemporaryFile> spool_;
  std::string path_;
};

// Decimal or 0x hexadecimal, with an optional sign; false when text is not a T.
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

// A decimal number from low to high; false otherwise.
bool ParseDecimal(const std::string& text, long long low, long long high, long long* value);

// --bits for a save of `format` (0: PNG): a decimal depth that CheckSave takes; false with the
// usage error's words otherwise. The single conversion, the batch and the page edits share it.
bool ParseDepth(const std::string& text, std::int32_t format, std::int32_t* bits, std::string* error);

// white, black or #RRGGBB as 0xRRGGBB; false otherwise.
bool ParseColour(const std::string& text, std::uint32_t* rgb);

// The RGBA save options as the command line gives them (nullopt: not given), parsed into
// *options and checked with the library's CheckRgbaOptions; false with the usage error's words.
// convert and pages share it.
struct RgbaOptionText {
  std::optional<std::string> hotspot, alphaThreshold, background, dither;
};
bool ParseRgbaOptions(const RgbaOptionText& text, host::RgbaSaveOptions* options, std::string* error);

// "X,Y" as two numbers from 0 to 65535 (a hot spot); false otherwise.
bool ParsePair(const std::string& text, std::int32_t* x, std::int32_t* y);
// A number from 0 to 1 as hundredths; false otherwise.
bool ParseFraction(const std::string& text, std::int32_t* percent);

// A CLI11 formatter whose help is the given text, as written.
std::shared_ptr<CLI::Formatter> HelpText(std::string text);

// One subcommand: its options are bound to members when it is added, Run reads them after the
// command line has been parsed.
class Command {
 public:
  Command(CLI::App& parent, const char* name, const char* summary, std::string help);
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const std::string& Name() const noexcept { return name_; }
  const std::string& Summary() const noexcept { return summary_; }
  const std::string& Help() const noexcept { return help_; }
  bool Selected() const { return app_->parsed(); }

  // Runs the command over what was parsed; the exit status.
  virtual int Run(Context& ctx) = 0;

 protected:
  CLI::App& App() noexcept { return *app_; }
  // A value option; Given(option) tells whether it was on the command line.
  CLI::Option* Value(const char* name, std::string* value);
  CLI::Option* Flag(const char* name, bool* value);
  static bool Given(const CLI::Option* option) { return option->count() > 0; }
  // The positional words, or false with the usage error printed (an unknown option).
  bool Words(const Context& ctx, std::vector<std::string>* out, int* status);
  // --max-input-bytes N on this command; InputLimit() reads it (false with the usage error).
  void AddInputLimit();
  bool InputLimit(std::uint64_t* bytes, int* status) const;
  // --max-pixels N on this command, for commands that decode; 0: no limit.
  void AddPixelLimit();
  bool PixelLimit(std::uint64_t* pixels, int* status) const;
  int Usage(const std::string& message) const { return bmpf::Usage(name_, message); }

 private:
  std::string name_, summary_, help_;
  CLI::App* app_;
  std::vector<std::string> words_;
  CLI::Option* maxInput_ = nullptr;
  CLI::Option* maxPixels_ = nullptr;
  std::string maxInputText_, maxPixelsText_;
};

// One warning line on stderr per page whose data ended early, "bmpf: FILE: [page P: ]WORDS" (the
// page of an icon or cursor), the file shown as `shown` gives it.
void ReportDataEnds(const std::vector<host::DataEndWarning>& ends,
                    const std::function<std::string(const std::string&)>& shown);

// The commands of bmpf, each in its own source.
std::unique_ptr<Command> MakeInfoCommand(CLI::App& parent);
std::unique_ptr<Command> MakeConvertCommand(CLI::App& parent);
std::unique_ptr<Command> MakePagesCommand(CLI::App& parent);
std::unique_ptr<Command> MakePreviewCommand(CLI::App& parent);

// `bmpf completion bash`: the bash completion script for app's commands and options.
std::string BashCompletion(const CLI::App& app);

// `bmpf convert IN... --out-dir DIR`: the batch form of convert (Batch.cpp).
extern const char* const kBatchConvertHelp;
int RunBatch(Context& ctx, const std::string& outDir, const std::vector<std::string>& inputs,
             const CLI::Option* to, const std::string& toText, const CLI::Option* bits,
             const std::string& bitsText, const CLI::Option* jobs, const std::string& jobsText,
             std::uint64_t maxPixels, bool recursive = false, bool strict = false, bool noClobber = false);

}  // namespace bmpf
