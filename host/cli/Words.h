// The command's words for what the library answers (Words.cpp). The page's module in web/ shows
// the same sentences as the command, so it builds Words.cpp too: this header needs only the
// library's records, nothing of the command line's parsing.
#pragma once

#include <cstdint>
#include <string>

#include "FilterCalls.h"
#include "Options.h"
#include "Refusal.h"

namespace bmpf {

// A failing code in words, after context (such as "page 2: "): the code's words, the system's
// reason after them when there is one, and its name and number
// ("page 2: not a bitmap, icon or cursor file: why (ERR_FORMAT -9)").
std::string ResultWords(std::int32_t code, const std::string& context = {}, const std::string& why = {});
// The command's words for a refusal of the library, with the options it concerns.
std::string RefusalWords(const host::Refusal& refusal);
// Where a page's data ended early, as the warning says it: "the RLE data ends at row 57 of 128;
// the rest is blank"; and its faults: "the RLE data runs past the right edge of row 0 of 64; the
// pixels past it are dropped".
std::string DataEndWords(const host::DataEnd& end);
// What is wrong with such a page, as a strict refusal names it: where the data ended early, or
// else its faults ("the RLE data ends at row 57 of 128").
std::string DataEndProblem(const host::DataEnd& end);
// A failed conversion in words: the refusal's, the host's own, or the code's words with its name
// and number ("not a bitmap, icon or cursor file (ERR_FORMAT -9)").
std::string FailureWords(const host::ConversionResult& result);

}  // namespace bmpf
