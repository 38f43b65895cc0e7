#include "Batch.h"

#include "AtomicFile.h"

#if defined(BMPF_HOST_OPENMP)
#include <omp.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include "Codes.h"
#include "Convert.h"
#include "Cpus.h"
#include "DeferredFlush.h"
#include "IconDirectory.h"
#include "IconPages.h"
#include "KernelFile.h"
#include "Pages.h"
#include "Path.h"
#include "interface/CodeNames.h"

namespace host {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The absolute, normalised, lower-case form of a path: what two names are compared by.
std::string NameKey(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
  if (ec) full = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) full = path.lexically_normal();
  return Lower(Path(full).Utf8());
}

// NameKey for many names in few folders: each folder is resolved once, and a name in it costs
// one look at the name itself (a link, or anything that is not a plain name, is resolved whole).
class NameKeys {
 public:
  std::string operator()(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return NameKey(path);
    std::error_code ec;
    const std::filesystem::file_status st = std::filesystem::symlink_status(path, ec);
    if (std::filesystem::is_symlink(st)) return NameKey(path);
    const std::filesystem::path parent = path.parent_path();
    auto found = folders_.find(parent);
    if (found == folders_.end())
      found = folders_.emplace(parent, NameKey(parent.empty() ? std::filesystem::path(".") : parent)).first;
    std::string key = found->second;
    if (key.empty() || (key.back() != '/' && key.back() != '\\'))
      key += static_cast<char>(std::filesystem::path::preferred_separator);
    return key + Lower(Path(name).Utf8());
  }

 private:
  std::map<std::filesystem::path, std::string> folders_;
};

// Whether something is at path already (a file, a folder, a link, even a dangling one).
bool Exists(const std::string& path) {
  bool exists = false;
  RefusedTarget(Path(path), &exists);
  return exists;
}

// <stem>-<page><extension> beside name.
std::string PageName(const std::string& name, std::int32_t page) {
  const std::filesystem::path path = Path(name).Native();
  std::filesystem::path paged = path;
  paged.replace_filename(Path(Path(path.stem()).Utf8() + "-" + std::to_string(page)).Native());
  paged += path.extension();
  return Path(paged).Utf8();
}

// Loads input (any file the filter loads, or a PNG) and writes it as settings say: every page
// of an icon or cursor of several pages when the target is PNG (one file a page) or an icon or
// cursor, else its largest page; with noClobber, outputs that exist are kept. SUCCESS or the first failing code, with what failed in *result.
std::int32_t ConvertForBatch(const Filter& filter, const BatchSettings& settings, BatchFileResult* result) {
  const std::string& input = result->input;
  const std::string& output = result->output;
  std::vector<std::string>* written = &result->written;
  if (std::string why = Path(input).Unreadable(); !why.empty()) {
    std::error_code ec;
    result->inputIsFolder = std::filesystem::is_directory(Path(input).Native(), ec);
    result->why = std::move(why);
    return ERR_OPEN;
  }
  ConversionSettings conversion;
  conversion.format = settings.format;
  conversion.bits = settings.bits;
  conversion.maxPixels = settings.maxPixels;
  conversion.strict = settings.strict;
  PageInfo info;
  // Only a file that starts as an icon or cursor directory has pages; another is not described
  // here (its conversion describes it).
  std::uint8_t head[4] = {};
  const bool directory = KernelFile(input).ReadAt(0, head, sizeof head) && IsIconDirectoryHead(head, sizeof head);
  const std::int32_t pages =
      directory && Describe(filter, input, 1, &info) == SUCCESS && IsIconFormat(info.format) ? info.pages : 1;
  if (pages > 1 && settings.format == 0) {
    // The pages are described in one pass, not each from the whole directory.
    IconPageDescriber describer(filter, input, info);
    conversion.pages = &describer;
    for (std::int32_t page = 1; page <= pages; ++page) {
      conversion.page = page;
      const std::string name = PageName(output, page);
      if (settings.noClobber && Exists(name)) {
        result->kept.push_back(name);
        continue;
      }
      ConversionResult converted = ConvertFile(filter, input, name, conversion);
      if (converted.code != SUCCESS) {
        result->failedPage = page;
        result->failedOutput = name;
        result->failure = std::move(converted);
        return result->failure.code;
      }
      written->push_back(name);
      for (DataEndWarning& end : converted.dataEnds) result->dataEnds.push_back(std::move(end));
    }
    return SUCCESS;
  }
  if (settings.noClobber && Exists(output)) {
    result->kept.push_back(output);
    return SUCCESS;
  }
  // An icon or cursor target takes every page, each in its own form, in one write of the output;
  // another target the largest page.
  // (A file of one picture has only page 1 to take: it is not looked over for its largest.)
  conversion.page = !directory && !IsIconFormat(settings.format) ? 1 : 0;
  ConversionResult converted = ConvertFile(filter, input, output, conversion);
  if (converted.code != SUCCESS) {
    result->failedOutput = output;
    result->failure = std::move(converted);
    return result->failure.code;
  }
  written->push_back(output);
  result->dataEnds = std::move(converted.dataEnds);
  return SUCCESS;
}

