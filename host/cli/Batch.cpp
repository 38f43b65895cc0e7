// bmpf convert IN... --out-dir DIR: many files into one folder, in parallel (the library's
// ConvertBatch), and its report: the progress bar, the "ok" and "failed" lines, the summary.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "Batch.h"
#include "Command.h"
#include "Convert.h"
#include "Names.h"

namespace bmpf {

// This text is not tied to the code: a change to the options RunBatch takes, to the lines FileDone
// prints or to the wording of Summary needs the same change here.
const char* const kBatchConvertHelp =
    "\n"
    "Batch use:\n"
    "       bmpf convert IN... --out-dir DIR [--to NAME] [--bits N] [--jobs N] [--recursive]\n"
    "                    [--strict] [--no-clobber]\n"
    "\n"
    "Converts every IN (a file the filter loads, or a PNG) to DIR/<IN's name without its\n"
    "extension>.<extension of NAME>, creating DIR when it is missing. An icon or cursor of\n"
    "several pages becomes one PNG per page (<name>-1.png, <name>-2.png, ...) when NAME is png,\n"
    "one icon or cursor of all its pages when NAME is ico, ico-png or cur, else its largest page.\n"
    "Files are converted in parallel, each one loaded and saved on one thread; a file that fails\n"
    "is reported and the others go on. An output that replaces a file is flushed to the disk\n"
    "before it takes the file's place; new outputs are flushed together, once, before the\n"
    "summary line.\n"
    "\n"
    "  --out-dir DIR  the folder the outputs go to\n"
    "  --to NAME      png (default), bmp, bmp-rle, os2, os2-core, ico, ico-png or cur; the\n"
    "                 outputs end in .png, .bmp, .ico or .cur\n"
    "  --bits N       depth to write with the filter (not for png): 1, 4, 8, 16, 24 or 32\n"
    "                 (default: each IN's own when the format takes it, else 24)\n"
    "  --jobs N       worker threads (default: the CPUs this process may use: its affinity\n"
    "                 mask, within its control group's CPU quota)\n"
    "  --recursive    an IN that is a folder stands for the images in it and in the folders\n"
    "                 below (.bmp, .dib, .rle, .ico, .cur and .png files, in name order); each\n"
    "                 output goes to the same folder relative to IN, under DIR\n"
    "  --max-pixels N as for one file\n"
    "  --strict       as for one file: an IN whose pixel data ends early or has faults fails\n"
    "  --no-clobber   keep every output that exists and convert only the others: the file is\n"
    "                 'kept IN -> OUT (exists)' on stdout, and the summary counts it as skipped\n"
    "\n"
    "Output names are made unique in the order the INs are given: the first IN with a name\n"
    "keeps it, a later IN whose name is taken (by an earlier output, or by one of the INs\n"
    "themselves, which are never overwritten) gets '-2', '-3', ... before the extension, the\n"
    "first number that is free. Names differing only in letter case count as the same.\n"
    "\n"
    "Each file that is done is one line on stdout:\n"
    "  ok IN -> OUT[, OUT...]\n"
    "each failure one line on stderr:\n"
    "  failed IN: REASON (ERR_NAME -n)\n"
    "and the last line on stderr is 'converted N, failed M, S.SS s' ('converted N, skipped K,\n"
    "failed M, S.SS s' with --no-clobber). When stderr is a terminal (and TERM is not 'dumb')\n"
    "it shows a progress bar as well. Exits with status 1 when any file failed.\n";

namespace {

// Why one file of the batch failed, in the words of its "failed IN: REASON" line: the output
// named when it was the save that failed, the page when it was one of several.
std::string Reason(const host::BatchFileResult& f) {
  // A reason given as words in why comes first, and the conversion's own result is then not looked
  // at. The hint about --recursive is added only for an input that is a folder.
  if (!f.why.empty()) return f.why + (f.inputIsFolder ? " (--recursive converts the images in it)" : "");
  const host::ConversionResult& r = f.failure;
  std::string words = r.refusal ? RefusalWords(r.refusal) : r.words;
  // failedPage 0 means the failure belongs to no single page, so no "page N: " is put in front.
  const std::string page = f.failedPage ? "page " + std::to_string(f.failedPage) + ": " : "";
  // The parts go from outer to inner: output name, page, words. The output is named only when the
  // failing file is that output; otherwise the line's "failed IN" already says enough.
  return (r.file == f.failedOutput ? host::Shown(f.failedOutput) + ": " : std::string()) + page + words;
}

// The batch's report on stderr: a bar redrawn in place when stderr is a terminal whose TERM is
// not "dumb", else nothing for a file that is done; a failure is always a line; "ok IN -> OUT"
// lines go to stdout, for a script.
class Reporter {
 public:
  // The choice is made once, for the whole run. With stderr sent to a file or a pipe, isatty is
  // not 1, so no escape sequences end up in a log.
  Reporter() : bar_(isatty(fileno(stderr)) == 1 && !DumbTerminal()) {}

