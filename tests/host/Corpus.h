// The conformance corpus of ../shared/corpus: its manifest, one row per bitmap file and per
// icon page, and a runner for the bmpf program.
#pragma once

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/Process.h"
#include "support/TempFile.h"

#if !defined(_WIN32)
extern char** environ;
#endif

namespace hosttest {

struct ManifestRow {
  std::map<std::string, std::string> fields;
  const std::string& operator[](const std::string& key) const {
    static const std::string kNone;
    auto it = fields.find(key);
    return it == fields.end() ? kNone : it->second;
  }
  // A key=value entry of the facts column.
  std::optional<std::string> Fact(const std::string& key) const {
    std::stringstream facts((*this)["facts"]);
    std::string item;
    while (std::getline(facts, item, ';')) {
      auto eq = item.find('=');
      if (eq != std::string::npos && item.substr(0, eq) == key) return item.substr(eq + 1);
    }
    return std::nullopt;
  }
};

inline std::string CorpusPath(const std::string& relative) {
  return std::string(BMPF_CORPUS_DIR) + "/" + relative;
}

// Why the corpus cannot be used ("" when its manifest is there): a test skips with this.
inline std::string CorpusMissing() {
  std::ifstream in(CorpusPath("manifest.tsv"));
  return in ? std::string() : "no corpus at " + CorpusPath("manifest.tsv") + " (it is read from ../shared/corpus)";
}

inline std::vector<ManifestRow> ReadManifest() {
  std::ifstream in(CorpusPath("manifest.tsv"));
  std::vector<ManifestRow> rows;
  std::string line;
  std::vector<std::string> header;
  auto split = [](const std::string& l) {
    std::vector<std::string> cells;
    std::string cell;
    std::stringstream s(l);
    while (std::getline(s, cell, '\t')) cells.push_back(cell);
    if (!l.empty() && l.back() == '\t') cells.emplace_back();
    return cells;
  };
  if (!std::getline(in, line)) return rows;
  header = split(line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells = split(line);
    ManifestRow row;
    for (std::size_t i = 0; i < header.size() && i < cells.size(); ++i) row.fields[header[i]] = cells[i];
    rows.push_back(std::move(row));
  }
  return rows;
}

struct RunResult {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Runs BMPF_BIN_DIR/bmpf with the arguments; stdout and stderr through temporary files.
#if defined(_WIN32)
// One argument as the C runtime's command-line parser reads it back: quoted, with the
// backslashes before a quote (or the closing quote) doubled.
inline std::string QuoteArgument(const std::string& word) {
  std::string q = "\"";
  std::size_t slashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? 2 * slashes + 1 : slashes, '\\');
    slashes = 0;
    q.push_back(c);
  }
  q.append(2 * slashes, '\\');
  return q + "\"";
}

// The child inherits descriptors 1 and 2, pointed at the files for the time of the call (and 0
// at `input` when it is given).
inline RunResult RunBmpf(const std::vector<std::string>& args, const std::string& input = {}) {
  testsupport::TempFile out({}, ".out"), err({}, ".err");
  // The arguments are UTF-8; the wide spawn hands them on as UTF-16, as a shell would.
  auto wide = [](const std::string& utf8) {
    const std::u16string units = utf16::FromUtf8(utf8);
    return std::wstring(units.begin(), units.end());
  };
  const std::wstring program = wide(std::string(BMPF_BIN_DIR) + "/bmpf.exe");
  std::vector<std::wstring> words = {wide(QuoteArgument(std::string(BMPF_BIN_DIR) + "/bmpf.exe"))};
  for (const std::string& a : args) words.push_back(wide(QuoteArgument(a)));
  std::vector<const wchar_t*> argv;
  for (const std::wstring& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  RunResult result;
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedIn = input.empty() ? -1 : _dup(0);
  const int inFd = input.empty() ? -1 : _open(input.c_str(), _O_RDONLY | _O_BINARY);
  if (inFd >= 0) _dup2(inFd, 0);
  const int savedOut = _dup(1), savedErr = _dup(2);
  const int outFd = _open(out.Path().c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
  const int errFd = _open(err.Path().c_str(), _O_WRONLY | _O_TRUNC | _O_BINARY);
  intptr_t status = -1;
  if (savedOut >= 0 && savedErr >= 0 && outFd >= 0 && errFd >= 0 && _dup2(outFd, 1) == 0 &&
      _dup2(errFd, 2) == 0)
    status = _wspawnv(_P_WAIT, program.c_str(), argv.data());
  if (savedOut >= 0) _dup2(savedOut, 1), _close(savedOut);
  if (savedErr >= 0) _dup2(savedErr, 2), _close(savedErr);
  if (savedIn >= 0) _dup2(savedIn, 0), _close(savedIn);
  if (inFd >= 0) _close(inFd);
  if (outFd >= 0) _close(outFd);
  if (errFd >= 0) _close(errFd);
  if (status < 0) return result;
  result.status = static_cast<int>(status);
  auto text = [](const testsupport::TempFile& f) {
    std::vector<std::uint8_t> b = f.Read();
    return std::string(b.begin(), b.end());
  };
  result.out = text(out);
  result.err = text(err);
  return result;
}
#else
// Runs BMPF_BIN_DIR/bmpf as a child process (standard input from `input`, else /dev/null).
inline RunResult RunBmpf(const std::vector<std::string>& args, const std::string& input = {}) {
  testsupport::Child child(std::string(BMPF_BIN_DIR) + "/bmpf", args, input.empty() ? "/dev/null" : input);
  const testsupport::ChildResult r = child.Wait();
  RunResult result;
  result.status = r.status;
  result.out = r.out;
  result.err = r.err;
  return result;
}
#endif

// The integer value of "key" in a flat JSON object; nullopt when absent or not a number.
inline std::optional<long long> JsonInteger(const std::string& json, const std::string& key) {
  std::string needle = "\"" + key + "\":";
  auto at = json.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const char* p = json.c_str() + at + needle.size();
  char* end = nullptr;
  long long v = std::strtoll(p, &end, 10);
  if (end == p) return std::nullopt;
  return v;
}

}  // namespace hosttest
