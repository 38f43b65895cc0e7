// The command's words for what the library answers (Words.cpp). The page's module in web/ shows
// the same sentences as the command, so it builds Words.cpp too: this header needs only the
// library's records, nothing of the command line's parsing.
#pragma once

#include <string>

#include "Options.h"
#include "Refusal.h"

namespace bmpf {

// The command's words for a refusal of the library, with the options it concerns.
std::string RefusalWords(const host::Refusal& refusal);
// A failed conversion in words: the refusal's, the host's own, or the code's words with its name
// and number ("not a bitmap, icon or cursor file (ERR_FORMAT -9)").
std::string FailureWords(const host::ConversionResult& result);

}  // namespace bmpf
