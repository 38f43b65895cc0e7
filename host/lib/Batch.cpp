/*
 * Converts a list of files on several threads and reports how each one went. ParseBatchSettings()
 * turns option texts into settings; ConvertBatch() fixes the output names, creates the folder and
 * starts workers that take the next index from a shared counter until the inputs run out. A worker
 * fills the entry of summary.files with that index, so results keep the order of the inputs
 * whatever finishes first. The workers use the same Filter at the same time, and Reporter guards
 * its counters and stream with a lock.
 */
#include "Batch.h"

#if defined(BMPF_HOST_OPENMP)
#include <omp.h>
#endif

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "Codes.h"
#include "Convert.h"
#include "Path.h"
#include "interface/CodeNames.h"

namespace host {

namespace {

// The whole text must be a number in range: 8x stops before the end, and an empty text or a number
// too large for long long sets ec. *value may have changed even when the answer is false.
bool ParseCount(const std::string& text, long long low, long long high, long long* value) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && p == end && *value >= low && *value <= high;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The absolute, normalised, lower-case form of a path: what two names are compared by.
std::string NameKey(const std::filesystem::path& path) {
  // weakly_canonical accepts a path whose end does not exist yet, as an output's may not, and
  // follows the links in the part that does. Lower case makes Cat.png and cat.png one name, as
  // they are one file where the file system ignores case.
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  if (ec) full = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) full = path.lexically_normal();
  return Lower(Path(full).Utf8());
}

// Loads input (page 1 of an icon or cursor, any file the filter loads, or a PNG) and writes
// output as settings say. SUCCESS or the first failing code, with *reason set.
std::int32_t ConvertForBatch(const Filter& filter, const std::string& input,
                             const std::string& output, const BatchSettings& settings,
                             std::string* reason) {
  if (std::string why = Path(input).Unreadable(); !why.empty()) {
    *reason = std::move(why);
    return ERR_OPEN;
  }
  ConversionSettings conversion;
  conversion.format = settings.format;
  conversion.bits = settings.bits;
  conversion.maxPixels = settings.maxPixels;
  // The progress line names the input, so a failure that concerns the output gets the output's
  // name in front of its reason.
  const ConversionResult result = ConvertFile(filter, input, output, conversion);
  *reason = result.file == output && result.code != SUCCESS ? Shown(output) + ": " + result.words : result.words;
  return result.code;
}

// ---------------------------------------------------------------------------------------------
// Progress on stderr

class Reporter {
 public:
  Reporter(std::FILE* stream, std::size_t total)
      : stream_(stream), total_(total), bar_(stream && isatty(fileno(stream)) == 1) {}