// Whether name ends in an extension of the images a folder is searched for.
bool IsImageName(const std::filesystem::path& name) {
  const std::string extension = Lower(Path(name.extension()).Utf8());
  for (const char* e : {".bmp", ".dib", ".rle", ".ico", ".cur", ".png"})
    if (extension == e) return true;
  return false;
}

// Runs work(i) for i from 0 to count - 1 on `jobs` threads, the calling thread one of them; a
// thread that cannot be started leaves its share to the others. Each worker takes the next index
// when it is done with one.
void RunWorkers(unsigned jobs, std::size_t count, const std::function<void(std::size_t)>& work) {
  std::atomic<std::size_t> next{0};
  jobs = static_cast<unsigned>(std::min<std::size_t>(jobs, std::max<std::size_t>(count, 1)));
  auto worker = [&] {
#if defined(BMPF_HOST_OPENMP)
    // Each worker converts one file at a time; the quantizer's own threads would only compete
    // with the other workers.
    if (jobs > 1) omp_set_num_threads(1);
#endif
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::thread> workers;
  for (unsigned k = 1; k < jobs; ++k) {
    try {
      workers.emplace_back(worker);
    } catch (const std::system_error&) {
      break;
    }
  }
  worker();
  for (std::thread& t : workers) t.join();
}

}  // namespace

std::vector<BatchInput> ExpandBatchInputs(const std::vector<std::string>& inputs, bool recursive,
                                          const std::string& skip) {
  std::vector<BatchInput> expanded;
  const std::string skipKey = skip.empty() ? std::string() : NameKey(Path(skip).Native());
  NameKeys keyOf;
  const auto under = [&](const std::filesystem::path& file) {
    const std::string key = keyOf(file);
    return !skipKey.empty() && key.size() > skipKey.size() && key.compare(0, skipKey.size(), skipKey) == 0 &&
           (key[skipKey.size()] == '/' || key[skipKey.size()] == '\\');
  };
  for (const std::string& in : inputs) {
    const std::filesystem::path root = Path(in).Native();
    std::error_code ec;
    if (!recursive || !std::filesystem::is_directory(root, ec)) {
      expanded.push_back(BatchInput{in, {}});
      continue;
    }
    std::vector<std::filesystem::path> found;
    std::filesystem::recursive_directory_iterator walk(root, std::filesystem::directory_options::none, ec);
    // A folder that cannot be read stays an input, and fails as one.
    if (ec) {
      expanded.push_back(BatchInput{in, {}});
      continue;
    }
    for (const std::filesystem::directory_entry& entry : walk) {
      std::error_code typeError;
      if (entry.is_regular_file(typeError) && IsImageName(entry.path()) && !under(entry.path()))
        found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    for (const std::filesystem::path& file : found) {
      std::filesystem::path folder = file.parent_path().lexically_relative(root);
      if (folder == ".") folder.clear();
      expanded.push_back(BatchInput{Path(file).Utf8(), Path(folder).Utf8()});
    }
  }
  return expanded;
}

std::vector<std::string> BatchOutputNames(const std::vector<std::string>& inputs,
                                          const std::string& outDir, const std::string& extension) {
  std::vector<BatchInput> files;
  for (const std::string& in : inputs) files.push_back(BatchInput{in, {}});
  return BatchOutputNames(files, outDir, extension);
}

std::vector<std::string> BatchOutputNames(const std::vector<BatchInput>& inputs,
                                          const std::string& outDir, const std::string& extension) {
  std::set<std::string> taken;
  NameKeys keyOf;
  for (const BatchInput& in : inputs) taken.insert(keyOf(Path(in.path).Native()));
  std::vector<std::string> names;
  names.reserve(inputs.size());
  const std::filesystem::path top = Path(outDir.empty() ? "." : outDir).Native();
  for (const BatchInput& in : inputs) {
    std::string stem = Path(Path(in.path).Native().stem()).Utf8();
    if (stem.empty()) stem = "image";
    const std::filesystem::path dir = in.folder.empty() ? top : top / Path(in.folder).Native();
    auto named = [&](const std::string& name) { return dir / Path(name).Native(); };
    std::filesystem::path candidate = named(stem + extension);
    std::string key = keyOf(candidate);
    for (unsigned long n = 2; taken.count(key); ++n) {
      candidate = named(stem + "-" + std::to_string(n) + extension);
      key = keyOf(candidate);
    }
    taken.insert(std::move(key));
    names.push_back(Path(candidate).Utf8());
  }
  return names;
}

BatchSummary ConvertBatch(const Filter& filter, const std::vector<std::string>& given,
                          const BatchSettings& settings, const BatchProgress& progress) {
  const auto start = std::chrono::steady_clock::now();
  BatchSummary summary;
  const std::vector<BatchInput> inputs = ExpandBatchInputs(given, settings.recursive, settings.outDir);
  summary.files.resize(inputs.size());
  const std::vector<std::string> outputs =
      BatchOutputNames(inputs, settings.outDir, settings.extension);
  std::set<std::string> folders;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    summary.files[i].input = inputs[i].path;
    summary.files[i].output = outputs[i];
    folders.insert(inputs[i].folder);
  }
  std::mutex reporting;
  std::size_t done = 0;

  // The output folder and the folders under it that the inputs' folders ask for.
  std::error_code dirError;
  for (const std::string& folder : folders) {
    const std::filesystem::path top = Path(settings.outDir.empty() ? "." : settings.outDir).Native();
    std::filesystem::create_directories(folder.empty() ? top : top / Path(folder).Native(), dirError);
    if (dirError) break;
  }

  DeferredFlush flush;  // new outputs are flushed once, at the end
  const unsigned jobs = settings.jobs ? settings.jobs : files::UsableCpus();
  RunWorkers(jobs, inputs.size(), [&](std::size_t i) {
    BatchFileResult& result = summary.files[i];
    if (dirError) {
      result.code = ERR_CREATE;
      result.why = Shown(settings.outDir) + ": " + dirError.message();
    } else {
      try {
        result.code = ConvertForBatch(filter, settings, &result);
      } catch (const std::bad_alloc&) {
        result.code = ERR_NOMEM;
        result.why = codes::ResultText(ERR_NOMEM);
      } catch (const std::exception& e) {
        result.code = ERR_BAD_PARAM;
        result.why = e.what();
      }
    }
    std::lock_guard<std::mutex> guard(reporting);
    ++done;
    if (progress) progress(result, done, inputs.size());
  });
  if (std::string why; !flush.Finish(&why))
    for (BatchFileResult& f : summary.files)
      if (f.code == SUCCESS) {
        f.code = ERR_WRITE;
        f.why = Shown(f.output) + ": cannot flush the written files to the disk: " + why;
      }

  for (const BatchFileResult& f : summary.files) {
    if (f.code == SUCCESS && f.written.empty() && !f.kept.empty())
      ++summary.skipped;
    else
      (f.code == SUCCESS ? summary.converted : summary.failed)++;
  }
  summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return summary;
}

