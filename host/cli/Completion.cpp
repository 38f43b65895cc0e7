// bmpf completion bash: a bash completion script made from the command line the program parses,
// so that it names every command and option there is.
#include <string>
#include <vector>

#include "Command.h"
#include "Convert.h"

namespace bmpf {
namespace {

// The long options of one (sub)command, "--a --b", help included.
std::string OptionWords(const CLI::App& app) {
  std::string words;
  for (const CLI::Option* option : app.get_options()) {
    // get_lnames gives the names without their dashes, so the dashes are put back here; an option
    // that has just a short name adds nothing.
    for (const std::string& name : option->get_lnames()) words += (words.empty() ? "--" : " --") + name;
  }
  return words;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

}  // namespace

std::string BashCompletion(const CLI::App& app) {
  std::vector<std::string> commands;
  std::string cases;
  // The filter that accepts everything is what lists the subcommands: called without one, CLI11
  // returns those parsed on this run.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(sub->get_name());
    // Both stay in commands, but the script below has arms of its own for them, since their
    // arguments are fixed words and not files.
    if (sub->get_name() == "help" || sub->get_name() == "completion") continue;
    // Becomes one arm of the script's case on $command, which sets the words offered once the
    // current word starts with a dash.
    cases += "    " + sub->get_name() + ") words=\"" + OptionWords(*sub) + "\" ;;\n";
  }
  std::vector<std::string> targets;
  for (std::string_view name : host::SaveTargetNames()) targets.emplace_back(name);
  // The loop finds the command: the first word that is not an option, with the value of --filter
  // stepped over so that it is not taken for one. The break leaves i at the command's index, which
  // the pages test needs: for 'bmpf pages ' COMP_CWORD is 2 and i is 1, so the action words join
  // the file names there and not at later words.
  return "# bash completion for bmpf, made by 'bmpf completion bash'.\n"
         "_bmpf() {\n"
         "  local cur=\"${COMP_WORDS[COMP_CWORD]}\" prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
         "  local command=\"\" words=\"\" i\n"
         "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "    case \"${COMP_WORDS[i]}\" in\n"
         "      --filter) ((i++)) ;;\n"
         "      -*) ;;\n"
         "      *) command=\"${COMP_WORDS[i]}\"; break ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$prev\" in\n"
         "    --filter) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    --out-dir) COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n"
         "    --to|--format) COMPREPLY=($(compgen -W \"" + Joined(targets) + "\" -- \"$cur\")); return ;;\n"
         "  esac\n"
         "  if [[ -z \"$command\" ]]; then\n"
         "    COMPREPLY=($(compgen -W \"" + Joined(commands) + " " + OptionWords(app) + " --filter\" -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "  case \"$command\" in\n" +
         cases +
         "    help) words=\"" + Joined(commands) + "\" ;;\n"
         "    completion) words=\"bash\" ;;\n"
         "  esac\n"
         "  if [[ \"$cur\" == -* || \"$command\" == help || \"$command\" == completion ]]; then\n"
         "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "  else\n"
         "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    [[ \"$command\" == pages && $i -eq $((COMP_CWORD - 1)) ]] &&\n"
         "      COMPREPLY+=($(compgen -W \"add replace delete move\" -- \"$cur\"))\n"
         "  fi\n"
         "}\n"
         "complete -o filenames -o bashdefault -F _bmpf bmpf\n";
}

}  // namespace bmpf