  // Takes one finished file and prints one of three results: failed, kept or ok. The counters and
  // the time of the last draw are plain members without a lock, so calls must come one at a time.
  void FileDone(const host::BatchFileResult& result, std::size_t done, std::size_t total) {
    if (result.code != SUCCESS) {
      ++failed_;
      // Goes back to the first column and erases the row, so that the failure line takes the bar's
      // place instead of being written over it.
      if (bar_) std::fputs("\r\033[K", stderr);
      std::fprintf(stderr, "failed %s: %s (%s %d)\n", host::Shown(result.input).c_str(), Reason(result).c_str(),
                   host::ResultName(result.code), result.code);
    } else if (result.written.empty() && !result.kept.empty()) {
      // Reached only when nothing was written and at least one output was kept. A file with some
      // pages written and others kept goes to the "ok" branch, which lists the written ones alone.
      std::string kept;
      for (const std::string& name : result.kept) kept += (kept.empty() ? "" : ", ") + host::Shown(name);
      std::fprintf(stdout, "kept %s -> %s (exists)\n", host::Shown(result.input).c_str(), kept.c_str());
      // Standard output is buffered in blocks when it is a pipe; the flush lets a script see each
      // line as its file is done.
      std::fflush(stdout);
    } else {
      // The warnings about early data ends go to stderr, where the bar stands, so its row is
      // cleared first, and only when there is a warning to print.
      if (bar_ && !result.dataEnds.empty()) std::fputs("\r\033[K", stderr);
      // The name is passed on unchanged because ReportWords already puts it through host::Shown;
      // doing that here too would apply it twice.
      ReportDataEnds(result.dataEnds, [](const std::string& file) { return file; });
      std::string written;
      for (const std::string& name : result.written) written += (written.empty() ? "" : ", ") + host::Shown(name);
      std::fprintf(stdout, "ok %s -> %s\n", host::Shown(result.input).c_str(), written.c_str());
      std::fflush(stdout);
    }
    // A failure has just wiped the bar, and the last file must show the full count, so both skip
    // the 50 ms limit.
    if (bar_) DrawBar(done, total, result.code != SUCCESS || done == total);
    std::fflush(stderr);
  }

  void Summary(const host::BatchSummary& summary, bool noClobber) {
    // The bar is erased for good here, so the summary is the last thing left on stderr.
    if (bar_) std::fputs("\r\033[K", stderr);
    // The skipped count appears only with --no-clobber, which keeps the plain form of the line the
    // same for scripts that read it.
    if (noClobber)
      std::fprintf(stderr, "converted %zu, skipped %zu, failed %zu, %.2f s\n", summary.converted, summary.skipped,
                   summary.failed, summary.seconds);
    else
      std::fprintf(stderr, "converted %zu, failed %zu, %.2f s\n", summary.converted, summary.failed, summary.seconds);
    std::fflush(stderr);
  }

