/*
 * Converts a list of image files into one folder on several threads. BatchOutputNames fixes an
 * output path for each input before a thread starts, ConvertBatch hands out input indexes through
 * an atomic counter, and each worker loads a file with LoadImageFile and writes it through the
 * filter or as a PNG. Results go into one slot per input, so they stay in input order whichever
 * thread finishes first. Progress passes through a Reporter, which takes a lock for each report.
 * ParseBatchSettings turns the command's option texts into the settings that steer this, with
 * format 0 standing for PNG.
 */
#include "Batch.h"

#if defined(BMPF_HOST_OPENMP)
#include <omp.h>
#endif

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "Bitmap.h"
#include "Codes.h"
#include "Host.h"
#include "Image.h"
#include "Png.h"

namespace host {

const char* const kBatchConvertHelp =
    "\n"
    "Batch use:\n"
    "       bmpf convert IN... --out-dir DIR [--to NAME] [--bits N] [--jobs N]\n"
    "\n"
    "Converts every IN (a file the filter loads, page 1 of an icon or cursor, or a PNG) to\n"
    "DIR/<IN's name without its extension>.<extension of NAME>, creating DIR when it is missing.\n"
    "Files are converted in parallel, each one loaded and saved on one thread; a file that fails\n"
    "is reported and the others go on.\n"
    "\n"
    "  --out-dir DIR  the folder the outputs go to\n"
    "  --to NAME      png (default), bmp, bmp-rle, os2, os2-core, ico, ico-png or cur; the\n"
    "                 outputs end in .png, .bmp, .ico or .cur\n"
    "  --bits N       depth to write with the filter (not for png): 1, 4, 8, 16, 24 or 32\n"
    "                 (default: each IN's own when the format takes it, else 24)\n"
    "  --jobs N       worker threads (default: one per core)\n"
    "\n"
    "Output names are made unique in the order the INs are given: the first IN with a name\n"
    "keeps it, a later IN whose name is taken (by an earlier output, or by one of the INs\n"
    "themselves, which are never overwritten) gets '-2', '-3', ... before the extension, the\n"
    "first number that is free. Names differing only in letter case count as the same.\n"
    "\n"
    "On a terminal stderr shows a progress bar and the failures; otherwise one line per file:\n"
    "  ok IN -> OUT\n"
    "  failed IN: REASON (ERR_NAME -n)\n"
    "The last line is 'converted N, failed M, S.SS s'. Exits with status 1 when any file\n"
    "failed.\n";

namespace {

struct Target {
  const char* name;
  std::int32_t format;
  const char* extension;
};

// Format 0 marks png, the one target written without the filter; ParseBatchSettings and
// ConvertFileForBatch both test for it.
constexpr Target kTargets[] = {
    {"png", 0, ".png"},           {"bmp", FMT_BMP, ".bmp"},          {"bmp-rle", FMT_BMP_RLE, ".bmp"},
    {"os2", FMT_OS2, ".bmp"},     {"os2-core", FMT_OS2_CORE, ".bmp"}, {"ico", FMT_ICO, ".ico"},
    {"ico-png", FMT_ICO_PNG, ".ico"}, {"cur", FMT_CUR, ".cur"}};

// The whole text must be a decimal number from low to high. from_chars skips no blanks, so " 8"
// fails at once, and "8x" fails because p stops before end. *value may already hold a number that
// the range check refuses, so use it only after true.
bool ParseCount(const std::string& text, long long low, long long high, long long* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && *value >= low && *value <= high;
}

std::string Lower(std::string s) {
  // tolower takes the value of an unsigned char or EOF; a plain char above 0x7F can be negative,
  // hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The absolute, normalised, lower-case form of a path: what two names are compared by.
std::string NameKey(const std::filesystem::path& path) {
  std::error_code ec;
  // weakly_canonical resolves the part of the path that exists and keeps the rest, so an output
  // not yet written gets a key too.
  std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  if (ec) full = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) full = path.lexically_normal();
  return Lower(full.string());
}

bool StartsWithPngSignature(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::uint8_t head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  // A missing or short file yields fewer than 8 bytes and answers false; LoadImageFile then leaves
  // it to the filter's loader to name the error.
  return in.gcount() == static_cast<std::streamsize>(sizeof head) && HasPngSignature(head, sizeof head);
}

// Hands the code back so that a caller can set the reason and return in one statement.
std::int32_t Fail(std::string* reason, std::string words, std::int32_t code) {
  *reason = std::move(words);
  return code;
}

// ---------------------------------------------------------------------------------------------
// Progress on stderr

class Reporter {
 public:
  // A null stream makes the reporter count without printing; the bar needs a stream that is a
  // terminal.
  Reporter(std::FILE* stream, std::size_t total)
      : stream_(stream), total_(total), bar_(stream && isatty(fileno(stream)) == 1) {}

