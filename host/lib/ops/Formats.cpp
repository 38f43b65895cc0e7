/*
 * One static table answers both the name lookup and the listing, so a new row reaches both; the
 * default depth is chosen apart from it, by format code.
 */
#include "Formats.h"

#include "interface/Codes.h"

namespace host {
namespace {

constexpr SaveTarget kSaveTargets[] = {
    {"png", 0, ".png"},           {"bmp", FMT_BMP, ".bmp"},          {"bmp-rle", FMT_BMP_RLE, ".bmp"},
    {"os2", FMT_OS2, ".bmp"},     {"os2-core", FMT_OS2_CORE, ".bmp"}, {"ico", FMT_ICO, ".ico"},
    {"ico-png", FMT_ICO_PNG, ".ico"}, {"cur", FMT_CUR, ".cur"}};

}  // namespace

// The match is case-sensitive, and the result points into the static table, so callers must not
// free it.
const SaveTarget* FindSaveTarget(std::string_view name) noexcept {
  for (const SaveTarget& t : kSaveTargets)
    if (name == t.name) return &t;
  return nullptr;
}

std::vector<std::string_view> SaveTargetNames() {
  std::vector<std::string_view> names;
  for (const SaveTarget& t : kSaveTargets) names.push_back(t.name);
  return names;
}

std::int32_t DefaultSaveDepth(std::int32_t format, std::int32_t sourceBits) noexcept {
  if (format == FMT_BMP) return sourceBits;
  // Only 32 is kept here: a 16-bit source still becomes 24 below, while 8 stays 8.
  if (sourceBits == 32 && format == FMT_ICO_PNG) return sourceBits;
  return sourceBits == 16 || sourceBits == 32 ? 24 : sourceBits;
}

}  // namespace host
