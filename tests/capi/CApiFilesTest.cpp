// The C API's own files and the files it is pointed at: the bytes of a memory call are for the
// caller's eyes only and outlive neither the call nor a killed process; a FIFO or a socket gets
// a prompt refusal instead of a hang.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bmpf.h"
#include "TemporaryFile.h"
#include "support/FileBuilders.h"
#include "support/Process.h"
#include "support/TempDir.h"
#include "tests/host/Corpus.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().string());
  return names;
}

// Runs `body` in a child process with TMPDIR set to `folder`; its exit status, or 128 + the
// signal that ended it.
template <class Body>
int InChild(const fs::path& folder, Body body) {
  const pid_t child = fork();
  if (child == 0) {
    setenv("TMPDIR", folder.c_str(), 1);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Memory calls in a loop on another thread, and the process killed in the middle of one: the
// staged bytes leave nothing in the temporary folder, and what a save into memory left there is
// gone with the next process that stages a save.
TEST(CApiFiles, KilledMemoryCallsLeaveNothingBehind) {
  testsupport::TempDir tmp("bmpf-capi-tmp");
  const testsupport::Bytes bmp = testsupport::BmpBuilder(512, 512, 24).Build();
  for (int save = 0; save < 2; ++save) {
    const int status = InChild(tmp.Path(), [&] {
      std::thread([&] {
        bmpf_context* ctx = bmpf_context_new(nullptr);
        std::vector<std::uint8_t> rgba(512 * 512 * 4, 0x80);
        for (;;) {
          if (save) {
            void* out = nullptr;
            std::size_t n = 0;
            if (bmpf_save_rgba_memory(ctx, "bmp", 24, rgba.data(), 512, 512, 512 * 4, nullptr, &out, &n) == BMPF_OK)
              bmpf_free(out);
          } else {
            bmpf_load_rgba_memory(ctx, bmp.data(), bmp.size(), 1, rgba.data(), 512 * 4, rgba.size());
          }
        }
      }).detach();
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      raise(SIGKILL);
      return 1;
    });
    ASSERT_EQ(status, 128 + SIGKILL);
    if (!save) {
      EXPECT_TRUE(Entries(tmp.Path()).empty()) << Entries(tmp.Path()).front();
    }
  }
  // The next process that stages a save sweeps the folder the killed one left.
  EXPECT_EQ(InChild(tmp.Path(), [] {
              bmpf_context* ctx = bmpf_context_new(nullptr);
              std::vector<std::uint8_t> rgba(16 * 16 * 4, 0x80);
              void* out = nullptr;
              std::size_t n = 0;
              const bool ok = bmpf_save_rgba_memory(ctx, "bmp", 24, rgba.data(), 16, 16, 64, nullptr, &out, &n) == BMPF_OK;
              bmpf_free(out);
              bmpf_context_free(ctx);
              return ok ? 0 : 1;
            }),
            0);
  EXPECT_TRUE(Entries(tmp.Path()).empty()) << Entries(tmp.Path()).front();
}

// Small saves into memory reuse the files in memory earlier saves gave back. A forked child and
// its parent, saving at the same time, must not share one: each gets its own bytes, every time.
TEST(CApiFiles, ForkedSavesIntoMemoryKeepTheirOwnOutputs) {
  const auto saveLoop = [](int width, int rounds) {
    bmpf_context* ctx = bmpf_context_new(nullptr);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 16 * 4, static_cast<std::uint8_t>(width));
    std::vector<std::uint8_t> first;
    bool same = ctx != nullptr;
    for (int i = 0; same && i < rounds; ++i) {
      void* out = nullptr;
      std::size_t n = 0;
      same = bmpf_save_rgba_memory(ctx, "ico", 32, rgba.data(), width, 16, static_cast<std::size_t>(width) * 4,
                                   nullptr, &out, &n) == BMPF_OK;
      const auto* bytes = static_cast<const std::uint8_t*>(out);
      if (same && i == 0) first.assign(bytes, bytes + n);
      same = same && std::vector<std::uint8_t>(bytes, bytes + n) == first;
      bmpf_free(out);
    }
    bmpf_context_free(ctx);
    return same;
  };
  ASSERT_TRUE(saveLoop(24, 4));  // files given back before the fork
  const pid_t child = fork();
  if (child == 0) _exit(saveLoop(40, 300) ? 0 : 1);
  const bool parentSame = saveLoop(8, 300);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(parentSame);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A staged file or folder is this user's alone while it lives.
TEST(CApiFiles, StagedFilesArePrivate) {
  testsupport::TempDir tmp("bmpf-capi-tmp");
  EXPECT_EQ(InChild(tmp.Path(), [] {
              const std::vector<std::uint8_t> bytes(100, 7);
              std::optional<host::TemporaryFile> held = host::TemporaryFile::Holding(bytes.data(), bytes.size(), nullptr);
              std::optional<host::TemporaryFile> made = host::TemporaryFile::Create(nullptr);
              if (!held || !made) return 1;
              struct stat file {}, folder {};
              if (stat(held->Name().c_str(), &file) != 0 || file.st_size != 100 || (file.st_mode & 077) != 0) return 2;
              if (stat(made->Name().c_str(), &file) != 0 || (file.st_mode & 077) != 0) return 3;
              if (stat(fs::path(made->Name()).parent_path().c_str(), &folder) != 0 || (folder.st_mode & 077) != 0) return 4;
              return 0;
            }),
            0);
  EXPECT_TRUE(Entries(tmp.Path()).empty());
}

// bmpf_describe and bmpf_load_rgba of a FIFO answer at once, with or without a writer, and the
// writer's data is not taken.
TEST(CApiFiles, FifoIsRefusedWithoutWaiting) {
  testsupport::TempDir dir("bmpf-capi-fifo");
  const fs::path fifo = dir.Path() / "pipe.bmp";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const testsupport::Bytes bmp = testsupport::BmpBuilder(4, 4, 24).Build();
  for (bool writer : {false, true}) {
    pid_t feeder = -1;
    if (writer) {
      feeder = fork();
      if (feeder == 0) {
        FILE* out = std::fopen(fifo.c_str(), "wb");  // waits for a reader
        if (out) std::fwrite(bmp.data(), 1, bmp.size(), out);
        _exit(0);
      }
    }
    const int status = InChild(dir.Path(), [&] {
      alarm(10);  // a hang ends the child by SIGALRM
      bmpf_context* ctx = bmpf_context_new(nullptr);
      bmpf_info info;
      const bmpf_status described = bmpf_describe(ctx, fifo.c_str(), 1, &info);
      std::vector<std::uint8_t> rgba(64);
      const bmpf_status loaded = bmpf_load_rgba(ctx, fifo.c_str(), 1, rgba.data(), 16, rgba.size());
      const bool said = std::string(bmpf_last_error(ctx)).find("FIFO") != std::string::npos;
      return described == BMPF_ERR_OPEN && loaded == BMPF_ERR_OPEN && said ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << (writer ? "with a writer" : "without a writer");
    if (feeder > 0) {
      kill(feeder, SIGKILL);
      waitpid(feeder, nullptr, 0);
    }
  }
}

// A page the filter describes only as far as its header goes (an extended header too short
// to hold a bit count) is not a description to act on: bmpf_describe says so with a status of
// its own, as bmpf info refuses it, and gives the size it knows.
TEST(CApiFiles, DescribedOnlyPageHasAStatusOfItsOwn) {
  testsupport::TempDir dir("bmpf-capi-described");
  const fs::path file = dir.Path() / "short-header.bmp";
  testsupport::Bytes bytes = testsupport::BmpBuilder(4, 4, 24).HeaderSize(14).Build();
  testsupport::WriteFileBytes(file.string(), bytes);
  bmpf_context* ctx = bmpf_context_new(nullptr);
  bmpf_info info;
  EXPECT_EQ(bmpf_describe(ctx, file.c_str(), 1, &info), BMPF_ERR_DESCRIBED_ONLY);
  EXPECT_EQ(std::string(bmpf_last_error(ctx)),
            file.string() + ": a 14-byte header is not loaded (BMPF_ERR_DESCRIBED_ONLY -1004)");
  EXPECT_EQ(info.width, 4);
  EXPECT_EQ(bmpf_load_rgba(ctx, file.c_str(), 1, nullptr, 0, 0), BMPF_ERR_UNSUPPORTED);
  EXPECT_EQ(std::string(bmpf_last_error(ctx)),
            file.string() + ": a 14-byte header is not loaded (BMPF_ERR_UNSUPPORTED -1002)");
  // The command words it alike, never as a code 0.
  for (const char* command : {"info", "convert"}) {
    std::vector<std::string> args = {command, file.string()};
    if (args[0] == "convert") args.push_back((dir.Path() / "out.png").string());
    const hosttest::RunResult r = hosttest::RunBmpf(args);
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.err, "bmpf: " + file.string() + ": a 14-byte header is not loaded\n") << command;
  }
  EXPECT_EQ(bmpf_describe_memory(ctx, bytes.data(), bytes.size(), 1, &info), BMPF_ERR_DESCRIBED_ONLY);
  EXPECT_STRNE(bmpf_status_text(BMPF_ERR_DESCRIBED_ONLY), bmpf_status_text(BMPF_OK));
  bmpf_context_free(ctx);
}

}  // namespace
#endif
