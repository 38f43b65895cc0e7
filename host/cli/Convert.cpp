// bmpf convert: one file (one page, every page, or headerless data) to PNG, bitmap, icon or
// cursor; with --out-dir, many files at once (Batch.cpp).
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "AtomicFile.h"
#include "TemporaryFile.h"
#include "Command.h"
#include "Convert.h"
#include "Describe.h"
#include "FilterCalls.h"
#include "IconBuild.h"
#include "IconPages.h"
#include "Batch.h"
#include "Names.h"
#include "Path.h"

namespace bmpf {
namespace {

// The constructor joins this text to kBatchConvertHelp. It repeats ranges that the parsing code
// below checks, such as 1 to 256 for --sizes, so a changed range has to be changed in both places.
constexpr const char* kConvertHelp =
    "Usage: bmpf convert IN OUT [--page N | --all-pages] [--format NAME] [--bits N]\n"
    "       bmpf convert IN... OUT.ico|OUT.cur [--sizes 16,32,48,256] [--hotspot X,Y]\n"
    "       bmpf convert IN - --to FORMAT\n"
    "       bmpf convert --raw WIDTHxHEIGHTxBITS[:rle4|:rle8|:bitfields] [--offset N]\n"
    "                    [--masks R,G,B] IN OUT\n"
    "\n"
    "Loads IN through the filter (info query first, then a bitmap set up from it, then the\n"
    "load), or reads it as a PNG file when it is one, and writes OUT. OUT.png is written as an 8-bit PNG: RGB when every pixel is opaque,\n"
    "RGBA otherwise, except that a palette bitmap (1, 4 or 8 bits) keeps its palette and indices\n"
    "as a palette PNG of the same depth, and any other picture of at most 256 colours whose\n"
    "pixels are each opaque or fully transparent becomes a palette PNG of 1, 2, 4 or 8-bit\n"
    "indices (tRNS for the transparent entries). Icon and cursor transparency is kept (the alpha bytes of\n"
    "a 32-bit page, otherwise the AND mask); a 32-bit bitmap keeps its fourth bytes as alpha when\n"
    "they are not all 0 or its header's alpha mask says so; other bitmaps are opaque. A depth and\n"
    "compression the filter does not decode (RLE8 other than at 8 bits, RLE4 other than at 4, bit\n"
    "fields other than at 16 and 32, JPEG, PNG, OS/2 Huffman or RLE24 data) is refused with its\n"
    "name; 'bmpf info' still describes such a file.\n"
    "OUT.bmp, OUT.ico and OUT.cur (or any name with --format) are written by the filter.\n"
    "\n"
    "Options:\n"
    "  --page N      the icon or cursor page to convert, from 1 (default: the largest page, the\n"
    "                deepest among pages of one size; to an icon or cursor: every page); a page\n"
    "                the file does not have is a usage error naming the count\n"
    "  --all-pages   convert every page of an icon or cursor: OUT-1.png, OUT-2.png, ... (the\n"
    "                page number goes before the extension); a bitmap file gives OUT-1.png.\n"
    "                The pages are converted in parallel (--jobs N threads; default: the CPUs\n"
    "                this process may use); new files are flushed to the disk once, at the\n"
    "                end, and a file replaced before its rename, as --out-dir does\n"
    "  --raw WxHxB   IN is headerless pixel data W pixels wide, H rows high (a negative H means\n"
    "                the first row is the top row; otherwise the bottom row) and B bits per pixel\n"
    "                (1, 4, 8, 16, 24, 32); ':rle4' or ':rle8' for RLE data, ':bitfields' for\n"
    "                16-bit bit-field data. Palette images use the kernel's default palette.\n"
    "  --offset N    raw data: the data starts N bytes into IN (decimal or 0x hex; default 0)\n"
    "  --masks R,G,B raw 16-bit data: red, green and blue masks (e.g. 0xF800,0x7E0,0x1F)\n"
    "  --format NAME what OUT is when it is not a PNG: bmp, bmp-rle, os2, os2-core, ico,\n"
    "                ico-png (every page PNG data) or cur (default: from OUT's extension,\n"
    "                .bmp, .ico or .cur)\n"
    "  --bits N      depth to write with the filter: 1, 4, 8, 16, 24 or 32 (default: IN's\n"
    "                when the format takes it, else 24; a PNG IN gives 8 bits of its own\n"
    "                palette when every entry is opaque, 24 when opaque, 32 with alpha;\n"
    "                icons and cursors: see --png-from);\n"
    "                PNG pages (ico-png) take 24 or 32\n"
    "  --sizes LIST  icons and cursors: one page per size (e.g. 16,32,48,256, each once),\n"
    "                resampled from IN (its largest page). Without it, a picture larger than\n"
    "                256 pixels becomes pages of 16, 24, 32, 48, 64, 128 and 256 (a cursor's\n"
    "                up to 128)\n"
    "  --png-from N  icons: new pages N pixels wide and wider are PNG data (default 256;\n"
    "                0: every page); the others are bitmap pages with the AND mask, at --bits\n"
    "                or, by default, 32 bits with alpha when the picture has soft edges\n"
    "                (partly transparent pixels), else the smallest depth that keeps its\n"
    "                colours exactly: 1, 4, 8 or 24. Cursors have no PNG pages\n"
    "  --hotspot X,Y cursors: the hot spot of every page (default: IN's own, else 0,0); with\n"
    "                --sizes it is in IN's pixels and scaled onto each page; outside IN it is\n"
    "                refused\n"
    "  --alpha-threshold N\n"
    "                icon and cursor bitmap pages: pixels whose alpha is below N (0 to 256,\n"
    "                default 128) are transparent in the AND mask\n"
    "  --background COLOR\n"
    "                what transparent pixels are laid over in outputs without a mask below 32\n"
    "                bits (bitmaps, OS/2 bitmaps): white, black or #RRGGBB (default white)\n"
    "  --dither D    palette outputs of more colours than the palette holds: the quantizer's\n"
    "                dithering, 0 (none) to 1 (full, the default)\n"
    "  --no-clobber  refuse to write OUT when it exists\n"
    "  --strict      refuse a page whose pixel data ends before its last row (RLE data without\n"
    "                its end code, rows cut short) or has faults (RLE codes outside the picture,\n"
    "                palette indices past its colours), which is otherwise read as it stands\n"
    "                with a warning on stderr\n"
    "  --to FORMAT   OUT '-': the format written to standard output (png or a --format name);\n"
    "                standard output must not be a terminal\n"
    "  --max-pixels N  refuse pages of more than N pixels (width x height) before decoding\n"
    "                them (default 134217728; 0: no limit)\n"
    "  --max-input-bytes N\n"
    "                the most read from a pipe (IN may be a FIFO or '<(...)'), which is read once\n"
    "                into a temporary file (default 2147483648)\n"
    "  --help        show this text\n"
    "  --            ends the options: a name starting with '-' may follow\n"
    "\n"
    "With several INs, OUT is an icon or cursor with one page per IN, in order. An icon or\n"
    "cursor IN written to an icon or cursor carries every page in its own form (depth, bitmap\n"
    "or PNG data, hot spot) unless --page selects one.\n"
    "\n"
    "OUT is written beside itself under a temporary name and renamed over OUT only when it is\n"
    "complete: a failed or interrupted conversion leaves an existing OUT as it was. IN and OUT\n"
    "may be the same file.\n"
    "\n"
    "Memory: a bitmap file IN of more than 64 MiB of pixel data or 128 Mi pixels is converted\n"
    "in bands, whatever its size, to PNG and to a bitmap at IN's depth or at 16, 24 or 32\n"
    "bits: plain rows are read from IN a band at a time; run-length data (and rows cut short)\n"
    "go to a scratch file beside OUT first (as large as IN's pixels, unnamed, gone with the\n"
    "process) and OUT is written from there. So is a PNG IN of more than 16 Mi pixels to a\n"
    "bitmap when it is opaque (a palette PNG at 8 bits, any other above 8) and not interlaced,\n"
    "and an icon or cursor page stored as such a PNG to PNG, or to a bitmap above 8 bits when\n"
    "it is opaque. What holds the whole picture in memory: palette outputs of more colours\n"
    "than they hold (the quantizer) or of another palette depth, PNGs with transparency to\n"
    "bitmaps, icon and cursor outputs (--sizes resamples the whole picture), icon and cursor\n"
    "pages in bitmap form, and raw INs.\n"
    "\n"
    "On failure prints one line per failed page to stderr, naming the file and the result\n"
    "code, and exits with status 1.\n";

// Splits at the colon first, then at each 'x': "640x-480x8:rle8" gives kind "rle8" and the values
// 640, -480 and 8. The depth is not checked here, and *raw may be partly filled when the result is
// false, so a caller must drop it then.
bool ParseRawGeometry(const std::string& text, host::RawGeometry* raw, std::string* error) {
  std::string geometry = text;
  std::string kind;
  if (auto colon = geometry.find(':'); colon != std::string::npos) {
    kind = geometry.substr(colon + 1);
    geometry.resize(colon);
  }
  std::int32_t values[3] = {};
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    // The third field runs to the end of the text instead of to another 'x', so "1x2x3x4" hands
    // "3x4" to ParseInteger as one number.
    std::size_t x = k < 2 ? geometry.find('x', start) : geometry.size();
    if (x == std::string::npos ||
        !ParseInteger(std::string_view(geometry).substr(start, x - start), &values[k])) {
      *error = "--raw needs WIDTHxHEIGHTxBITS, not '" + text + "'";
      return false;
    }
    // After the third field this lies past the end, which does no harm because the loop is over.
    start = x + 1;
  }
  raw->width = values[0];
  raw->height = values[1];
  raw->bitsPerPixel = values[2];
  // A negative height means top-down rows. INT32_MIN is refused along with 0 because its row
  // count, the negated value, does not fit in 32 bits.
  if (raw->width <= 0 || raw->height == 0 || raw->height == INT32_MIN) {
    *error = "--raw needs a width above 0 and a height other than 0";
    return false;
  }
  if (kind.empty()) {
    raw->format = FMT_RAW;
  } else if (kind == "rle4") {
    raw->format = FMT_RAW_RLE4;
  } else if (kind == "rle8") {
    raw->format = FMT_RAW_RLE8;
  } else if (kind == "bitfields") {
    raw->format = FMT_RAW_BITFIELDS;
  } else {
    *error = "--raw compression must be rle4, rle8 or bitfields, not '" + kind + "'";
    return false;
  }
  return true;
}

// Three numbers in the order red, green, blue: in "0xF800,0x7E0,0x1F" the commas are at 6 and 12,
// so the fields start at 0, 7 and 13. On false *masks may already hold the first values.
bool ParseMasks(const std::string& text, std::array<std::uint32_t, 3>* masks) {
  std::size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    // As in ParseRawGeometry, the last field takes all that is left, so a fourth number ends up
    // inside the third field.
    std::size_t comma = k < 2 ? text.find(',', start) : text.size();
    if (comma == std::string::npos ||
        !ParseInteger(std::string_view(text).substr(start, comma - start), &(*masks)[k]))
      return false;
    start = comma + 1;
  }
  return true;
}

