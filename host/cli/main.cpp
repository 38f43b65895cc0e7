// bmpf: describes and converts Windows and OS/2 bitmaps, icons and cursors through the filter,
// hosting it exactly as an imaging kernel does. This file only dispatches: each command lives
// in its own source (Info.cpp, Convert.cpp with Batch.cpp, Pages.cpp).
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Command.h"
#include "Path.h"

namespace {

using bmpf::Command;

std::string MainHelp(const std::vector<std::unique_ptr<Command>>& commands) {
  std::string text =
      "Usage: bmpf [--filter PATH] COMMAND [ARGS]\n"
      "\n"
      "Reads Windows and OS/2 bitmaps, bitmap arrays, icons, cursors and headerless pixel data\n"
      "through the bmpfilter library, hosted as an imaging kernel hosts it.\n"
      "\n"
      "Commands:\n";
  for (const auto& c : commands) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-9s %s\n", c->Name().c_str(), c->Summary().c_str());
    text += line;
  }
  text +=
      "  help      explain a command ('bmpf help convert')\n"
      "  completion  print the bash completion script ('bmpf completion bash')\n"
      "\n"
      "Options:\n"
#if defined(_WIN32)
      "  --filter PATH  load the filter from PATH, anywhere on the line (default: the file\n"
      "                 BMPF_FILTER names, else bmpfilter.dll beside bmpf)\n"
#else
      "  --filter PATH  load the filter from PATH, anywhere on the line (default: the file\n"
      "                 BMPF_FILTER names, else libbmpfilter.so beside bmpf, else in ../lib\n"
      "                 or ../lib64 from bmpf's real folder)\n"
#endif
      "  --version      show the version and the path of the filter it loads\n"
      "  --help         show this text; 'bmpf COMMAND --help' explains a command\n"
      "\n"
      "Files are replaced whole: bmpf writes a hidden temporary file beside the target, named\n"
      ".bmpf-PID-RANDOM.tmp, and renames it over the target once it is complete. A bmpf that is\n"
      "killed can leave one behind; the next bmpf that writes into that folder removes those of\n"
      "ended processes. To find them: find FOLDER -name '.bmpf-*.tmp'\n"
      "A file that does not exist yet is written, where the system allows, as a file without a\n"
      "name in its folder, which takes its name once it is complete: a killed bmpf leaves\n"
      "nothing of it.\n";
  return text;
}

// The name of the option a CLI11 parse error is about ("--page: 1 required TEXT missing").
std::string OptionOf(const CLI::ParseError& e) {
  std::string what = e.what();
  return what.substr(0, what.find(':'));
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Lines end in "\n" as elsewhere, not "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  std::vector<std::string> words = host::CommandLineArguments(argc, argv);
  bmpf::Context ctx;
  // "--" ends the options: what follows are file names, kept from the parser.
  if (auto dashes = std::find(words.begin(), words.end(), "--"); dashes != words.end()) {
    ctx.literalWords.assign(dashes + 1, words.end());
    words.erase(dashes, words.end());
  }
  // --filter PATH (or --filter=PATH) may stand anywhere before "--": it belongs to the program,
  // not to the command.
  for (auto at = words.begin(); at != words.end();) {
    if (at->rfind("--filter=", 0) == 0) {
      ctx.filterPath = at->substr(9);
      if (ctx.filterPath.empty()) return bmpf::Usage("", "--filter needs a PATH");
      at = words.erase(at);
    } else if (*at == "--filter") {
      if (at + 1 == words.end()) return bmpf::Usage("", "--filter needs a PATH");
      ctx.filterPath = *(at + 1);
      at = words.erase(at, at + 2);
    } else {
      ++at;
    }
  }

  CLI::App app("bmpf", "bmpf");
  // "/path" is a file name, never an option, on Windows too (the commands inherit this).
  app.allow_windows_style_options(false);
  app.require_subcommand(0, 1);
  app.allow_extras();
  app.set_help_flag("-h,--help", "show this text");
  bool version = false;
  app.add_flag("--version", version, "show the version and the filter");
  std::vector<std::unique_ptr<Command>> commands;
  commands.push_back(bmpf::MakeInfoCommand(app));
  commands.push_back(bmpf::MakeConvertCommand(app));
  commands.push_back(bmpf::MakePagesCommand(app));
  commands.push_back(bmpf::MakePreviewCommand(app));
  const std::string mainHelp = MainHelp(commands);
  app.formatter(bmpf::HelpText(mainHelp));
  std::string helpTopic;
  CLI::App* help = app.add_subcommand("help", "explain a command");
  help->allow_extras();
  help->add_option("command", helpTopic);
  std::string shell;
  CLI::App* completion = app.add_subcommand("completion", "print a shell completion script");
  completion->allow_extras();
  completion->add_option("shell", shell);

  auto selected = [&]() -> std::string {
    for (const auto& c : commands)
      if (c->Selected()) return c->Name();
    return "";
  };
  try {
    // CLI11 takes the words last first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ArgumentMismatch& e) {
    const std::string option = OptionOf(e);
    const std::string command = selected();
    if (std::string(e.what()).find("At Most") != std::string::npos)
      return bmpf::Usage(command, "unknown option " + option);
    return bmpf::Usage(command, "option " + option + " needs a value");
  } catch (const CLI::ParseError& e) {
    return bmpf::Usage(selected(), e.what());
  }

  for (const std::string& w : app.remaining()) {
    if (w.size() > 1 && w[0] == '-') {
      // An option after the command's name belongs to the command's usage.
      const std::string command = selected();
      const auto at = [&](const std::string& word) { return std::find(words.begin(), words.end(), word); };
      const bool afterCommand = !command.empty() && at(command) < at(w);
      return bmpf::Usage(afterCommand ? command : "", "unknown option " + w);
    }
    return bmpf::Usage("", "unknown command '" + w + "'");
  }
  if (version) {
    // The version, and the filter this run would load.
    if (!ctx.OpenFilter()) return bmpf::kExitFailed;
    std::printf("bmpf %s (filter: %s)\n", BMPF_VERSION, host::Shown(ctx.filter->LoadedPath()).c_str());
    return bmpf::kExitOk;
  }
  if (completion->parsed()) {
    if (shell != "bash") return bmpf::Usage("", "completion is made for bash: 'bmpf completion bash'");
    std::fputs(bmpf::BashCompletion(app).c_str(), stdout);
    return bmpf::kExitOk;
  }
  if (help->parsed()) {
    for (const auto& c : commands)
      if (helpTopic == c->Name()) {
        std::fputs(c->Help().c_str(), stdout);
        return bmpf::kExitOk;
      }
    // 'help', 'help help' and 'help completion' show the main text; any other word is no command.
    if (!helpTopic.empty() && helpTopic != "help" && helpTopic != "completion")
      return bmpf::Usage("", "unknown command '" + helpTopic + "'");
    std::fputs(mainHelp.c_str(), stdout);
    return bmpf::kExitOk;
  }
  for (const auto& c : commands) {
    if (!c->Selected()) continue;
    // Whatever goes wrong inside a command ends as one line and the failure status.
    try {
      return c->Run(ctx);
    } catch (const std::bad_alloc&) {
      std::fputs("bmpf: out of memory\n", stderr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bmpf: %s\n", host::Shown(e.what()).c_str());
    }
    return bmpf::kExitFailed;
  }
  std::fputs(mainHelp.c_str(), stdout);
  return bmpf::kExitUsage;
}