  void FileDone(const BatchFileResult& result) {
    // Held for the whole report, so that the counts and the output of two workers do not mix.
    std::lock_guard<std::mutex> guard(lock_);
    ++done_;
    if (result.code != SUCCESS) ++failed_;
    if (!stream_) return;
    if (result.code != SUCCESS) {
      // Returns to the first column and clears the line, so the failure takes the bar's place and
      // DrawBar puts the bar on the line below.
      if (bar_) std::fputs("\r\033[K", stream_);
      std::fprintf(stream_, "failed %s: %s (%s %d)\n", result.input.c_str(), result.reason.c_str(),
                   ResultName(result.code).c_str(), result.code);
    } else if (!bar_) {
      std::fprintf(stream_, "ok %s -> %s\n", result.input.c_str(), result.output.c_str());
    }
    if (bar_) DrawBar(result.code != SUCCESS || done_ == total_);
    std::fflush(stream_);
  }

  void Summary(const BatchSummary& summary) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!stream_) return;
    if (bar_) std::fputs("\r\033[K", stream_);
    std::fprintf(stream_, "converted %zu, failed %zu, %.2f s\n", summary.converted, summary.failed,
                 summary.seconds);
    std::fflush(stream_);
  }

 private:
  // Redrawn in place at most every 50 ms, and always after a failure line and at the end.
  void DrawBar(bool now) {
    auto t = std::chrono::steady_clock::now();
    // The caller holds lock_, which guards lastDraw_ as well. While lastDraw_ is unset the first
    // draw goes through at once.
    if (!now && lastDraw_ && t - *lastDraw_ < std::chrono::milliseconds(50)) return;
    constexpr std::size_t kWidth = 30;
    // FileDone runs once per input, so done_ stays within total_ and filled within 0 to 30: 7 of
    // 20 files give 7 * 30 / 20 = 10 cells. The test on total_ prevents a division by zero.
    std::size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    char cells[kWidth + 1];
    std::memset(cells, '#', filled);
    std::memset(cells + filled, '.', kWidth - filled);
    cells[kWidth] = '\0';
    std::fprintf(stream_, "\r[%s] %zu/%zu", cells, done_, total_);
    if (failed_) std::fprintf(stream_, ", %zu failed", failed_);
    std::fputs("\033[K", stream_);
    lastDraw_ = t;
  }

  std::mutex lock_;
  std::FILE* stream_;
  std::size_t total_;
  bool bar_;
  std::optional<std::chrono::steady_clock::time_point> lastDraw_;
  std::size_t done_ = 0, failed_ = 0;
};

}  // namespace