ConversionResult CaughtConversion(const std::string& file, const std::function<ConversionResult()>& convert) {
  try {
    return convert();
  } catch (const std::bad_alloc&) {
    return ConversionResult{ERR_NOMEM, file, codes::ResultText(ERR_NOMEM), true, {}, {}};
  } catch (const std::exception& e) {
    return ConversionResult{ERR_BAD_PARAM, file, e.what(), false, {}, {}};
  }
}

std::vector<PageConversion> ConvertEveryPage(const Filter& filter, const std::string& input, const PageInfo& first,
                                             const std::vector<std::string>& outputs,
                                             const ConversionSettings& settings, unsigned jobs,
                                             const std::vector<std::int32_t>& sizes) {
  std::vector<PageConversion> results(outputs.size());
  std::optional<IconPageDescriber> describer;
  if (outputs.size() > 1) describer.emplace(filter, input, first);
  DeferredFlush flush;  // new outputs are flushed once, at the end
  RunWorkers(jobs ? jobs : files::UsableCpus(), outputs.size(), [&](std::size_t i) {
    PageConversion& page = results[i];
    const std::string& output = outputs[i];
    page.result = CaughtConversion(input, [&] {
      ConversionSettings conversion = settings;
      conversion.page = static_cast<std::int32_t>(i + 1);
      conversion.pages = describer ? &*describer : nullptr;
      return ConvertFiles(filter, {input}, output, conversion, sizes);
    });
    // An output name the writer could not take is said as what it is (a folder, ...): looked at
    // only then, since the writer looks at every name anyway.
    if (page.result.code != SUCCESS) {
      try {
        page.refusedTarget = RefusedTarget(output);
      } catch (const std::exception&) {  // the conversion's own failure is said instead
      }
    }
  });
  if (std::string why; !flush.Finish(&why))
    for (std::size_t i = 0; i < results.size(); ++i)
      if (results[i].refusedTarget.empty() && results[i].result.code == SUCCESS)
        results[i].result = ConversionResult{ERR_WRITE, outputs[i], "cannot flush the written files to the disk: " + why,
                                             false, {}, {}};
  return results;
}

}  // namespace host
