#include "SystemWords.h"

#include <cctype>
#include <system_error>

namespace host {

std::string LowerFirst(std::string words) {
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  return words;
}

// errno values are the C library's on every system (on Windows the system's own codes differ).
std::string SystemWords(int error) { return LowerFirst(std::generic_category().message(error)); }

}  // namespace host