// The position of the extension's dot in a file name, or npos.
std::size_t ExtensionDot(const std::string& name) {
  // A dot before the last slash belongs to a directory: in "out.d/page" the dot is at 3 and the
  // slash at 5, so the name has no extension. Without this test PageFileName would put the page
  // number into the directory's name.
  std::size_t slash = name.find_last_of('/');
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
  return dot;
}

// The lower-case extension of a file name with its dot, or "".
std::string Extension(const std::string& name) {
  std::size_t dot = ExtensionDot(name);
  if (dot == std::string::npos) return "";
  std::string ext = name.substr(dot);
  // Lower case lets OUT.PNG be taken as a PNG in Run. The cast to unsigned char is needed because
  // tolower is undefined for negative values, which the bytes of non-ASCII names can be.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// OUT with "-N" before its extension.
std::string PageFileName(const std::string& out, std::int32_t page) {
  // For page 3 "icons/out.png" becomes "icons/out-3.png", and "out" becomes "out-3".
  std::size_t dot = ExtensionDot(out);
  if (dot == std::string::npos) return out + "-" + std::to_string(page);
  return out.substr(0, dot) + "-" + std::to_string(page) + out.substr(dot);
}

// A save target's format code by name; false for a name no target has.
bool ParseFormat(const std::string& name, std::int32_t* format) {
  // *format is written just when the name is found, so a failed lookup leaves the caller's setting
  // as it was.
  const host::SaveTarget* target = host::FindSaveTarget(name);
  if (target) *format = target->format;
  return target != nullptr;
}

// "16,32,48,256": sizes from 1 to 256.
bool ParseSizes(const std::string& text, std::vector<std::int32_t>* sizes) {
  // Appends to *sizes as it goes. "16,32" gives 16 from the field at 0 and 32 from the field at 3;
  // start is then 6, past the length 5, and the loop ends.
  std::size_t start = 0;
  // The test is <= so that a trailing comma or an empty text still yields one last, empty field.
  // That field cannot slip through, as size starts at 0 and the range begins at 1.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::int32_t size = 0;
    if (!ParseInteger(std::string_view(text).substr(start, comma - start), &size) || size < 1 ||
        size > host::kPngPageSize)
      return false;
    sizes->push_back(size);
    start = comma + 1;
  }
  return !sizes->empty();
}