  // Called by the workers. On a terminal a failure line takes the bar's place and the bar is drawn
  // again below it; elsewhere each file gets its own line. Without a stream just the counts are
  // kept.
  void FileDone(const BatchFileResult& result) {
    std::lock_guard<std::mutex> guard(lock_);
    ++done_;
    if (result.code != SUCCESS) ++failed_;
    if (!stream_) return;
    if (result.code != SUCCESS) {
      if (bar_) std::fputs("\r\033[K", stream_);
      std::fprintf(stream_, "failed %s: %s (%s %d)\n", Shown(result.input).c_str(), result.reason.c_str(),
                   codes::ResultName(result.code), result.code);
    } else if (!bar_) {
      std::fprintf(stream_, "ok %s -> %s\n", Shown(result.input).c_str(), Shown(result.output).c_str());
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
    if (!now && lastDraw_ && t - *lastDraw_ < std::chrono::milliseconds(50)) return;
    constexpr std::size_t kWidth = 30;
    // Rounded down: 7 of 20 files fill 7 * 30 / 20 = 10 cells, and the bar is full when the last
    // file is done. done_ does not exceed total_, so the count stays within cells.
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

bool ParseBatchSettings(const std::optional<std::string>& to, const std::optional<std::string>& bits,
                        const std::optional<std::string>& jobs, BatchSettings* settings,
                        std::string* error) {
  if (to) {
    const SaveTarget* found = FindSaveTarget(*to);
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
    // Depends on the format that --to sets, so that option must be handled first.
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

std::vector<std::string> BatchOutputNames(const std::vector<std::string>& inputs,
                                          const std::string& outDir, const std::string& extension) {
  std::set<std::string> taken;
  // The inputs' own names count as taken, so no output gets the name of a file in the batch. Other
  // files already in the folder are not looked at.
  for (const std::string& in : inputs) taken.insert(NameKey(Path(in).Native()));
  std::vector<std::string> names;
  names.reserve(inputs.size());
  const std::filesystem::path dir = Path(outDir.empty() ? "." : outDir).Native();
  for (const std::string& in : inputs) {
    std::string stem = Path(Path(in).Native().stem()).Utf8();
    if (stem.empty()) stem = "image";
    auto named = [&](const std::string& name) { return dir / Path(name).Native(); };
    std::filesystem::path candidate = named(stem + extension);
    // With the extension .png and the folder out, a/x.bmp and b/x.ico become out/x.png and
    // out/x-2.png; a third x finds both taken and gets x-3.png.
    for (unsigned long n = 2; taken.count(NameKey(candidate)); ++n)
      candidate = named(stem + "-" + std::to_string(n) + extension);
    taken.insert(NameKey(candidate));
    names.push_back(Path(candidate).Utf8());
  }
  return names;
}

BatchSummary ConvertBatch(const Filter& filter, const std::vector<std::string>& inputs,
                          const BatchSettings& settings, std::FILE* progress) {
  const auto start = std::chrono::steady_clock::now();
  BatchSummary summary;
  summary.files.resize(inputs.size());
  const std::vector<std::string> outputs =
      BatchOutputNames(inputs, settings.outDir, settings.extension);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    summary.files[i].input = inputs[i];
    summary.files[i].output = outputs[i];
  }
  Reporter reporter(progress, inputs.size());

  std::error_code dirError;
  if (!settings.outDir.empty()) std::filesystem::create_directories(Path(settings.outDir).Native(), dirError);

  std::atomic<std::size_t> next{0};
  // hardware_concurrency may answer 0, hence the lower bound of 1. With 8 processors and 3 inputs,
  // 3 threads do the work; with no inputs the calling thread runs alone and finds nothing to do.
  unsigned jobs = settings.jobs ? settings.jobs : std::max(1u, std::thread::hardware_concurrency());
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(inputs.size(), 1)));
  auto work = [&] {
#if defined(BMPF_HOST_OPENMP)
    // Each worker converts one file at a time; the quantizer's own threads would only compete
    // with the other workers.
    if (jobs > 1) omp_set_num_threads(1);
#endif
    // next++ is one atomic step that hands out an index once, so the workers need no lock here and
    // a slow file holds up just its own worker.
    for (std::size_t i = next++; i < inputs.size(); i = next++) {
      BatchFileResult& result = summary.files[i];
      // A folder that could not be made fails the files one by one instead of ending the batch
      // early, so the summary still accounts for all of them.
      if (dirError) {
        result.code = ERR_CREATE;
        result.reason = Shown(settings.outDir) + ": " + dirError.message();
      } else {
        // An exception that left a thread's function would end the whole process, so it becomes
        // the result of this one file.
        try {
          result.code = ConvertForBatch(filter, result.input, result.output, settings,
                                        &result.reason);
        } catch (const std::bad_alloc&) {
          result.code = ERR_NOMEM;
          result.reason = codes::ResultText(ERR_NOMEM);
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
  for (std::thread& t : workers) t.join();

  for (const BatchFileResult& f : summary.files) (f.code == SUCCESS ? summary.converted : summary.failed)++;
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  reporter.Summary(summary);
  return summary;
}

}  // namespace host
