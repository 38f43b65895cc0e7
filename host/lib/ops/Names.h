// The words of the library's answers, for a program that reports them: the result codes every
// operation answers (SUCCESS, DESCRIBED_ONLY, the ERR_ codes), the format codes, their names
// and texts, and the orientation codes of a description.
#pragma once

#include "interface/CodeNames.h"
#include "interface/Codes.h"

namespace host {

using codes::FormatName;  // "BMP_RLE"
using codes::ResultName;  // "ERR_FORMAT"
using codes::ResultText;  // "not a bitmap, icon or cursor file"

}  // namespace host
