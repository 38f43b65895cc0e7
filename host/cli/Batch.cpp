// bmpf convert IN... --out-dir DIR: many files into one folder, in parallel (host/lib/Batch.h).
#include <cstdio>
#include <optional>
#include <string>

#include "Batch.h"
#include "Command.h"

namespace bmpf {

const char* const kBatchConvertHelp =
    "\n"
    "Batch use:\n"
    "       bmpf convert IN... --out-dir DIR [--to NAME] [--bits N] [--jobs N] [--recursive]\n"
    "\n"
    "Converts every IN (a file the filter loads, or a PNG) to DIR/<IN's name without its\n"
    "extension>.<extension of NAME>, creating DIR when it is missing. An icon or cursor of\n"
    "several pages becomes one PNG per page (<name>-1.png, <name>-2.png, ...) when NAME is png,\n"
    "one icon or cursor of all its pages when NAME is ico, ico-png or cur, else its page 1.\n"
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
    "  --jobs N       worker threads (default: one per core)\n"
    "  --recursive    an IN that is a folder stands for the images in it and in the folders\n"
    "                 below (.bmp, .dib, .rle, .ico, .cur and .png files, in name order); each\n"
    "                 output goes to the same folder relative to IN, under DIR\n"
    "  --max-pixels N as for one file\n"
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
    "and the last line on stderr is 'converted N, failed M, S.SS s'. When stderr is a terminal\n"
    "(and TERM is not 'dumb') it shows a progress bar as well. Exits with status 1 when any\n"
    "file failed.\n";

int RunBatch(Context& ctx, const std::string& outDir, const std::vector<std::string>& inputs,
             const CLI::Option* to, const std::string& toText, const CLI::Option* bits,
             const std::string& bitsText, const CLI::Option* jobs, const std::string& jobsText,
             std::uint64_t maxPixels, bool recursive) {
  auto given = [](const CLI::Option* option, const std::string& text) {
    return option->count() > 0 ? std::optional<std::string>(text) : std::nullopt;
  };
  host::BatchSettings batch;
  batch.outDir = outDir;
  batch.maxPixels = maxPixels;
  batch.recursive = recursive;
  batch.okLines = stdout;  // what was made, for a script; failures and the summary on stderr
  std::string error;
  if (!host::ParseBatchSettings(given(to, toText), given(bits, bitsText), given(jobs, jobsText), &batch,
                                &error))
    return Usage("convert", error);
  if (!ctx.OpenFilter()) return kExitFailed;
  return host::ConvertBatch(*ctx.filter, inputs, batch, stderr).failed ? kExitFailed : kExitOk;
}

}  // namespace bmpf
