#include "Command.h"

#include <cstdio>

#include "Names.h"
#include "Path.h"

namespace bmpf {
namespace {

// CLI11's help for a command is the command's own text, as written.
class FixedHelp : public CLI::Formatter {
 public:
  explicit FixedHelp(std::string text) : text_(std::move(text)) {}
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

bool Context::OpenFilter() {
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

int Usage(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "bmpf: %s\nTry 'bmpf %s--help'.\n", message.c_str(),
               command.empty() ? "" : (command + " ").c_str());
  return kExitUsage;
}

void ReportResult(const std::string& file, const std::string& context, std::int32_t code) {
  std::fprintf(stderr, "bmpf: %s: %s%s (%s %d)\n", file.c_str(), context.c_str(),
               host::ResultText(code), host::ResultName(code), code);
}

bool CheckReadable(const std::string& file) {
  const std::string why = host::Path(file).Unreadable();
  if (why.empty()) return true;
  std::fprintf(stderr, "bmpf: %s: %s\n", file.c_str(), why.c_str());
  return false;
}

Command::Command(CLI::App& parent, const char* name, const char* summary, std::string help)
    : name_(name), summary_(summary), help_(std::move(help)), app_(parent.add_subcommand(name, summary)) {
  app_->formatter(HelpText(help_));
  app_->set_help_flag("-h,--help", "show this text");
  app_->allow_extras();
  app_->add_option("words", words_);
}

CLI::Option* Command::Value(const char* name, std::string* value) {
  return app_->add_option(name, *value);
}

CLI::Option* Command::Flag(const char* name, bool* value) {
  // Given twice, a flag is a word too many, as a value option given twice is.
  return app_->add_flag(name, *value)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

bool Command::Words(std::vector<std::string>* out, int* status) {
  // A word that looks like an option is one this command does not know, after "--" too.
  std::vector<std::string> words = words_;
  for (const std::string& w : app_->remaining()) words.push_back(w);
  out->clear();
  for (const std::string& w : words) {
    if (w.size() > 1 && w[0] == '-' && w != "--") {
      *status = Usage("unknown option " + w);
      return false;
    }
    if (w != "--") out->push_back(w);
  }
  return true;
}

}  // namespace bmpf