bool StdoutIsTerminal() {
#ifdef _WIN32
  // _isatty promises no more than a nonzero value for a terminal, while POSIX isatty answers
  // exactly 1.
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) == 1;
#endif
}


// Copies the file to standard output; false with the error line printed.
bool CopyToStdout(const std::string& path) {
  std::FILE* in = host::Path(path).Open("rb");
  if (!in) {
    // The failure is shown under "-", the name the user gave, and not under that of the temporary
    // file.
    ReportWords("-", host::SystemWords(errno));
    return false;
  }
  // 64 KiB, static to keep it off the stack; the function must therefore not run on two threads at
  // once.
  static char chunk[1 << 16];
  bool ok = true;
  while (ok) {
    // A read shorter than the chunk means the end of the file or a read error; ferror tells the
    // two apart after the loop. An empty file reads 0 bytes, writes 0 and counts as success.
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
    ok = std::fwrite(chunk, 1, n, stdout) == n;
    if (n < sizeof chunk) break;
  }
  // The flush is part of the check because a full disk or a closed pipe may show up when the
  // buffered bytes leave, after each fwrite has succeeded.
  ok = !std::ferror(in) && std::fflush(stdout) == 0 && ok;
  // Saved before fclose, which may change errno.
  const int error = errno;
  std::fclose(in);
  if (!ok) ReportWords("-", "cannot write standard output: " + host::SystemWords(error));
  return ok;
}

