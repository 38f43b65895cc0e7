// Running a program of the build as a child process and watching it: its exit, its output, its
// wall time and peak memory, or killing it at a chosen moment. POSIX only.
#pragma once

#include "support/FileBytes.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFile.h"

extern char** environ;

namespace testsupport {

struct ChildResult {
  int status = -1;        // exit status, or -1 when it did not exit normally
  int signal = 0;         // the signal that ended it
  std::string out, err;
  double seconds = 0;     // wall time
  long peakKiB = 0;       // peak resident memory
};

class Child {
 public:
  // Starts `program` with `args`; standard input from `input` (/dev/null by default), output
  // to temporary files.
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::string& input = "/dev/null")
      : out_({}, ".out"), err_({}, ".err"), start_(std::chrono::steady_clock::now()) {
    std::vector<std::string> words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.Path().c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_.Path().c_str(), O_WRONLY | O_TRUNC, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  bool Started() const noexcept { return pid_ > 0; }
  void Kill(int signal = SIGKILL) {
    if (pid_ > 0 && !reaped_) kill(pid_, signal);
  }

  // Waits for the end, killing the child after `limit`.
  ChildResult Wait(std::chrono::milliseconds limit = std::chrono::milliseconds(600000)) {
    ChildResult r;
    if (pid_ <= 0 || reaped_) return r;
    int status = 0;
    struct rusage usage {};
    const auto deadline = start_ + limit;
    for (;;) {
      const pid_t got = wait4(pid_, &status, WNOHANG, &usage);
      if (got == pid_) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    reaped_ = true;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    r.peakKiB = usage.ru_maxrss;
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = Slurp(out_.Path());
    r.err = Slurp(err_.Path());
    return r;
  }

 private:
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempFile out_, err_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point start_;
};

// What bmpf prints on failure: exactly one line, "bmpf: ...".
inline bool OneErrorLine(const std::string& err) {
  return err.rfind("bmpf: ", 0) == 0 && err.back() == '\n' && err.find('\n') == err.size() - 1;
}

// Runs bmpf of the build to the end (within `limit`).
inline ChildResult RunBmpfChild(const std::vector<std::string>& args,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(600000)) {
  Child child(std::string(BMPF_BIN_DIR) + "/bmpf", args);
  return child.Wait(limit);
}

}  // namespace testsupport
#endif
