// Batch conversion: many input files into one folder, in parallel. Each file is loaded and saved
// whole on one worker thread (a load or save never moves between threads); the workers share
// only the opened filter and the display library the host keeps loaded, both safe to share.
// A bad file is reported and the batch goes on.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "Filter.h"
#include "Convert.h"
#include "FilterCalls.h"

namespace host {

struct BatchSettings {
  std::string outDir;
  std::int32_t format = 0;         // 0: PNG; else the FMT_ code the filter writes
  std::string extension = ".png";  // of every output name, with its dot
  std::int32_t bits = 0;           // 0: the source's depth when the format takes it, else 24
  unsigned jobs = 0;               // worker threads; 0: one per CPU the process may use
  std::uint64_t maxPixels = LoadSettingsHost::kDefaultMaxPixels;  // per page; 0: no limit
  // A folder among the inputs stands for the images in it and in its folders below (files
  // ending in .bmp, .dib, .rle, .ico, .cur or .png, in name order); each output keeps the folder
  // it was in, relative to the input folder, under outDir. Without it a folder fails as one.
  bool recursive = false;
  bool strict = false;  // a page whose data ends early fails its file (StrictDataEndRefusal)
  // An output that exists already is kept as it is, its input not converted (BatchFileResult::
  // kept): a re-run converts only what is missing.
  bool noClobber = false;
};

// An input of the batch: a file, and the folder its output goes to under the output folder
// ("" for the output folder itself).
struct BatchInput {
  std::string path;
  std::string folder;
};

// The inputs with every folder replaced by the images it holds when recursive (see
// BatchSettings::recursive); files under skip (the output folder) are left out.
std::vector<BatchInput> ExpandBatchInputs(const std::vector<std::string>& inputs, bool recursive,
                                          const std::string& skip);

// One output path per input, in input order: outDir/<stem><extension>, where the stem is the
// input's file name without its last extension. Names are kept apart deterministically: inputs
// are taken in order, and a name already given to an earlier input, or the path of any input
// itself, becomes <stem>-2, <stem>-3, ... (the first number that is free). Names that differ only
// in letter case count as the same name, so outputs stay apart on file systems that ignore case.
std::vector<std::string> BatchOutputNames(const std::vector<std::string>& inputs,
                                          const std::string& outDir, const std::string& extension);
// The same with each output in its input's folder under outDir.
std::vector<std::string> BatchOutputNames(const std::vector<BatchInput>& inputs,
                                          const std::string& outDir, const std::string& extension);

// The outcome of one file: SUCCESS, or the failing code and what failed: the conversion's own
// answer (of `failedPage` of a multi-page input written as PNG pages, to `failedOutput`), or a
// failure before any conversion with the system's words in `why` (the input is a folder, the
// output folder cannot be made, memory ran out).
struct BatchFileResult {
  std::string input;
  std::string output;
  // What was written: output, or for every page of a multi-page input written as PNG,
  // <stem>-1.png, <stem>-2.png, ...
  std::vector<std::string> written;
  // noClobber: the outputs that existed and were kept. A file whose outputs all existed
  // (written empty) counts as skipped.
  std::vector<std::string> kept;
  std::int32_t code = 0;
  ConversionResult failure;
  std::int32_t failedPage = 0;
  std::string failedOutput;
  std::string why;
  bool inputIsFolder = false;
  std::vector<DataEndWarning> dataEnds;  // a success: the pages read whose data ended early
};

struct BatchSummary {
  std::vector<BatchFileResult> files;  // in input order
  std::size_t converted = 0;
  std::size_t skipped = 0;  // noClobber: files whose outputs all existed
  std::size_t failed = 0;
  double seconds = 0;
};

// Told of each file as it is done, with how many are done of how many; the calls come one at a
// time (from whichever worker finished the file), in the order the files finish.
using BatchProgress = std::function<void(const BatchFileResult& file, std::size_t done, std::size_t total)>;

// Converts every input into settings.outDir (created when missing) on settings.jobs threads.
// An icon or cursor of several pages becomes one PNG per page (<stem>-1.png, ...) when the
// target is PNG, and one icon or cursor of all its pages when the target is one.
BatchSummary ConvertBatch(const Filter& filter, const std::vector<std::string>& inputs,
                          const BatchSettings& settings, const BatchProgress& progress = {});

// convert(), as a worker thread of a batch runs a conversion: no exception may leave a worker
// (it would end the process), so a std::bad_alloc is ERR_NOMEM and any other std::exception is
// ERR_BAD_PARAM in its own words, both on `file`, as ConvertBatch reports them.
ConversionResult CaughtConversion(const std::string& file, const std::function<ConversionResult()>& convert);

// One page of ConvertEveryPage: the words refusing its output before any conversion (it names a
// folder, ...: RefusedTarget), else the conversion's result.
struct PageConversion {
  std::string refusedTarget;
  ConversionResult result;
};

// Pages 1 to outputs.size() of input, page p written to outputs[p - 1] as settings say (its
// page and pages set here; with sizes, each page is resampled to an icon or cursor of those
// sizes, as ConvertFiles does), on `jobs` threads (0: one per CPU the process may use), each page
// loaded and written whole on one of them. As in a batch, new files skip their own flush and
// their file system is flushed once (syncfs) before the results are handed back; a file
// replaced is flushed before its rename. `first` is page 1 as Describe described it; pages
// after it are described in one pass (IconPageDescriber). One result per page, in page order.
std::vector<PageConversion> ConvertEveryPage(const Filter& filter, const std::string& input, const PageInfo& first,
                                             const std::vector<std::string>& outputs,
                                             const ConversionSettings& settings, unsigned jobs = 0,
                                             const std::vector<std::int32_t>& sizes = {});

}  // namespace host