// The inputs of one conversion, opened (pipes spooled), with the names they were given.
struct Sources {
  // given[i] and opened[i] belong to the same input: Run adds to both in step, and Shown relies on
  // it.
  std::vector<std::string> given;
  std::vector<std::unique_ptr<Input>> opened;

  std::vector<std::string> Names() const {
    // These are the names to read from, which for a pipe differ from the given ones; messages have
    // to go through Shown.
    std::vector<std::string> names;
    for (const auto& input : opened) names.push_back(input->Name());
    return names;
  }
  // The name a message shows for file: the given name of an input, else file.
  const std::string& Shown(const std::string& file) const {
    // Returns a reference to the given name or to the argument itself, so the result must not
    // outlive file. When the same input is listed twice the first match answers, and its given
    // name is as good.
    for (std::size_t i = 0; i < opened.size(); ++i)
      if (opened[i]->Name() == file) return given[i];
    return file;
  }
};

// Reports a conversion to out: its data-end warnings, or its failure; whether it succeeded.
bool ReportConversion(const Sources& sources, const host::ConversionResult& r, const std::string& out,
                      const std::string& shownOut, const std::string& what) {
  // A success can still carry warnings about pixel data that ends early or has faults; they are
  // printed, and the result stays true.
  if (r.code == SUCCESS) {
    ReportDataEnds(r.dataEnds, [&](const std::string& file) { return sources.Shown(file); });
    return true;
  }
  // A failure may concern OUT, which for standard output is a temporary file. The comparison with
  // out turns that name back into the one to show, "-".
  const std::string& file = r.file == out ? shownOut : sources.Shown(r.file);
  ReportWords(file, what + FailureWords(r));
  return false;
}