// The order matters: --bits is judged against the format that --to has just set. An option not
// given leaves its field as it came. On false *error holds the sentence, and settings may already
// carry the options accepted before the bad one.
bool ParseBatchSettings(const std::optional<std::string>& to, const std::optional<std::string>& bits,
                        const std::optional<std::string>& jobs, BatchSettings* settings,
                        std::string* error) {
  if (to) {
    const Target* found = nullptr;
    for (const Target& t : kTargets)
      if (*to == t.name) found = &t;
    if (!found) {
      *error = "unknown --to '" + *to + "'";
      return false;
    }
    settings->format = found->format;
    settings->extension = found->extension;
  }
  if (bits) {
    long long value = 0;
    if (!ParseCount(*bits, 1, 32, &value)) {
      *error = "--bits needs a depth, not '" + *bits + "'";
      return false;
    }
    // PNG output goes round the filter, so a depth for the filter would have nothing to act on.
    if (settings->format == 0) {
      *error = "--bits is for files the filter writes";
      return false;
    }
    settings->bits = static_cast<std::int32_t>(value);
  }
  if (jobs) {
    long long value = 0;
    if (!ParseCount(*jobs, 1, 1024, &value)) {
      *error = "--jobs needs a number from 1 to 1024, not '" + *jobs + "'";
      return false;
    }
    settings->jobs = static_cast<unsigned>(value);
  }
  return true;
}

// Picks the depth when --bits is absent. FMT_BMP keeps the source's depth and FMT_ICO_PNG keeps
// 32; otherwise 16 and 32 become 24. A 32-bit source thus gives 32 for bmp but 24 for os2, while
// an 8-bit one stays at 8.
std::int32_t DefaultSaveDepth(std::int32_t format, std::int32_t sourceBits) noexcept {
  if (format == FMT_BMP) return sourceBits;
  if (sourceBits == 32 && format == FMT_ICO_PNG) return sourceBits;
  return sourceBits == 16 || sourceBits == 32 ? 24 : sourceBits;
}

// Answers one path per input, in input order. Inputs a/x.bmp and b/x.bmp with folder out and
// extension .png give out/x.png and out/x-2.png, when no input has either name.
std::vector<std::string> BatchOutputNames(const std::vector<std::string>& inputs,
                                          const std::string& outDir, const std::string& extension) {
  std::set<std::string> taken;
  // All inputs are taken from the start, not just the earlier ones, so no output name falls on a
  // file still waiting to be read.
  for (const std::string& in : inputs) taken.insert(NameKey(in));
  std::vector<std::string> names;
  names.reserve(inputs.size());
  const std::filesystem::path dir(outDir.empty() ? "." : outDir);
  for (const std::string& in : inputs) {
    std::string stem = std::filesystem::path(in).stem().string();
    if (stem.empty()) stem = "image";
    std::filesystem::path candidate = dir / (stem + extension);
    // Starts at 2 because the plain name counts as the first. The loop ends because taken is
    // finite and each n makes a new name.
    for (unsigned long n = 2; taken.count(NameKey(candidate)); ++n)
      candidate = dir / (stem + "-" + std::to_string(n) + extension);
    taken.insert(NameKey(candidate));
    names.push_back(candidate.string());
  }
  return names;
}

// Chooses the loader by the file's first bytes, not its extension. For a PNG page plays no part,
// and loaded is filled only after the read has succeeded.
std::int32_t LoadImageFile(const Filter& filter, const std::string& path, std::int32_t page,
                           LoadedPage* loaded) {
  if (!StartsWithPngSignature(path)) return LoadPage(filter, path, page, nullptr, loaded);
  auto bitmap = std::make_unique<Bitmap>();
  std::int32_t r = ReadPngIntoBitmap(path, bitmap.get());
  if (r != SUCCESS) return r;
  loaded->bitmap = std::move(bitmap);
  loaded->pngPage = true;  // its fourth byte is alpha
  return SUCCESS;
}

