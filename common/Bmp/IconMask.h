// Reading an icon or cursor page's AND mask on load.
#pragma once

#include <cstdint>

#include "Reader.h"

namespace bmp {

// Reads the AND mask that follows the page's last colour row, through the load's reader, into a
// temporary 1-bit bitmap of the loaded bitmap's size, and hands it to the display service's
// ApplyMask. Answers 1 when the mask was applied, else a result code (ERR_READ when the file
// ends inside the mask, whatever the release of the mask bitmap answers). With `alphaDecides`
// (an addition, for a 32-bit page whose alpha is not all 0) a mask cut short is not applied and
// the load goes on: the alpha gives the page its transparency.
std::int32_t ReadIconMask(std::int64_t file, void* bitmap, BufferedReader& in,
                          bool alphaDecides = false) noexcept;

}  // namespace bmp