// Converts one page (or the raw data; with several inputs or --sizes, a whole icon) to out;
// false with a message printed. Messages name the files as they were given (OUT as shownOut).
bool ConvertOne(Context& ctx, const Sources& sources, const std::string& out, const std::string& shownOut,
                const host::ConversionSettings& settings, const std::string& what,
                const std::vector<std::int32_t>& sizes) {
  // Asked before the conversion starts, so that a target that cannot be written is refused without
  // decoding the inputs.
  if (const std::string refused = host::RefusedTarget(out); !refused.empty()) {
    ReportWords(shownOut, refused);
    return false;
  }
  // The conversion gets the opened names and the real out, while sources and shownOut go along for
  // the messages.
  return ReportConversion(sources, host::ConvertFiles(*ctx.filter, sources.Names(), out, settings, sizes), out,
                          shownOut, what);
}

// Converts to a temporary file and copies it to standard output.
int WriteToStdout(Context& ctx, const Sources& sources, const host::ConversionSettings& settings,
                  const std::vector<std::int32_t>& sizes) {
  std::string why;
  // The conversion writes to a named file, so the picture goes through a temporary one. Standard
  // output therefore receives nothing from a conversion that fails. spool has to live until the
  // copy is done, since the file goes with it.
  std::optional<host::TemporaryFile> spool = host::TemporaryFile::Create(&why);
  if (!spool) {
    ReportWords("-", "cannot prepare the output: " + why);
    return kExitFailed;
  }
  const std::string temporary = spool->Name();
  if (!ConvertOne(ctx, sources, temporary, "-", settings, "", sizes)) return kExitFailed;
#ifdef _WIN32
  // In text mode Windows would write each 0x0A byte of the picture as two bytes, 0x0D 0x0A. The
  // mode is set before the first byte is written.
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  return CopyToStdout(temporary) ? kExitOk : kExitFailed;  // the temporary file goes with spool
}

class ConvertCommand : public Command {
 public:
  explicit ConvertCommand(CLI::App& parent)
      : Command(parent, "convert",
                "convert a file (or one or all of its pages) to PNG, bitmap, icon or cursor",
                std::string(kConvertHelp) + kBatchConvertHelp) {
    // The parser fills the text members through these addresses, so the object must stay where it
    // was built. The option pointers are kept for the places where Run must tell an absent option
    // from one with an empty or default value; --strict needs none, its flag says enough.
    outDir_ = Value("--out-dir", &outDirText_);
    to_ = Value("--to", &toText_);
    jobs_ = Value("--jobs", &jobsText_);
    recursive_ = Flag("--recursive", &recursive);
    allPages_ = Flag("--all-pages", &allPagesSet_);
    page_ = Value("--page", &pageText_);
    raw_ = Value("--raw", &rawText_);
    offset_ = Value("--offset", &offsetText_);
    masks_ = Value("--masks", &masksText_);
    format_ = Value("--format", &formatText_);
    bits_ = Value("--bits", &bitsText_);
    sizes_ = Value("--sizes", &sizesText_);
    pngFrom_ = Value("--png-from", &pngFromText_);
    hotspot_ = Value("--hotspot", &hotspotText_);
    alpha_ = Value("--alpha-threshold", &alphaText_);
    background_ = Value("--background", &backgroundText_);
    dither_ = Value("--dither", &ditherText_);
    noClobber_ = Flag("--no-clobber", &noClobberSet_);
    Flag("--strict", &strict_);
    AddInputLimit();
    AddPixelLimit();
  }

