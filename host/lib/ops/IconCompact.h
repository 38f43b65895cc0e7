// An icon or cursor file rewritten compact (its pages' data contiguous after the directory, no
// byte unreferenced), and the replacement of a file that every page edit goes through: the edit
// made on a copy, the copy compacted and put in place.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "AtomicFile.h"

namespace host {

// The icon or cursor file `in` rewritten compact: the same directory in the order `order` (page
// numbers from 1, each once; empty: as it is), every page's data after it, contiguous, in that
// order, no byte unreferenced. Each page keeps its bytes and its entry, only the offsets change.
// SUCCESS, ERR_FORMAT for a directory whose data lies outside the file, ERR_BAD_PAGE for an
// order that is not the pages' own.
std::int32_t CompactIcon(const std::vector<std::uint8_t>& in, const std::vector<std::int32_t>& order,
                         std::vector<std::uint8_t>* out);

// Runs edit(target) on a copy of path made in `mode` and puts the copy in place compact
// (CompactIcon with `order`), in the one replacement of the file; inPlace: edit(path) alone, the
// file edited as the filter edits it, with the bytes it leaves. edit's answer, ERR_CREATE when the
// copy could not be made or put in place (*why, when given, says why), or the compaction's.
std::int32_t EditCompact(const std::string& path, AtomicMode mode, bool inPlace,
                         const std::function<std::int32_t(const std::string&)>& edit, std::string* why,
                         const std::vector<std::int32_t>& order = {});

}  // namespace host
