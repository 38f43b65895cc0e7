// The system's reasons in the words error lines use.
#pragma once

#include <string>

namespace host {

// The system's words for an errno value, in lower case as error lines show them
// ("permission denied", "no space left on device").
std::string SystemWords(int error);

// `words` with its first letter in lower case, as the middle of an error line takes it.
std::string LowerFirst(std::string words);

}  // namespace host