std::int32_t ConvertFileForBatch(const Filter& filter, const std::string& input,
                                 const std::string& output, const BatchSettings& settings,
                                 std::string* reason) {
  struct stat st {};
  // Checked before loading so that a missing file or a folder is reported in plain words instead
  // of as a loader's error.
  if (stat(input.c_str(), &st) != 0)
    return Fail(reason, errno == ENOENT ? "no such file" : std::strerror(errno), ERR_OPEN);
  if (S_ISDIR(st.st_mode)) return Fail(reason, "is a directory", ERR_OPEN);

  LoadedPage loaded;
  std::int32_t r = LoadImageFile(filter, input, 1, &loaded);
  if (r != SUCCESS) return Fail(reason, ResultText(r), r);

  if (settings.format != 0) {
    SaveOptions options;
    options.format = settings.format;
    // A bits setting of 0 means that no depth was asked for, so it follows from the format and the
    // loaded bitmap.
    options.bitsPerPixel =
        settings.bits ? settings.bits : DefaultSaveDepth(settings.format, loaded.bitmap->Bits());
    r = SaveBitmap(filter, *loaded.bitmap, output, options);
    if (r != SUCCESS) return Fail(reason, output + ": " + ResultText(r), r);
    return SUCCESS;
  }
  RgbaImage image;
  r = PageToRgba(loaded, &image);
  if (r != SUCCESS) return Fail(reason, ResultText(r), r);
  std::string error;
  if (!WriteRgbaPng(output, image, &error)) return Fail(reason, output + ": " + error, ERR_WRITE);
  return SUCCESS;
}

BatchSummary ConvertBatch(const Filter& filter, const std::vector<std::string>& inputs,
                          const BatchSettings& settings, std::FILE* progress) {
  const auto start = std::chrono::steady_clock::now();
  BatchSummary summary;
  // Sized once, before the threads start: the workers hold references to the elements, which a
  // later resize could invalidate.
  summary.files.resize(inputs.size());
  const std::vector<std::string> outputs =
      BatchOutputNames(inputs, settings.outDir, settings.extension);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    summary.files[i].input = inputs[i];
    summary.files[i].output = outputs[i];
  }
  Reporter reporter(progress, inputs.size());

  std::error_code dirError;
  // A failure here does not end the batch: the workers see dirError and give it as the reason for
  // each file, so every input still gets its report.
  if (!settings.outDir.empty()) std::filesystem::create_directories(settings.outDir, dirError);

  std::atomic<std::size_t> next{0};
  // hardware_concurrency may answer 0, hence the floor of 1. The next line caps the count by the
  // inputs: 8 cores and 3 files give 3 jobs, the caller and 2 new threads.
  unsigned jobs = settings.jobs ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(inputs.size(), 1)));
  // The OpenMP thread count is a setting of the thread that makes the call, so it is made inside
  // each worker and not once before they start.
  auto work = [&] {
#if defined(BMPF_HOST_OPENMP)
    // Each worker converts one file at a time; the quantizer's own threads would only compete
    // with the other workers.
    if (jobs > 1) omp_set_num_threads(1);
#endif
    // The atomic increment gives each index to one worker, so no two write the same slot. Taking
    // one file at a time keeps the threads busy when some files are slow.
    for (std::size_t i = next++; i < inputs.size(); i = next++) {
      BatchFileResult& result = summary.files[i];
      if (dirError) {
        result.code = ERR_CREATE;
        result.reason = settings.outDir + ": " + dirError.message();
      } else {
        // An exception that left a thread's function would end the process, so it becomes the
        // failure of this one file.
        try {
          result.code = ConvertFileForBatch(filter, result.input, result.output, settings,
                                            &result.reason);
        } catch (const std::bad_alloc&) {
          result.code = ERR_NOMEM;
          result.reason = ResultText(ERR_NOMEM);
        } catch (const std::exception& e) {
          result.code = ERR_BAD_PARAM;
          result.reason = e.what();
        }
      }
      reporter.FileDone(result);
    }
  };

  std::vector<std::thread> workers;
  // The calling thread is one of the workers; a thread that cannot be started leaves its share
  // to the others.
  for (unsigned k = 1; k < jobs; ++k) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  // The workers refer to locals of this function, so they must be joined before it returns. After
  // the joins the results can be read without a lock.
  for (std::thread& t : workers) t.join();

  for (const BatchFileResult& f : summary.files) (f.code == SUCCESS ? summary.converted : summary.failed)++;
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reporter.Summary(summary);
  return summary;
}

}  // namespace host
