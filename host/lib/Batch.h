// Batch conversion: many input files into one folder, in parallel. Each file is loaded and saved
// whole on one worker thread (a load or save never moves between threads); the workers share
// only the opened filter and the display library the host keeps loaded, both safe to share.
// A bad file is reported and the batch goes on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Filter.h"
#include "Host.h"

namespace host {

struct BatchSettings {
  std::string outDir;
  std::int32_t format = 0;         // 0: PNG; else the FMT_ code the filter writes
  std::string extension = ".png";  // of every output name, with its dot
  std::int32_t bits = 0;           // 0: the source's depth when the format takes it, else 24
  unsigned jobs = 0;               // worker threads; 0: one per core
  std::uint64_t maxPixels = LoadSettingsHost::kDefaultMaxPixels;  // per page; 0: no limit
};

// --to NAME, --bits N and --jobs N into settings (outDir is left alone); false with the words
// of the usage error. NAME is png, bmp, bmp-rle, os2, os2-core, ico, ico-png or cur.
bool ParseBatchSettings(const std::optional<std::string>& to, const std::optional<std::string>& bits,
                        const std::optional<std::string>& jobs, BatchSettings* settings,
                        std::string* error);

// One output path per input, in input order: outDir/<stem><extension>, where the stem is the
// input's file name without its last extension. Names are kept apart deterministically: inputs
// are taken in order, and a name already given to an earlier input, or the path of any input
// itself, becomes <stem>-2, <stem>-3, ... (the first number that is free). Names that differ only
// in letter case count as the same name, so outputs stay apart on file systems that ignore case.
std::vector<std::string> BatchOutputNames(const std::vector<std::string>& inputs,
                                          const std::string& outDir, const std::string& extension);

// The outcome of one file: SUCCESS, or the failing code with the reason in words (naming the
// output when it was the save that failed).
struct BatchFileResult {
  std::string input;
  std::string output;
  std::int32_t code = 0;
  std::string reason;
};

struct BatchSummary {
  std::vector<BatchFileResult> files;  // in input order
  std::size_t converted = 0;
  std::size_t failed = 0;
  double seconds = 0;
};

// Converts every input into settings.outDir (created when missing) on settings.jobs threads.
// Progress goes to `progress`: a bar redrawn in place when it is a terminal, else one line per
// file as it finishes ("ok IN -> OUT" or "failed IN: REASON (ERR_X -n)"); failures are always
// printed as lines, and the summary line "converted N, failed M, S.SS s" ends the report.
BatchSummary ConvertBatch(const Filter& filter, const std::vector<std::string>& inputs,
                          const BatchSettings& settings, std::FILE* progress);

}  // namespace host
