// Batch conversion: the output names, a parallel batch with bad files among good ones (in
// process, leak-checked), and the command's report on a pipe and on a terminal.
#include "Batch.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Bitmap.h"
#include "Cpus.h"
#include "FilterCalls.h"
#include "BitmapPixels.h"
#include "KernelCallbacks.h"
#include "Png.h"
#include "interface/CodeNames.h"
#include "interface/Codes.h"
#include "support/KernelCheck.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"
#include "support/TempFile.h"
#include "tests/host/Corpus.h"
#include "tests/host/HostFixtures.h"

namespace {

using hosttest::Sample;
using hosttest::TheFilter;

namespace fs = std::filesystem;

using testsupport::TempDir;

// `text` as a regular expression that matches just it (a Windows path has backslashes).
std::string Literal(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// A 5 x 3 RGBA picture with a transparent pixel.
std::vector<std::uint8_t> SmallPicture() {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 15; ++i) {
    rgba.insert(rgba.end(), {static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 9),
                             static_cast<std::uint8_t>(i * 5), 255});
  }
  rgba[3] = 0;
  rgba[0] = rgba[1] = rgba[2] = 0;
  return rgba;
}

// Page 1 of path as the single-file load and PageToRgba give it.
std::vector<std::uint8_t> LoadedRgba(const std::string& path) {
  host::LoadedPage page;
  if (host::LoadPage(TheFilter(), path, 1, nullptr, &page) != SUCCESS) return {};
  host::RgbaImage image;
  if (host::PageToRgba(page, &image) != SUCCESS) return {};
  return image.pixels;
}

std::vector<std::uint8_t> PngRgba(const std::string& path) {
  host::Bitmap bitmap;
  if (host::ReadPngIntoBitmap(path, &bitmap) != SUCCESS) return {};
  host::RgbaImage image;
  host::ConvertOptions options;
  options.transparency = host::Transparency::kAlpha;
  if (host::ConvertToRgba(bitmap, options, &image) != SUCCESS) return {};
  return image.pixels;
}

// ---------------------------------------------------------------------------------------------
// Output names

struct NamesCase {
  const char* name;
  std::vector<std::string> inputs;  // relative to the case's folder
  std::vector<std::string> outputs;  // relative to out/
};

class BatchNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(BatchNames, AreUniqueAndFollowTheInputOrder) {
  TempDir dir;
  const NamesCase& c = GetParam();
  std::vector<std::string> inputs;
  for (const std::string& in : c.inputs) inputs.push_back(dir / in);
  std::vector<std::string> want;
  for (const std::string& out : c.outputs) want.push_back((dir.Path() / "out" / out).string());
  EXPECT_EQ(host::BatchOutputNames(inputs, dir / "out", ".png"), want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchNames,
    ::testing::Values(
        NamesCase{"DistinctStems", {"a.bmp", "b.ico", "c"}, {"a.png", "b.png", "c.png"}},
        NamesCase{"SameStemInThreeFolders",
                  {"x/a.bmp", "y/a.bmp", "z/a.ico"},
                  {"a.png", "a-2.png", "a-3.png"}},
        // "a-2" is taken by the second input before the third asks for it.
        NamesCase{"NumberedNameAlreadyTaken", {"x/a.bmp", "a-2.bmp", "y/a.bmp"},
                  {"a.png", "a-2.png", "a-3.png"}},
        NamesCase{"CaseOnlyDifference", {"A.bmp", "a.ico"}, {"A.png", "a-2.png"}},
        NamesCase{"OnlyTheLastExtensionGoes", {"a.b.bmp", "a.b"}, {"a.b.png", "a.png"}},
        // An input inside the output folder is never overwritten.
        NamesCase{"InputInTheOutputFolder", {"out/a.png", "b.bmp"}, {"a-2.png", "b.png"}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// A batch in process

// The filter and the display library the host keeps are there before the kernel is counted.
class Batch : public testsupport::KernelCheck {
 protected:
  void SetUp() override {
    TheFilter();
    KernelCheck::SetUp();
  }
};

// Good files of every kind, a PNG, a file that is no image and a missing file, on four threads:
// the bad ones fail with their own codes, the others convert as the single-file path does.
TEST_F(Batch, BadFilesFailAloneAndGoodOnesConvertAsSingleFiles) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(host::WritePngFile(dir / "picture.png", 5, 3, SmallPicture(), 0, 0, &error)) << error;
  WriteBytes(dir / "garbage.bmp", "this is not a bitmap at all, just some words");
  std::vector<std::string> inputs = {Sample("pal8.bmp"),   Sample("rle4.bmp"),   dir / "garbage.bmp",
                                     Sample("multi.ico"),  Sample("arrow.cur"),  dir / "missing.bmp",
                                     dir / "picture.png",  Sample("rgb16-565.bmp")};
  host::BatchSettings settings;
  settings.outDir = dir / "out/deeper";  // created
  settings.jobs = 4;
  host::BatchSummary summary = host::ConvertBatch(TheFilter(), inputs, settings);
  EXPECT_EQ(summary.converted, 6u);
  EXPECT_EQ(summary.failed, 2u);
  ASSERT_EQ(summary.files.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const host::BatchFileResult& f = summary.files[i];
    EXPECT_EQ(f.input, inputs[i]);
    if (i == 2) {
      EXPECT_EQ(f.code, ERR_FORMAT);
      EXPECT_EQ(f.failure.words, "not a bitmap, icon or cursor file");
      EXPECT_EQ(f.failure.file, inputs[i]);
    } else if (i == 5) {
      EXPECT_EQ(f.code, ERR_OPEN);
      EXPECT_EQ(f.why, "no such file");
    } else {
      ASSERT_EQ(f.code, SUCCESS) << f.input << ": " << f.failure.words << f.why;
      std::vector<std::uint8_t> want = i == 6 ? SmallPicture() : LoadedRgba(inputs[i]);
      ASSERT_FALSE(want.empty());
      // Page 1 of the icon of three pages is its first PNG of three.
      ASSERT_EQ(f.written.size(), i == 3 ? 3u : 1u) << f.input;
      EXPECT_EQ(PngRgba(f.written.front()), want) << f.input;
    }
  }
  EXPECT_FALSE(fs::exists(summary.files[2].output));
}

// To a format the filter writes: a PNG's alpha reaches the icon's AND mask, a picture of few
// colours becomes a 4-bit icon page (the smallest that holds them), a picture with transparency becomes a 32-bit bitmap that
// keeps its alpha, a bitmap keeps its depth, and --bits applies to every file (below 32 laid
// over the background).
TEST_F(Batch, SavesThroughTheFilterWithTheDefaultOrGivenDepth) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(host::WritePngFile(dir / "picture.png", 5, 3, SmallPicture(), 0, 0, &error)) << error;
  const std::vector<std::string> inputs = {dir / "picture.png", Sample("pal4.bmp")};
  struct Case {
    const char* to;
    std::int32_t bits;
    std::int32_t wantBits[2];
  } cases[] = {{"ico", 0, {4, 4}}, {"bmp", 0, {32, 4}}, {"bmp", 8, {8, 8}}};
  for (const Case& c : cases) {
    host::BatchSettings settings;
    const host::SaveTarget* target = host::FindSaveTarget(c.to);
    ASSERT_NE(target, nullptr);
    settings.format = target->format;
    settings.extension = target->extension;
    settings.bits = c.bits;
    settings.outDir = dir / c.to;
    host::BatchSummary summary = host::ConvertBatch(TheFilter(), inputs, settings);
    ASSERT_EQ(summary.converted, 2u) << c.to << ": " << summary.files[0].failure.words;
    for (int i = 0; i < 2; ++i) {
      host::PageInfo info;
      ASSERT_EQ(host::Describe(TheFilter(), summary.files[i].output, 1, &info), SUCCESS);
      EXPECT_EQ(info.bitsPerPixel, c.wantBits[i]) << c.to << " " << summary.files[i].output;
    }
    std::vector<std::uint8_t> got = LoadedRgba(summary.files[0].output);
    ASSERT_EQ(got.size(), SmallPicture().size());
    if (c.wantBits[0] != 32) {  // the transparent pixel
      EXPECT_EQ(got[3], std::string(c.to) == "ico" ? 0 : 255) << c.to;
    }
    EXPECT_EQ(got[7], 255) << c.to;
  }
}

#if !defined(_WIN32)
// What a terminal shows of `bmpf convert INPUTS --out-dir OUT` whose stderr is the terminal (its
// stdout a file, which *out receives).
std::string ShownOnTerminal(const std::vector<std::string>& inputs, const std::string& outDir, std::string* out) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no terminal";
  testsupport::TempFile stdoutFile({}, ".out");
  std::vector<std::string> words = {std::string(BMPF_BIN_DIR) + "/bmpf", "convert"};
  words.insert(words.end(), inputs.begin(), inputs.end());
  words.push_back("--out-dir");
  words.push_back(outDir);
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.Path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, ptsname(master), O_RDWR | O_NOCTTY, 0);
  pid_t pid = -1;
  const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  std::string shown;
  char buffer[4096];
  pollfd ready{master, POLLIN, 0};
  bool exited = !started;
  while (true) {
    const int n = poll(&ready, 1, exited ? 100 : 10000);
    if (n <= 0) break;
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(got));
    int status = 0;
    if (!exited && waitpid(pid, &status, WNOHANG) == pid) exited = true;
  }
  if (!exited) waitpid(pid, nullptr, 0);
  close(master);
  const std::vector<std::uint8_t> bytes = stdoutFile.Read();
  *out = std::string(bytes.begin(), bytes.end());
  return shown;
}
#endif