 private:
  // Redrawn in place at most every 50 ms, and always after a failure line and at the end.
  void DrawBar(std::size_t done, std::size_t total, bool now) {
    auto t = std::chrono::steady_clock::now();
    // lastDraw_ is empty until the first draw, so the first call gets past this test whatever the
    // time.
    if (!now && lastDraw_ && t - *lastDraw_ < std::chrono::milliseconds(50)) return;
    constexpr std::size_t kWidth = 30;
    // Whole cells, rounded down: 7 of 20 files give 7 * 30 / 20 = 10 cells. A total of 0 counts as
    // full, which avoids dividing by zero. done must not exceed total, or the width left for the
    // dots below would wrap around.
    std::size_t filled = total ? done * kWidth / total : kWidth;
    char cells[kWidth + 1];
    std::memset(cells, '#', filled);
    std::memset(cells + filled, '.', kWidth - filled);
    cells[kWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %zu/%zu", cells, done, total);
    if (failed_) std::fprintf(stderr, ", %zu failed", failed_);
    // Erases what an earlier, longer text may have left to the right of the new one.
    std::fputs("\033[K", stderr);
    // Set only when a bar was drawn, so skipped calls do not put off the next one: after a draw, a
    // call at 40 ms is dropped and one at 80 ms draws.
    lastDraw_ = t;
  }

  // A terminal that cannot move its cursor back: TERM=dumb (an editor's shell, say).
  static bool DumbTerminal() {
    // getenv gives null when TERM is not set, and that does not count as dumb.
    const char* term = std::getenv("TERM");
    return term && std::strcmp(term, "dumb") == 0;
  }

  bool bar_;
  std::optional<std::chrono::steady_clock::time_point> lastDraw_;
  // Failures seen so far, for the end of the bar; the summary line takes its count from
  // ConvertBatch instead.
  std::size_t failed_ = 0;
};

}  // namespace

// Checks the options first, then opens the filter, then converts, so a mistake on the command line
// ends with the usage status before the filter is loaded or an output is touched.
int RunBatch(Context& ctx, const std::string& outDir, const std::vector<std::string>& inputs,
             const CLI::Option* to, const std::string& toText, const CLI::Option* bits,
             const std::string& bitsText, const CLI::Option* jobs, const std::string& jobsText,
             std::uint64_t maxPixels, bool recursive, bool strict, bool noClobber) {
  host::BatchSettings batch;
  batch.noClobber = noClobber;
  batch.outDir = outDir;
  batch.maxPixels = maxPixels;
  batch.recursive = recursive;
  batch.strict = strict;
  // Without --to, format and extension keep the defaults of BatchSettings.
  if (to->count() > 0) {
    const host::SaveTarget* found = host::FindSaveTarget(toText);
    if (!found) return Usage("convert", "unknown --to '" + toText + "'");
    batch.format = found->format;
    batch.extension = found->extension;
  }
  if (bits->count() > 0) {
    std::string error;
    // The depth is checked against batch.format, so this has to come after --to has been resolved.
    if (!ParseDepth(bitsText, batch.format, &batch.bits, &error)) return Usage("convert", error);
  }
  if (jobs->count() > 0) {
    long long value = 0;
    // The range check also makes the cast to unsigned below lossless.
    if (!ParseDecimal(jobsText, 1, 1024, &value))
      return Usage("convert", "--jobs needs a number from 1 to 1024, not '" + jobsText + "'");
    batch.jobs = static_cast<unsigned>(value);
  }
  // OpenFilter has printed its own message when it fails, so only the status is left to return.
  if (!ctx.OpenFilter()) return kExitFailed;
  // The callback below holds a reference to this object, so it must exist before ConvertBatch
  // starts and outlive it.
  Reporter reporter;
  const host::BatchSummary summary =
      host::ConvertBatch(*ctx.filter, inputs, batch, [&](const host::BatchFileResult& f, std::size_t done,
                                                         std::size_t total) { reporter.FileDone(f, done, total); });
  reporter.Summary(summary, noClobber);
  // One failed file is enough for status 1, however many were converted; skipped files do not
  // count against the run.
  return summary.failed ? kExitFailed : kExitOk;
}

}  // namespace bmpf