  // The order of the checks matters: the limits serve both modes, --out-dir then branches off to
  // RunBatch, and the rest is one conversion. There the output format is settled before --bits,
  // --sizes, --png-from and --hotspot, which depend on it, and all usage errors but a bad page
  // number come before an input is opened.
  int Run(Context& ctx) override {
    std::vector<std::string> files;
    int status = 0;
    std::uint64_t maxInput = 0, maxPixels = 0;
    // On false the helper has put the exit status into status, as Words does below.
    if (!InputLimit(&maxInput, &status) || !PixelLimit(&maxPixels, &status)) return status;
    // IN... --out-dir DIR: many files, in parallel.
    if (Given(outDir_)) {
      // These options mean nothing to a batch and are refused by name. --to, --bits, --jobs,
      // --recursive, --strict and --no-clobber are not listed because RunBatch takes them.
      for (const CLI::Option* single : {allPages_, page_, raw_, offset_, masks_, format_, sizes_, pngFrom_, hotspot_, alpha_,
                                        background_, dither_})
        if (Given(single)) return Usage("unknown option " + single->get_name());
      if (!Words(ctx, &files, &status)) return status;
      if (files.empty()) return Usage("--out-dir needs at least one IN");
      // The depth and the job count go on as unparsed text with their options; their checks for a
      // batch are not made here.
      return RunBatch(ctx, outDirText_, files, to_, toText_, bits_, bitsText_, jobs_, jobsText_, maxPixels,
                      recursive, strict_, noClobberSet_);
    }
    // The reverse of the test above: outside a batch --recursive is refused, and --jobs is
    // accepted just with --all-pages, where the pages are converted in parallel.
    for (const CLI::Option* batchOnly : {jobs_, recursive_})
      if (Given(batchOnly) && !(batchOnly == jobs_ && allPagesSet_)) return Usage("unknown option " + batchOnly->get_name());
    // Stays 0 when --jobs is absent, a value the option itself cannot give because its range
    // starts at 1.
    unsigned jobs = 0;
    if (Given(jobs_)) {
      long long value = 0;
      if (!ParseDecimal(jobsText_, 1, 1024, &value))
        return Usage("--jobs needs a number from 1 to 1024, not '" + jobsText_ + "'");
      jobs = static_cast<unsigned>(value);
    }
    if (!Words(ctx, &files, &status)) return status;
    if (files.size() < 2) return Usage("convert takes IN and OUT");
    // The last word is OUT and the others are inputs: "a.bmp b.bmp x.ico" leaves a.bmp and b.bmp
    // in files.
    const std::string out = files.back();
    files.pop_back();
    const bool toStdout = out == "-";
    if (Given(to_) && !toStdout) return Usage("--to is for OUT '-' (standard output) and --out-dir");
    const bool allPages = allPagesSet_;
    if (allPages && Given(page_)) return Usage("--page and --all-pages exclude each other");
    if (allPages && toStdout) return Usage("--all-pages writes files, not standard output");
    host::ConversionSettings settings;
    settings.maxPixels = maxPixels;
    settings.strict = strict_;
    // Parsed straight into the settings. Whether the file has that page is checked after it has
    // been opened.
    if (Given(page_) && !ParseInteger(pageText_, &settings.page))
      return Usage("--page needs a number, not '" + pageText_ + "'");

    // Declared at this level because settings.raw points into it: it must outlive each conversion
    // below.
    std::optional<host::RawGeometry> raw;
    if (Given(raw_)) {
      if (allPages || Given(page_)) return Usage("raw data has no pages");
      raw.emplace();
      std::string error;
      if (!ParseRawGeometry(rawText_, &*raw, &error)) return Usage(error);
      if (Given(offset_)) {
        // 64 bits, so that the data may start beyond 2 GiB into a large file.
        std::int64_t offset = 0;
        if (!ParseInteger(offsetText_, &offset) || offset < 0)
          return Usage("--offset needs a byte count, not '" + offsetText_ + "'");
        raw->offset = offset;
      }
      if (Given(masks_)) {
        std::array<std::uint32_t, 3> masks{};
        if (!ParseMasks(masksText_, &masks)) return Usage("--masks needs R,G,B, not '" + masksText_ + "'");
        raw->masks = masks;
      }
      settings.raw = &*raw;
    } else if (Given(offset_) || Given(masks_)) {
      return Usage("--offset and --masks are for --raw data");
    }

    // Three ways to the format, strongest first: --format, then --to for standard output, then
    // OUT's extension. With --format the extension no longer counts, and '-' needs no --to.
    if (Given(format_)) {
      if (!ParseFormat(formatText_, &settings.format)) return Usage("unknown --format '" + formatText_ + "'");
      if (Given(to_)) return Usage("--to and --format exclude each other");
    } else if (toStdout) {
      if (!Given(to_)) return Usage("OUT '-' (standard output) needs --to FORMAT");
      if (!ParseFormat(toText_, &settings.format)) return Usage("unknown --to '" + toText_ + "'");
    } else {
      std::string ext = Extension(out);
      // For .png settings.format keeps its starting value. Other extensions are looked up without
      // their dot, ".ico" as "ico".
      if (ext != ".png" && !ParseFormat(ext.empty() ? "" : ext.substr(1), &settings.format))
        return Usage("OUT must end in .png, .bmp, .ico or .cur, or --format must say");
    }
    const bool icon = host::IsIconFormat(settings.format);
    if (Given(bits_)) {
      std::string error;
      // The depths allowed depend on the format, so this has to follow the choice above.
      if (!ParseDepth(bitsText_, settings.format, &settings.bits, &error)) return Usage(error);
    }
    std::vector<std::int32_t> sizes;
    if (Given(sizes_)) {
      if (!icon) return Usage("--sizes is for icons and cursors");
      if (!ParseSizes(sizesText_, &sizes)) return Usage("--sizes needs sizes from 1 to 256, such as 16,32,48,256, not '" + sizesText_ + "'");
      if (files.size() > 1) return Usage("--sizes makes every page from one IN");
      // ParseSizes has checked each number alone; this checks the list as a whole.
      if (const host::Refusal refused = host::CheckSizes(sizes)) return Usage(RefusalWords(refused));
    }
    if (Given(pngFrom_)) {
      // Compared with FMT_ICO and not with the icon flag, which is true for cursors too.
      if (settings.format != FMT_ICO) return Usage("--png-from is for icons (.ico, --format ico)");
      if (!ParseInteger(pngFromText_, &settings.pngFrom) || settings.pngFrom < 0)
        return Usage("--png-from needs a width in pixels (0: every page), not '" + pngFromText_ + "'");
    }
    if (files.size() > 1 && !icon) return Usage("several INs make an icon or cursor: OUT must be one");
    if (files.size() > 1 && (allPages || raw)) return Usage("--all-pages and --raw take one IN");
    if (Given(hotspot_) && settings.format != FMT_CUR) return Usage("--hotspot is for cursors (.cur, --format cur)");
    // Run after the format checks, and given RgbaText so that options left out stay distinct from
    // empty ones.
    if (std::string error; !ParseRgbaOptions(RgbaText(), &settings.rgba, &error)) return Usage(error);
    // An icon or cursor written whole carries every page unless one is asked for.
    // ... and one picture of one is its largest page.
    if (!Given(page_) && !raw) settings.page = 0;

    // Checked before the inputs are opened, so that a pipe is not drained for a run that would be
    // refused.
    if (toStdout && StdoutIsTerminal())
      return Usage("standard output is a terminal: redirect it to a file or a pipe");
    bool exists = false;
    // Called for exists alone: the comma drops the returned words, and ConvertOne asks for them
    // again when it gets that far.
    if (noClobberSet_ && !toStdout && (host::RefusedTarget(out, &exists), exists)) {
      ReportWords(out, "exists; --no-clobber keeps it");
      return kExitFailed;
    }

    Sources sources;
    // The inputs are opened before the filter, so a missing file is reported without loading it.
    // Leaving early releases the inputs already opened through Sources.
    for (const std::string& in : files) {
      sources.given.push_back(in);
      sources.opened.push_back(std::make_unique<Input>());
      if (!sources.opened.back()->Open(in, maxInput)) return kExitFailed;
    }
    // ctx.filter is dereferenced from here on, so no call that uses it may move above this line.
    if (!ctx.OpenFilter()) return kExitFailed;
    // A page the file does not have is the user's mistake, not a page to clamp to.
    if (Given(page_)) {
      // With several inputs each one must have the page. The check reads the opened file, but the
      // message carries the name as typed.
      for (std::size_t i = 0; i < files.size(); ++i)
        if (const host::Refusal bad = host::CheckPageOf(*ctx.filter, sources.opened[i]->Name(), settings.page))
          return Usage(host::Shown(files[i]) + ": " + RefusalWords(bad));
    }

    if (toStdout) return WriteToStdout(ctx, sources, settings, sizes);
    if (!allPages) return ConvertOne(ctx, sources, out, out, settings, "", sizes) ? kExitOk : kExitFailed;

    const std::string& in = files[0];
    host::PageInfo info;
    // Page 1 is described to learn how many pages there are, which the output names need before
    // the conversion starts.
    std::int32_t r = host::Describe(*ctx.filter, sources.opened[0]->Name(), 1, &info);
    if (r != SUCCESS) {
      ReportResult(in, "", r);
      return kExitFailed;
    }
    // A bitmap counts as one page whatever info.pages holds, and so gives just OUT-1.
    const std::int32_t pages = host::IsIconFormat(info.format) ? info.pages : 1;
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(pages));
    for (std::int32_t p = 1; p <= pages; ++p) names.push_back(PageFileName(out, p));
    // The pages are converted in parallel, and reported in page order.
    const std::vector<host::PageConversion> converted =
        host::ConvertEveryPage(*ctx.filter, sources.opened[0]->Name(), info, names, settings, jobs, sizes);
    bool ok = true;
    // Entry i is page i + 1 and belongs to names[i]. A failed page sets the exit status but does
    // not keep the later ones from being reported.
    for (std::size_t i = 0; i < converted.size(); ++i) {
      const host::PageConversion& page = converted[i];
      // A refused target has words of its own, and its conversion result is not looked at.
      if (!page.refusedTarget.empty()) {
        ReportWords(names[i], page.refusedTarget);
        ok = false;
        continue;
      }
      if (!ReportConversion(sources, page.result, names[i], names[i], "page " + std::to_string(i + 1) + ": ")) ok = false;
    }
    return ok ? kExitOk : kExitFailed;
  }

 private:
  RgbaOptionText RgbaText() const {
    auto given = [](const CLI::Option* o, const std::string& text) {
      // Tests the count and not the text, so that an option given with an empty value reaches the
      // parser and can be refused.
      return o->count() > 0 ? std::optional<std::string>(text) : std::nullopt;
    };
    // Filled by position: the order here must match that of the fields of RgbaOptionText.
    return {given(hotspot_, hotspotText_), given(alpha_, alphaText_), given(background_, backgroundText_),
            given(dither_, ditherText_)};
  }

  // Set in the constructor and owned by the CLI11 app, so nothing here deletes them.
  CLI::Option *outDir_, *to_, *jobs_, *recursive_, *allPages_, *page_, *raw_, *offset_, *masks_, *format_, *bits_;
  CLI::Option *sizes_, *pngFrom_, *hotspot_, *alpha_, *background_, *dither_, *noClobber_;
  // Kept as typed and parsed in Run, which lets the usage errors quote the user's own text.
  std::string outDirText_, toText_, jobsText_, pageText_, rawText_, offsetText_, masksText_,
      formatText_, bitsText_, sizesText_, pngFromText_, hotspotText_, alphaText_, backgroundText_, ditherText_;
  bool allPagesSet_ = false;
  bool recursive = false;
  bool noClobberSet_ = false;
  bool strict_ = false;
};

}  // namespace

// Building the command also adds it to parent, so this is to be called once for each parser.
std::unique_ptr<Command> MakeConvertCommand(CLI::App& parent) {
  return std::make_unique<ConvertCommand>(parent);
}

}  // namespace bmpf