// On a terminal: a bar redrawn in place, failure lines and the summary (the 'ok' lines go to
// stdout); no bar on a terminal that cannot redraw (TERM=dumb): lines only.
TEST_F(Batch, TerminalShowsABarUnlessItCannot) {
#if defined(_WIN32)
  GTEST_SKIP() << "the terminal is a POSIX pseudo-terminal, which Windows does not have";
#else
  TempDir dir;
  WriteBytes(dir / "bad.bmp", "BM but no more");
  const char* term = std::getenv("TERM");
  const std::string saved = term ? term : "";
  std::string out, dumbOut;
  setenv("TERM", "xterm", 1);
  const std::string shown = ShownOnTerminal({Sample("pal8.bmp"), dir / "bad.bmp", Sample("rgb24.bmp")}, dir / "out", &out);
  setenv("TERM", "dumb", 1);
  const std::string dumb = ShownOnTerminal({Sample("pal8.bmp"), dir / "bad.bmp"}, dir / "dumb", &dumbOut);
  if (term) setenv("TERM", saved.c_str(), 1); else unsetenv("TERM");

  EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
  EXPECT_NE(shown.find("] 3/3, 1 failed"), std::string::npos) << shown;
  EXPECT_NE(shown.find("failed " + dir / "bad.bmp" + ": "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("ok "), std::string::npos) << shown;
  EXPECT_TRUE(std::regex_search(shown, std::regex(R"(converted 2, failed 1, [0-9]+\.[0-9]{2} s)")))
      << shown;
  EXPECT_NE(out.find("ok " + Sample("pal8.bmp") + " -> "), std::string::npos) << out;
  EXPECT_EQ(dumb.find("\r["), std::string::npos) << dumb;
  EXPECT_EQ(dumb.find("\033"), std::string::npos) << dumb;
  EXPECT_NE(dumb.find("failed " + dir / "bad.bmp" + ": "), std::string::npos) << dumb;
  EXPECT_NE(dumbOut.find("ok " + Sample("pal8.bmp") + " -> "), std::string::npos) << dumbOut;
#endif
}

// ---------------------------------------------------------------------------------------------
// bmpf convert IN... --out-dir DIR

// On a pipe: one line per file, the summary last, status 1 when a file failed, 0 otherwise.
TEST(BmpfConvertBatch, ReportsEveryFileAndTheSummary) {
  TempDir dir;
  WriteBytes(dir / "bad.ico", std::string("\0\0\1\0\1\0", 6));
  hosttest::RunResult r = hosttest::RunBmpf({"convert", Sample("pal8.bmp"), dir / "bad.ico",
                                             Sample("multi.ico"), "--out-dir", dir / "out",
                                             "--jobs", "2"});
  EXPECT_EQ(r.status, 1) << r.err;
  // What was made on stdout, failures and the summary on stderr.
  std::vector<std::string> lines;
  const std::string both = r.out + r.err;
  for (std::size_t at = 0, nl; (nl = both.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(both.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 4u) << both;
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("ok "), std::string::npos) << r.err;
  int ok = 0, failed = 0;
  for (int i = 0; i < 3; ++i) {
    if (lines[i].rfind("ok ", 0) == 0) {
      ++ok;
      const std::string out = Literal((dir.Path() / "out").string()) + "[/\\\\]";
      EXPECT_TRUE(std::regex_match(lines[i], std::regex("ok .*/samples/pal8\\.bmp -> " + out + "pal8\\.png")) ||
                  std::regex_match(lines[i], std::regex("ok .*/samples/multi\\.ico -> " + out + "multi-1\\.png, " +
                                                        out + "multi-2\\.png, " + out + "multi-3\\.png")))
          << lines[i];
    } else {
      ++failed;
      EXPECT_TRUE(std::regex_match(lines[i], std::regex("failed " + Literal(dir / "bad.ico") +
                                                         ": [a-z][^()]* \\(ERR_[A-Z_]+ -[0-9]+\\)")))
          << lines[i];
    }
  }
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(failed, 1);
  EXPECT_TRUE(std::regex_match(lines[3], std::regex(R"(converted 2, failed 1, [0-9]+\.[0-9]{2} s)")))
      << lines[3];
  for (const char* page : {"out/multi-1.png", "out/multi-2.png", "out/multi-3.png"})
    EXPECT_TRUE(fs::exists(dir / page)) << page;
  EXPECT_FALSE(fs::exists(dir / "out/multi.png"));

  r = hosttest::RunBmpf({"convert", Sample("pal8.bmp"), Sample("rgb24.bmp"), "--out-dir",
                         dir / "bmp", "--to", "os2", "--bits", "8"});
  EXPECT_EQ(r.status, 0) << r.err;
  host::PageInfo info;
  ASSERT_EQ(host::Describe(TheFilter(), dir / "bmp/rgb24.bmp", 1, &info), SUCCESS);
  EXPECT_EQ(info.format, FMT_OS2);
  EXPECT_EQ(info.bitsPerPixel, 8);
}

// Folders with --recursive: every image below, each output in its folder relative to the
// input folder; other files and what is already under the output folder are left alone.
// Without --recursive a folder fails as one.
TEST(BmpfConvertBatch, FoldersKeepTheirRelativeFolders) {
  TempDir dir;
  fs::create_directories(dir.Path() / "in/sub/deeper");
  fs::copy_file(Sample("pal8.bmp"), dir / "in/pal8.bmp");
  fs::copy_file(Sample("rle4.bmp"), dir / "in/sub/rle4.BMP");
  fs::copy_file(Sample("arrow.cur"), dir / "in/sub/deeper/arrow.cur");
  WriteBytes(dir / "in/notes.txt", "not an image");
  fs::create_directories(dir.Path() / "in/out");
  fs::copy_file(Sample("rgb24.bmp"), dir / "in/out/old.bmp");
  hosttest::RunResult r = hosttest::RunBmpf(
      {"convert", dir / "in", Sample("rgb1.bmp"), "--out-dir", dir / "in/out", "--recursive", "--to", "bmp"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* made : {"in/out/pal8.bmp", "in/out/sub/rle4.bmp", "in/out/sub/deeper/arrow.bmp", "in/out/rgb1.bmp"})
    EXPECT_TRUE(fs::is_regular_file(dir / made)) << made << "\n" << r.out;
  EXPECT_FALSE(fs::exists(dir / "in/out/out")) << r.out;
  EXPECT_FALSE(fs::exists(dir / "in/out/notes.bmp"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
  EXPECT_NE(r.err.find("converted 4, failed 0"), std::string::npos) << r.err;

  r = hosttest::RunBmpf({"convert", dir / "in", "--out-dir", dir / "flat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("failed " + dir / "in" + ": is a folder (--recursive converts the images in it)"),
            std::string::npos)
      << r.err;
}

// An icon of several pages becomes one icon of all its pages when the target is an icon.
TEST(BmpfConvertBatch, IconTargetKeepsEveryPage) {
  TempDir dir;
  const hosttest::RunResult r =
      hosttest::RunBmpf({"convert", Sample("multi.ico"), Sample("pal8.bmp"), "--out-dir", dir / "out", "--to", "ico"});
  ASSERT_EQ(r.status, 0) << r.err;
  host::PageInfo info;
  ASSERT_EQ(host::Describe(TheFilter(), dir / "out/multi.ico", 3, &info), SUCCESS);
  EXPECT_EQ(info.pages, 3);
  EXPECT_EQ(info.width, 48);
  ASSERT_EQ(host::Describe(TheFilter(), dir / "out/pal8.ico", 1, &info), SUCCESS);
  EXPECT_EQ(info.pages, 1);
}

// --no-clobber: a re-run converts only what is missing (a page of an icon too), keeps what is
// there byte for byte, and counts the files it kept whole as skipped.
TEST(BmpfConvertBatch, NoClobberKeepsWhatExistsAndCountsIt) {
  TempDir dir;
  const std::vector<std::string> args = {"convert", Sample("pal8.bmp"), Sample("multi.ico"), Sample("rgb24.bmp"),
                                         "--out-dir", dir / "out", "--no-clobber"};
  hosttest::RunResult r = hosttest::RunBmpf(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("converted 3, skipped 0, failed 0"), std::string::npos) << r.err;
  WriteBytes(dir / "out/pal8.png", "mine");
  fs::remove(dir / "out/multi-2.png");
  fs::remove(dir / "out/rgb24.png");
  r = hosttest::RunBmpf(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("converted 2, skipped 1, failed 0"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("kept " + Sample("pal8.bmp") + " -> " + (dir.Path() / "out" / "pal8.png").string() + " (exists)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ok " + Sample("multi.ico") + " -> " + (dir.Path() / "out" / "multi-2.png").string() + "\n"),
            std::string::npos)
      << r.out;
  const std::vector<std::uint8_t> mine = testsupport::ReadFileBytes(dir / "out/pal8.png");
  EXPECT_EQ(std::string(mine.begin(), mine.end()), "mine");
  EXPECT_TRUE(fs::exists(dir / "out/rgb24.png"));
  // Without it, outputs are replaced and the summary has no skipped count.
  r = hosttest::RunBmpf({"convert", Sample("pal8.bmp"), "--out-dir", dir / "out"});
  EXPECT_NE(r.err.find("converted 1, failed 0"), std::string::npos) << r.err;
  EXPECT_NE(testsupport::ReadFileBytes(dir / "out/pal8.png"), mine);
}

TEST(BmpfConvertBatch, UsageErrorsExitWithStatus2) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"convert", "--out-dir", "/tmp"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--to", "gif"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--bits", "8"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--jobs", "none"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--jobs", "0"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--jobs", "2x"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--to", "bmp", "--bits", "5"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--to", "bmp", "--bits", "0x8"},
           {"convert", Sample("pal8.bmp"), "--out-dir", "/tmp", "--to", "ico", "--bits", "16"}}) {
    hosttest::RunResult r = hosttest::RunBmpf(args);
    EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
  }
  hosttest::RunResult help = hosttest::RunBmpf({"convert", "--help"});
  EXPECT_NE(help.out.find("--out-dir DIR"), std::string::npos);
  EXPECT_NE(help.out.find("'-2', '-3'"), std::string::npos);
}

}  // namespace

// The default number of workers: a control group's quota in whole CPUs, rounded up, and no
// limit where the quota says none or cannot be read.
TEST(UsableCpus, QuotaBecomesWholeCpus) {
  const struct {
    const char* cpuMax;
    std::optional<unsigned> cpus;
  } cases[] = {
      {"200000 100000", 2u}, {"150000 100000", 2u}, {"50000 100000", 1u}, {"100000 100000", 1u},
      {"max 100000", std::nullopt}, {"", std::nullopt}, {"200000", std::nullopt},
      {"-1 100000", std::nullopt}, {"100000 0", std::nullopt}, {"12x 100000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::files::CpusOfQuota(c.cpuMax), c.cpus) << '"' << c.cpuMax << '"';
  EXPECT_EQ(host::files::CpusOfQuota(-1, 100000), std::nullopt);
  EXPECT_EQ(host::files::CpusOfQuota(700000, 100000), 7u);
  const unsigned cpus = host::files::UsableCpus();
  EXPECT_GE(cpus, 1u);
#if defined(__linux__)
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_LE(cpus, static_cast<unsigned>(CPU_COUNT(&set)));
#endif
}

namespace {

// What a worker runs a conversion through answers every exception a conversion may throw as the
// failure of that one file, in the words ConvertBatch gives them, rather than letting it leave
// the worker thread (std::terminate).
TEST(CaughtConversion, AnswersThrownExceptionsAsTheFilesFailure) {
  struct Case {
    const char* name;
    std::function<host::ConversionResult()> convert;
    std::int32_t code;
    std::string words;
    bool resultWords;
  };
  const std::vector<Case> cases = {
      {"success", [] { return host::ConversionResult{SUCCESS, "in.ico", "", true, {}, {}}; }, SUCCESS, "", true},
      {"bad_alloc", []() -> host::ConversionResult { throw std::bad_alloc(); }, ERR_NOMEM,
       codes::ResultText(ERR_NOMEM), true},
      {"length_error", []() -> host::ConversionResult { throw std::length_error("vector too long"); }, ERR_BAD_PARAM,
       "vector too long", false},
      {"filesystem_error",
       []() -> host::ConversionResult {
         throw fs::filesystem_error("cannot look", std::make_error_code(std::errc::permission_denied));
       },
       ERR_BAD_PARAM, fs::filesystem_error("cannot look", std::make_error_code(std::errc::permission_denied)).what(),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const host::ConversionResult r = host::CaughtConversion("in.ico", c.convert);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.file, "in.ico");
    EXPECT_EQ(r.words, c.words);
    EXPECT_EQ(r.resultWords, c.resultWords);
  }
}

}  // namespace
