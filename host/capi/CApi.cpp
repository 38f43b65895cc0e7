// The C API over the host library: each call checks its arguments, runs one host operation and
// turns its answer into a status and, on failure, the sentence bmpf prints for it.
#include "bmpf.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "Codes.h"
#include "Checks.h"
#include "AtomicFile.h"
#include "Convert.h"
#include "Describe.h"
#include "Filter.h"
#include "FilterCalls.h"
#include "IconBuild.h"
#include "BitmapPixels.h"
#include "Names.h"
#include "BitmapHeader.h"
#include "Pages.h"
#include "SystemWords.h"
#include "Path.h"
#include "Png.h"
#include "RgbaSave.h"
#include "TemporaryFile.h"
#include "Words.h"

struct bmpf_context {
  host::Filter filter;
  std::string error;
  bool strict = false;     // bmpf_set_strict
  host::DataEnd report;    // of the last page loaded
  std::string warning;     // its warning, "" for a sound page
  // The last file of several pages described or loaded: a program asking for each of its pages
  // in turn is answered in time linear in the page count.
  host::PageDescriptionCache pages;
};

namespace {


// The answer of bmpf_last_error for a null context, which has no error string of its own.
constexpr const char* kNoContext = "no context (bmpf_context_new returned NULL)";

// The filter this library uses when none is named: BMPF_FILTER, else the one beside this
// library (its installed place).
std::string DefaultFilterFile() {
  static const int anchor = 0;
  std::string error;
  return host::ChosenFilterPath({}, &error, host::ModuleDirectory(&anchor));
}

// The library's status for a host answer: SUCCESS and DESCRIBED_ONLY (a description) are
// BMPF_OK; DESCRIBED_ONLY from a load is BMPF_ERR_UNSUPPORTED.
bmpf_status StatusOf(std::int32_t code) { return code == SUCCESS ? BMPF_OK : code; }

const char* Words(bmpf_status status) {
  switch (status) {
    case BMPF_OK: return "success";
    case BMPF_ERR_ARGUMENT: return "bad argument";
    case BMPF_ERR_BUFFER: return "the buffer is too small for the image";
    case BMPF_ERR_UNSUPPORTED: return codes::ResultText(DESCRIBED_ONLY);
    case BMPF_ERR_LIBRARY: return "the filter could not be loaded";
    case BMPF_ERR_DESCRIBED_ONLY: return codes::ResultText(DESCRIBED_ONLY);
    default: return codes::ResultText(status);
  }
}

const char* Name(bmpf_status status) {
  switch (status) {
    case BMPF_OK: return "BMPF_OK";
    case BMPF_ERR_ARGUMENT: return "BMPF_ERR_ARGUMENT";
    case BMPF_ERR_BUFFER: return "BMPF_ERR_BUFFER";
    case BMPF_ERR_UNSUPPORTED: return "BMPF_ERR_UNSUPPORTED";
    case BMPF_ERR_LIBRARY: return "BMPF_ERR_LIBRARY";
    case BMPF_ERR_DESCRIBED_ONLY: return "BMPF_ERR_DESCRIBED_ONLY";
    default: return codes::ResultName(status);
  }
}

// Records the failure as bmpf words it ("a.bmp: not a bitmap, icon or cursor file (ERR_FORMAT
// -9)"), with `detail` in place of the code's words when given; answers status.
bmpf_status Fail(bmpf_context* ctx, const std::string& subject, bmpf_status status, const std::string& detail = {}) {
  // Called with an empty detail, the sentence uses the status's general words. The old sentence is
  // replaced, so after several failures in one call the last one stands.
  ctx->error = subject + ": " + (detail.empty() ? Words(status) : detail) + " (" + Name(status) + " " +
               std::to_string(status) + ")";
  return status;
}

// Where a page that only PNG data holds can go.
std::string PngAdvice(const host::Refusal& r) {
  if (r.png) return "set png_page in bmpf_save_options";  // a page edit
  return r.format == FMT_CUR ? "a cursor has no PNG pages; write an icon with format \"ico-png\""
                             : "format \"ico-png\" stores it";
}

// The library's refusal in the C API's terms (its argument and field names): BMPF_ERR_BAD_BPP
// for a depth, BMPF_ERR_BAD_PAGE for a page, else BMPF_ERR_ARGUMENT: the caller asked for what
// no call can do.
// Why a strict read refuses a page whose data ended early or has faults.
std::string StrictRefusalWords(const host::DataEnd& end) {
  return bmpf::DataEndProblem(end) + ": strict reading refuses " + (end.Ended() ? "a file cut short" : "damaged pixel data");
}

// A page the file does not have: `page` asked of a file of `pages`.
host::Refusal BadPage(std::int64_t page, std::int64_t pages) {
  host::Refusal refused;
  refused.what = host::Refused::kBadPage;
  refused.code = ERR_BAD_PAGE;
  refused.actual = page;
  refused.limit = pages;
  return refused;
}

bmpf_status Refuse(bmpf_context* ctx, const std::string& subject, const host::Refusal& r) {
  using host::Refused;
  std::string words;
  switch (r.what) {
    case Refused::kRleDataEnds:
    case Refused::kPixelDataEnds:
    case Refused::kDataFaults: {
      // A strict conversion's refusal, in the words of a strict load's.
      host::DataEnd end;
      end.height = r.limit;
      if (r.what == Refused::kDataFaults) {
        end.faults = r.faults;
        end.faultRow = r.actual;
        end.indexRow = r.indexRow;
        end.colours = r.colours;
      } else {
        end.rle = r.what == Refused::kRleDataEnds;
        end.row = r.actual;
      }
      return Fail(ctx, subject, BMPF_ERR_READ, StrictRefusalWords(end));
    }
    case Refused::kDepth:
      return Fail(ctx, subject, BMPF_ERR_BAD_BPP, "bits " + std::to_string(r.actual) + ": a depth is 0, 1, 4, 8, 16, 24 or 32");
    case Refused::kDepthForPng:
      return Fail(ctx, subject, BMPF_ERR_BAD_BPP, "bits " + std::to_string(r.actual) + " for png: PNG files take bits 0");
    case Refused::kIconDepth:
      return Fail(ctx, subject, BMPF_ERR_BAD_BPP, "bits 16 is not an icon or cursor depth: 1, 4, 8, 24 or 32");
    case Refused::kPngPageDepth:
      return Fail(ctx, subject, BMPF_ERR_BAD_BPP,
                  "bits " + std::to_string(r.actual) + " for ico-png: PNG pages are 0, 24 or 32 bits");
    case Refused::kAlphaThreshold:
      words = "alpha_threshold " + std::to_string(r.actual) + ": from 0 to " + std::to_string(r.limit);
      break;
    case Refused::kDither: words = "dither_percent " + std::to_string(r.actual) + ": from 0 to " + std::to_string(r.limit); break;
    case Refused::kHotspot:
      words = "hotspot_x, hotspot_y " + std::to_string(r.x) + ", " + std::to_string(r.y) + ": outside the page of " +
              std::to_string(r.width) + " x " + std::to_string(r.height) + " pixels";
      break;
    case Refused::kFileChanged: return Fail(ctx, subject, BMPF_ERR_READ, "the file changed while it was being read");
    case Refused::kTooLittleData:
      return Fail(ctx, subject, BMPF_ERR_TOO_LARGE,
                  "the page is " + std::to_string(r.width) + " x " + std::to_string(r.height) +
                      " pixels, but the whole file holds only " + std::to_string(r.actual) +
                      " bytes: too little data for a picture that size");
    // The file's layouts the filter does not load, in the command's words (which name no option).
    case Refused::kBitDepth:
    case Refused::kCompression:
    case Refused::kMasks:
      return Fail(ctx, subject, BMPF_ERR_UNSUPPORTED, bmpf::RefusalWords(r));
    case Refused::kDescribedOnly:
      return Fail(ctx, subject, r.code == DESCRIBED_ONLY ? BMPF_ERR_UNSUPPORTED : StatusOf(r.code),
                  bmpf::RefusalWords(r));
    case Refused::kBitmapPageSize:
      words = "a page of " + std::to_string(r.actual) + " pixels is for PNG data, not a bitmap page of up to " +
              std::to_string(r.limit) + " pixels: " + PngAdvice(r);
      break;
    case Refused::kCursorPage:
      words = "a cursor holds bitmap pages of up to " + std::to_string(r.limit) + " pixels, not a page of " +
              std::to_string(r.actual) + " pixels" + (r.png ? " stored as PNG data" : "");
      break;
    case Refused::kTooManyPixels:
      return Fail(ctx, subject, StatusOf(r.code),
                  "the page is " + std::to_string(r.width) + " x " + std::to_string(r.height) +
                      " pixels, more than the library loads (" + std::to_string(r.limit) + ")");
    case Refused::kBadPage:
      words = "page " + std::to_string(r.actual) + " asked, the file has " + std::to_string(r.limit) +
              (r.limit == 1 ? " page" : " pages");
      return Fail(ctx, subject, BMPF_ERR_BAD_PAGE, words);
    default: return Fail(ctx, subject, StatusOf(r.code));
  }
  return Fail(ctx, subject, BMPF_ERR_ARGUMENT, words);
}

// Starts a call: BMPF_OK when ctx can work, the error cleared.
bmpf_status Begin(bmpf_context* ctx) {
  // Without a context there is nowhere to record a sentence, so the status is the whole answer.
  if (!ctx) return BMPF_ERR_ARGUMENT;
  if (!ctx->filter.IsOpen()) return BMPF_ERR_LIBRARY;  // the sentence of bmpf_context_new stays
  // Cleared only once the filter is known to be open, so after a successful call bmpf_last_error
  // gives an empty string.
  ctx->error.clear();
  return BMPF_OK;
}

// The usual last step of a call: success passes through and leaves the error empty, while a
// failing host code is recorded against subject.
bmpf_status Finish(bmpf_context* ctx, const std::string& subject, std::int32_t code) {
  const bmpf_status status = StatusOf(code);
  return status == BMPF_OK ? BMPF_OK : Fail(ctx, subject, status);
}

template <std::size_t N>
void CopyName(char (&out)[N], std::string text) {
  for (char& c : text) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::memset(out, 0, sizeof out);
  std::memcpy(out, text.data(), std::min(text.size(), sizeof out - 1));
}

void FillInfo(const host::PageDescription& d, bmpf_info* out) {
  std::memset(out, 0, sizeof *out);
  const host::PageInfo& info = d.info;
  out->width = info.width;
  out->height = info.height;
  out->bits_per_pixel = info.bitsPerPixel;
  out->page = d.page;
  out->pages = d.pages;
  out->x_dpi = info.xDpi;
  out->y_dpi = info.yDpi;
  if (d.hotspot) {
    out->hotspot_x = d.hotspot->x;
    out->hotspot_y = d.hotspot->y;
  }
  CopyName(out->format, host::FormatName(d.form ? d.form : info.format));
  out->format_code = info.format;
  out->header_size = static_cast<std::int32_t>(d.headerSize);
  CopyName(out->compression, d.compression);
  CopyName(out->orientation, info.viewPerspective == VIEW_TOP_DOWN ? "top-down" : "bottom-up");
}

// The bytes an image of width × height needs in a buffer of `stride`, or 0 when stride is too
// small or the product does not fit.
std::size_t NeededBytes(std::int32_t width, std::int32_t height, std::size_t stride) {
  // Widened before the multiplication, so that a large width does not overflow a 32-bit int.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  if (width <= 0 || height <= 0 || stride < row) return 0;
  const std::size_t rows = static_cast<std::size_t>(height) - 1;
  // Tests by division whether stride * rows + row fits a size_t, since the product itself could
  // wrap. A single row leaves rows at 0, which must not become the divisor.
  if (rows != 0 && stride > (SIZE_MAX - row) / rows) return 0;
  // The last row counts without its padding: width 10, height 3 and stride 64 need 64 * 2 + 40 =
  // 168 bytes, not 192.
  return stride * rows + row;
}

bmpf_status CopyOut(bmpf_context* ctx, const std::string& subject, const host::RgbaImage& image, std::uint8_t* rgba,
                    std::size_t stride, std::size_t size) {
  const std::size_t need = NeededBytes(image.width, image.height, stride);
  if (need == 0)
    return Fail(ctx, subject, BMPF_ERR_ARGUMENT,
                "a stride of " + std::to_string(stride) + " bytes is too small for " + std::to_string(image.width) +
                    " pixels");
  // Both checks come before the copy, so a buffer that is too small is left untouched.
  if (size < need)
    return Fail(ctx, subject, BMPF_ERR_BUFFER,
                "the buffer holds " + std::to_string(size) + " bytes, the image needs " + std::to_string(need));
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  // The source rows are packed at width * 4 bytes and the caller's lie stride bytes apart; bytes
  // between the end of a row and the next stride are not written.
  for (std::int32_t y = 0; y < image.height; ++y)
    std::memcpy(rgba + static_cast<std::size_t>(y) * stride, image.pixels.data() + static_cast<std::size_t>(y) * row, row);
  return BMPF_OK;
}

// A file to read that is there but may not be opened: the system's reason in the sentence
// ("cannot open the file: permission denied"); a missing file is left to the call.
bmpf_status CheckSource(bmpf_context* ctx, const std::string& path) {
  std::FILE* file = host::Path(path).Open("rb");
  if (file) {
    std::fclose(file);
    return BMPF_OK;
  }
  if (errno == ENOENT) return BMPF_OK;
  return Fail(ctx, path, BMPF_ERR_OPEN, std::string(Words(BMPF_ERR_OPEN)) + ": " + host::SystemWords(errno));
}

// A load's failure `status`: the file is opened by the load alone, and only one it could not
// open is looked at again, for the system's reason ("cannot open the file: permission denied").
bmpf_status LoadFailure(bmpf_context* ctx, const std::string& path, bmpf_status status) {
  if (status == BMPF_ERR_OPEN)
    if (bmpf_status why = CheckSource(ctx, path)) return why;
  return status;
}

// What the page just loaded is reported as (bmpf_last_report, bmpf_last_warning), and its refusal
// when the context reads strictly.
bmpf_status TakeReport(bmpf_context* ctx, const std::string& subject, const host::DataEnd& end) {
  ctx->report = end;
  ctx->warning = end ? subject + ": " + bmpf::DataEndWords(end) : std::string();
  if (!end || !ctx->strict) return BMPF_OK;
  return Fail(ctx, subject, BMPF_ERR_READ, StrictRefusalWords(end));
}

// Loads a page, or raw data; BMPF_OK or the failure recorded.
bmpf_status LoadChecked(bmpf_context* ctx, const std::string& path, const std::string& subject, int page,
                        const host::RawGeometry* raw, host::LoadedPage* loaded) {
  ctx->report = host::DataEnd{};
  ctx->warning.clear();
  // A page after the first is of an icon or cursor: the pages of a named file are described
  // once for it (a staged copy of memory is not held past its own call).
  host::IconPageDescriber* pages = raw || subject != path ? nullptr : ctx->pages.PagesOf(ctx->filter, path, page > 1);
  const std::int32_t r = raw ? host::LoadPage(ctx->filter, path, page, raw, loaded)
                             : host::LoadImageFile(ctx->filter, path, page, loaded, {}, nullptr, pages);
  if (loaded->refused) return Refuse(ctx, subject, loaded->refused);
  if (r == DESCRIBED_ONLY) return Fail(ctx, subject, BMPF_ERR_UNSUPPORTED);
  if (r != SUCCESS) return Finish(ctx, subject, r);
  // The loader takes the nearest page it has; a page the file does not have is the caller's
  // mistake, not a page to hand out in its place.
  if (const std::int32_t pages = loaded->iconPage ? loaded->info.pages : 1; !raw && (page < 1 || page > pages)) {
    return Refuse(ctx, subject, BadPage(page, pages));
  }
  return TakeReport(ctx, subject, loaded->dataEnd);
}

void FillReport(const host::DataEnd& end, bmpf_read_report* out, std::size_t size) {
  bmpf_read_report r;
  r.truncated = end.Ended() ? 1 : 0;
  r.end_row = end.Ended() ? end.row : -1;
  r.height = end.height;
  r.faults = end.faults;
  r.fault_row = end.faultRow;
  r.index_row = end.indexRow;
  r.colours = static_cast<std::int32_t>(end.colours);
  std::memcpy(out, &r, std::min(size, sizeof r));
}

// The smallest report a caller may pass: truncated, end_row and height.
constexpr std::size_t kLeastReport = 3 * sizeof(std::int32_t);

bmpf_status LoadInto(bmpf_context* ctx, const std::string& path, const std::string& subject, int page,
                     const host::RawGeometry* raw, std::uint8_t* rgba, std::size_t stride, std::size_t size,
                     std::int32_t* width = nullptr, std::int32_t* height = nullptr) {
  // A null buffer is checked after the load, so that a caller that asks with none (size 0)
  // learns whether the page loads at all: the load's own failure, or BMPF_ERR_BUFFER.
  if (!rgba && size != 0) return Fail(ctx, subject, BMPF_ERR_ARGUMENT, "no pixel buffer");
  host::LoadedPage loaded;
  if (bmpf_status s = LoadChecked(ctx, path, subject, page, raw, &loaded)) return LoadFailure(ctx, path, s);
  host::RgbaImage image;
  std::int32_t r = host::PageToRgba(loaded, &image);
  if (r != SUCCESS) return Finish(ctx, subject, r);
  if (width) *width = image.width;
  if (height) *height = image.height;
  // No buffer at all asks whether the page loads, and its size: the stride is not looked at.
  if (!rgba && size == 0)
    return Fail(ctx, subject, BMPF_ERR_BUFFER,
                "no buffer given; the image is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                    " pixels");
  return CopyOut(ctx, subject, image, rgba, stride, size);
}

host::RgbaSaveOptions SaveOptionsOf(const bmpf_save_options* o) {
  host::RgbaSaveOptions options;
  // Null options mean the defaults of host::RgbaSaveOptions.
  if (!o) return options;
  options.alphaThreshold = o->alpha_threshold;
  options.hotspotX = o->hotspot_x;
  options.hotspotY = o->hotspot_y;
  options.ditherPercent = o->dither_percent;
  // Keeps the low 24 bits: 0xFF102030 becomes 0x102030.
  options.backgroundRgb = o->background_rgb & 0xFFFFFF;
  options.pngPage = o->png_page != 0;
  return options;
}

// The arguments every write shares: a view of the caller's pixels and the options, checked.
bmpf_status CheckPixels(bmpf_context* ctx, const std::string& subject, const std::uint8_t* rgba, int width,
                        int height, std::size_t stride, const bmpf_save_options* options, host::RgbaView* view) {
  *view = host::RgbaView{rgba, width, height, stride};
  if (!rgba) return Fail(ctx, subject, BMPF_ERR_ARGUMENT, "no pixels");
  if (width <= 0 || height <= 0)
    return Fail(ctx, subject, BMPF_ERR_ARGUMENT,
                "an image of " + std::to_string(width) + " x " + std::to_string(height) + " pixels");
  if (NeededBytes(width, height, stride) == 0)
    return Fail(ctx, subject, BMPF_ERR_ARGUMENT,
                "a stride of " + std::to_string(stride) + " bytes is too small for " + std::to_string(width) + " pixels");
  if (const host::Refusal refused = host::CheckRgbaOptions(SaveOptionsOf(options))) return Refuse(ctx, subject, refused);
  const std::int32_t r = host::CheckRgbaView(*view);
  return r == SUCCESS ? BMPF_OK : Fail(ctx, subject, StatusOf(r));
}

// A write's depth for its format, and a cursor's hot spot inside the picture: the library's own
// checks, as the command makes them.
bmpf_status CheckWrite(bmpf_context* ctx, const std::string& subject, std::int32_t format, int bits,
                       const host::RgbaView& view, const bmpf_save_options* options) {
  // A PNG file is written as the picture is: the depth a caller passes (Python's default 8) is
  // not looked at, as it never was; it must still be a depth.
  if (const host::Refusal refused = host::CheckSave(format, bits); refused && refused.what != host::Refused::kDepthForPng)
    return Refuse(ctx, subject, refused);
  const host::RgbaSaveOptions o = SaveOptionsOf(options);
  if (format == FMT_CUR || format == FMT_ICO)
    if (const host::Refusal refused = host::CheckHotspot(o.hotspotX, o.hotspotY, view.width, view.height))
      return Refuse(ctx, subject, refused);
  return BMPF_OK;
}

bmpf_status FormatOf(bmpf_context* ctx, const std::string& subject, const char* format, std::int32_t* code) {
  const host::SaveTarget* target = format ? host::FindSaveTarget(format) : nullptr;
  if (!target) {
    std::string names;
    for (const std::string_view name : host::SaveTargetNames()) names += (names.empty() ? "" : ", ") + std::string(name);
    return Fail(ctx, subject, BMPF_ERR_ARGUMENT,
                std::string("unknown format '") + (format ? format : "(null)") + "' (" + names + ")");
  }
  *code = target->format;
  return BMPF_OK;
}

// The pixels a save is given: rows of RGBA (4 bytes a pixel) or RGB (3, every pixel opaque).
struct CallerPixels {
  const std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  int channels = 4;
};

// CheckPixels for either kind; *view gets the picture's size (and, for RGBA, its pixels).
bmpf_status CheckCallerPixels(bmpf_context* ctx, const std::string& subject, const CallerPixels& p,
                              const bmpf_save_options* options, host::RgbaView* view) {
  if (p.channels == 4) return CheckPixels(ctx, subject, p.data, p.width, p.height, p.stride, options, view);
  *view = host::RgbaView{nullptr, p.width, p.height, p.stride};
  if (!p.data) return Fail(ctx, subject, BMPF_ERR_ARGUMENT, "no pixels");
  if (p.width <= 0 || p.height <= 0)
    return Fail(ctx, subject, BMPF_ERR_ARGUMENT,
                "an image of " + std::to_string(p.width) + " x " + std::to_string(p.height) + " pixels");
  if (p.stride < static_cast<std::size_t>(p.width) * 3)
    return Fail(ctx, subject, BMPF_ERR_ARGUMENT,
                "a stride of " + std::to_string(p.stride) + " bytes is too small for " + std::to_string(p.width) +
                    " RGB pixels");
  if (const host::Refusal refused = host::CheckRgbaOptions(SaveOptionsOf(options))) return Refuse(ctx, subject, refused);
  const std::int32_t r = host::CheckRgbView(host::RgbView{p.data, p.width, p.height, p.stride});
  return r == SUCCESS ? BMPF_OK : Fail(ctx, subject, StatusOf(r));
}

std::int32_t SaveCallerPixels(bmpf_context* ctx, const CallerPixels& p, const host::RgbaView& view,
                              const std::string& path, std::int32_t code, int bits, const bmpf_save_options* options,
                              std::string* why, host::RgbaTarget target) {
  if (p.channels == 4) return host::SaveRgba(ctx->filter, view, path, code, bits, SaveOptionsOf(options), why, target);
  return host::SaveRgb(ctx->filter, host::RgbView{p.data, p.width, p.height, p.stride}, path, code, bits,
                       SaveOptionsOf(options), why, target);
}

// A file of the library's own in the temporary folder, for the calls over memory: the kernel
// reads and the filter writes files by name. Removed on destruction.
// The caller's bytes, or the output of a save into memory, in a file only this user can read,
// which goes with the call (and with the process): in memory where the system allows.
class ScratchFile {
 public:
  // An empty file for a save to replace.
  bool Create() {
    return Keep(host::TemporaryFile::Create(nullptr));
  }
  // An empty file for a small save's output, in memory where the system allows.
  bool CreateSmall() {
    return Keep(host::TemporaryFile::CreateInMemory(nullptr));
  }
  // A file holding data; false when it cannot be made.
  bool Write(const void* data, std::size_t n) {
    return Keep(host::TemporaryFile::Holding(data, n, nullptr));
  }
  std::string Name() const { return file_ ? file_->Name() : std::string(); }
  // The whole file in a block of malloc's when it is a file in memory (see TemporaryFile).
  bool ReadMemory(void** out, std::size_t* n) const { return file_ && file_->ReadMemory(out, n); }

 private:
  bool Keep(std::optional<host::TemporaryFile> made) {
    file_.reset();
    if (made) file_.emplace(std::move(*made));
    return file_.has_value();
  }
  std::optional<host::TemporaryFile> file_;
};

// Stands in error sentences where a path would, since the calls over memory have no file name the
// caller knows.
constexpr const char* kMemory = "(memory)";

// Saves into memory of fewer pixels than this write their output to a file in memory: at most
// about 1 MiB of it at 32 bits a pixel.
constexpr std::uint64_t kSmallSavePixels = std::uint64_t{1} << 18;

#if !defined(_WIN32)
// Blocks handed out as a private mapping of a save's scratch file, with their lengths: bmpf_free
// unmaps these and frees the others.
std::mutex gMappedMutex;
std::map<void*, std::size_t> gMapped;

// Outputs this large are mapped: their pages are the scratch file's own (in memory), not a
// fresh block the kernel must zero and the output be copied into.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

// The scratch file read into a block of its own mapping, asked for in large pages where the
// system has them (fewer faults for the kernel to serve on a fresh block of tens of megabytes).
// False where it cannot be, which the caller reads into malloc's block instead.
bool MapBlock(const std::string& name, void** out, std::size_t* n) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  void* block = MAP_FAILED;
  std::size_t size = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= static_cast<off_t>(kMapFrom)) {
    size = static_cast<std::size_t>(st.st_size);
    block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  bool ok = block != MAP_FAILED;
  if (ok) {
#if defined(MADV_HUGEPAGE)
    ::madvise(block, size, MADV_HUGEPAGE);  // advice only: without it the block is the same
#endif
    std::size_t got = 0;
    while (got < size) {
      const ssize_t r = ::read(fd, static_cast<char*>(block) + got, size - got);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    ok = got == size;
  }
  ::close(fd);
  if (!ok) {
    if (block != MAP_FAILED) ::munmap(block, size);
    return false;
  }
  try {
    const std::lock_guard<std::mutex> lock(gMappedMutex);
    gMapped.emplace(block, size);
  } catch (...) {
    ::munmap(block, size);
    return false;
  }
  *out = block;
  *n = size;
  return true;
}

// Unmaps a block MapBlock handed out; false for any other.
bool UnmapBlock(void* p) {
  std::size_t size = 0;
  {
    const std::lock_guard<std::mutex> lock(gMappedMutex);
    const auto found = gMapped.find(p);
    if (found == gMapped.end()) return false;
    size = found->second;
    gMapped.erase(found);
  }
  ::munmap(p, size);
  return true;
}
#endif

// The whole of a scratch file in one block that bmpf_free releases: a mapping of it when it is
// large (where the system maps files), else a block of malloc's it is read into. False when the
// file cannot be read or the block had.
bool ReadIntoBlock(const std::string& name, void** out, std::size_t* n) {
#if !defined(_WIN32)
  if (MapBlock(name, out, n)) return true;
#endif
  const host::Path path(name);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path.Native(), error);
  if (error || size > SIZE_MAX - 1) return false;
  std::FILE* file = path.Open("rb");
  if (!file) return false;
  void* block = std::malloc(static_cast<std::size_t>(size) + 1);
  const std::size_t got = block ? std::fread(block, 1, static_cast<std::size_t>(size) + 1, file) : 0;
  const bool ok = block && got == size && std::ferror(file) == 0;
  std::fclose(file);
  if (!ok) {
    std::free(block);
    return false;
  }
  *out = block;
  *n = got;
  return true;
}

// The bytes in a scratch file for a call over memory; BMPF_OK or the failure recorded.
bmpf_status Stage(bmpf_context* ctx, const void* data, std::size_t n, ScratchFile* scratch) {
  // Null data with a length of 0 is accepted and staged as an empty file, leaving it to the
  // operation to judge the content.
  if (!data && n) return Fail(ctx, kMemory, BMPF_ERR_ARGUMENT, "no data");
  if (!scratch->Write(data, n)) return Fail(ctx, kMemory, BMPF_ERR_WRITE, "cannot stage the data in a temporary file");
  return BMPF_OK;
}

// A null name means "raw". The comparison is exact, so "RAW" is not found, and *code is then left
// alone.
bool RawFormat(const char* name, std::int32_t* code) {
  static const struct {
    const char* name;
    std::int32_t code;
  } kRaw[] = {{"raw", FMT_RAW}, {"raw-rle4", FMT_RAW_RLE4}, {"raw-rle8", FMT_RAW_RLE8}, {"raw-bitfields", FMT_RAW_BITFIELDS}};
  for (const auto& f : kRaw)
    if (std::strcmp(name ? name : "raw", f.name) == 0) {
      *code = f.code;
      return true;
    }
  return false;
}

// Runs body, answering BMPF_ERR_NOMEM when an allocation fails on the way; no exception
// leaves a C call.
template <class Body>
bmpf_status Guarded(bmpf_context* ctx, const char* subject, Body body) {
  try {
    return body();
  } catch (...) {
    try {
      ctx->error = std::string(subject) + ": out of memory (ERR_NOMEM -1)";
    } catch (...) {
      ctx->error.clear();
    }
    return BMPF_ERR_NOMEM;
  }
}

bmpf_status CheckPath(bmpf_context* ctx, const char* path) {
  if (!path) return Fail(ctx, "(null)", BMPF_ERR_ARGUMENT, "no file name");
  // The library looks at a file more than once; a FIFO or a socket would hang or lose its data.
  if (host::Path(path).IsStream())
    return Fail(ctx, path, BMPF_ERR_OPEN,
                "is a FIFO or a socket, which the library neither reads nor writes: pass the bytes through the _memory calls");
  return BMPF_OK;
}

// A page edit: the context, the name and the pixels checked, then edit(view).
template <class Edit>
bmpf_status EditPage(bmpf_context* ctx, const char* path, const std::uint8_t* rgba, int width, int height,
                     std::size_t stride, int bits, const bmpf_save_options* options, Edit edit) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  return Guarded(ctx, path, [&]() -> bmpf_status {
    host::RgbaView view;
    if (bmpf_status s = CheckPixels(ctx, path, rgba, width, height, stride, options, &view)) return s;
    if (bmpf_status s = CheckWrite(ctx, path, FMT_ICO, bits, view, options)) return s;
    host::Refusal refused;
    const std::int32_t r = edit(view, &refused);
    return refused ? Refuse(ctx, path, refused) : Finish(ctx, path, r);
  });
}

// A whole-file conversion's end in the C API's terms; `shown` names the files a message names
// (the library's own temporary files by what the caller gave).
bmpf_status ConversionEnd(bmpf_context* ctx, const host::ConversionResult& r,
                          const std::function<std::string(const std::string&)>& shown) {
  if (r.code == SUCCESS) return BMPF_OK;
  const std::string subject = shown(r.file);
  if (r.refusal) return Refuse(ctx, subject, r.refusal);
  if (r.code == DESCRIBED_ONLY) return Fail(ctx, subject, BMPF_ERR_UNSUPPORTED);
  return Fail(ctx, subject, StatusOf(r.code), r.words);
}

// The format of a whole-file write, its depth and the options' values, checked as the command
// checks its options; a hot spot is asked for cursors only.
bmpf_status CheckConversion(bmpf_context* ctx, const std::string& subject, const char* format, int bits,
                            const bmpf_save_options* options, host::ConversionSettings* settings) {
  if (bmpf_status s = FormatOf(ctx, subject, format, &settings->format)) return s;
  if (const host::Refusal refused = host::CheckSave(settings->format, bits)) return Refuse(ctx, subject, refused);
  settings->bits = bits;
  settings->rgba = SaveOptionsOf(options);
  settings->rgba.pngPage = false;
  if (const host::Refusal refused = host::CheckRgbaOptions(settings->rgba)) return Refuse(ctx, subject, refused);
  if (settings->format != FMT_CUR && (settings->rgba.hotspotX >= 0 || settings->rgba.hotspotY >= 0))
    return Fail(ctx, subject, BMPF_ERR_ARGUMENT, "hotspot_x, hotspot_y are for cursors (format \"cur\")");
  return BMPF_OK;
}

// The page a conversion asks for, checked against the pages the file has, as the command checks
// --page: a file that cannot be described is left to the conversion to say so.
bmpf_status CheckConversionPage(bmpf_context* ctx, const char* src, int page) {
  if (page < 0) return Fail(ctx, src, BMPF_ERR_ARGUMENT, "page " + std::to_string(page) + ": pages count from 1, 0 is every page");
  if (page == 0) return BMPF_OK;
  host::PageDescription d;
  const std::int32_t r = host::DescribeImageFile(ctx->filter, src, 1, &d);
  if (r != SUCCESS && r != DESCRIBED_ONLY) return BMPF_OK;
  const std::int32_t count = host::IsIconFormat(d.info.format) ? d.pages : 1;
  if (page <= count) return BMPF_OK;
  return Refuse(ctx, src, BadPage(page, count));
}

bmpf_status CheckTarget(bmpf_context* ctx, const char* path) {
  if (const std::string refused = host::RefusedTarget(host::Path(path)); !refused.empty())
    return Fail(ctx, path, BMPF_ERR_CREATE, refused);
  return BMPF_OK;
}

// A save's pixels, format and depth, checked as every save of a caller's pixels checks them:
// the view of the pixels and the format's code.
bmpf_status CheckPixelSave(bmpf_context* ctx, const std::string& subject, const CallerPixels& p, const char* format,
                           int bits, const bmpf_save_options* options, host::RgbaView* view, std::int32_t* code) {
  if (bmpf_status s = CheckCallerPixels(ctx, subject, p, options, view)) return s;
  if (bmpf_status s = FormatOf(ctx, subject, format, code)) return s;
  return CheckWrite(ctx, subject, *code, bits, *view, options);
}

bmpf_status SavePixels(bmpf_context* ctx, const char* path, const char* format, int bits, const CallerPixels& p,
                       const bmpf_save_options* options) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  return Guarded(ctx, path, [&]() -> bmpf_status {
    host::RgbaView view;
    std::int32_t code = 0;
    if (bmpf_status s = CheckPixelSave(ctx, path, p, format, bits, options, &view, &code)) return s;
    std::string why;
    const std::int32_t r =
        SaveCallerPixels(ctx, p, view, path, code, bits, options, &why, host::RgbaTarget::kUserFile);
    if (r != SUCCESS && !why.empty()) return Fail(ctx, path, StatusOf(r), why);
    return Finish(ctx, path, r);
  });
}

bmpf_status SavePixelsToMemory(bmpf_context* ctx, const char* format, int bits, const CallerPixels& p,
                               const bmpf_save_options* options, void** out, std::size_t* n) {
  if (out) *out = nullptr;
  if (n) *n = 0;
  if (bmpf_status s = Begin(ctx)) return s;
  if (!out || !n) return Fail(ctx, kMemory, BMPF_ERR_ARGUMENT, "nowhere to put the bytes");
  return Guarded(ctx, kMemory, [&]() -> bmpf_status {
    host::RgbaView view;
    std::int32_t code = 0;
    if (bmpf_status s = CheckPixelSave(ctx, kMemory, p, format, bits, options, &view, &code)) return s;
    // Written where the scratch file is, without a copy beside it or a flush. A large output
    // goes to a file in the temporary folder, not one in memory: the system's file cache takes
    // large pages where a file in memory takes 4 KiB ones, which the kernel must each find and
    // clear. A small one (an icon, a thumbnail) goes to a file in memory: making and removing
    // a private folder and a file in it would cost more than the save itself.
    ScratchFile scratch;
    const bool small = static_cast<std::uint64_t>(view.width) * static_cast<std::uint64_t>(view.height) <
                       kSmallSavePixels;
    if (!(small ? scratch.CreateSmall() : scratch.Create()))
      return Fail(ctx, kMemory, BMPF_ERR_CREATE, "no temporary file");
    const std::int32_t r =
        SaveCallerPixels(ctx, p, view, scratch.Name(), code, bits, options, nullptr, host::RgbaTarget::kScratch);
    if (r != SUCCESS) return Finish(ctx, kMemory, r);
    if (!scratch.ReadMemory(out, n) && !ReadIntoBlock(scratch.Name(), out, n))
      return Fail(ctx, kMemory, BMPF_ERR_READ);
    return BMPF_OK;
  });
}

}  // namespace

extern "C" {

void bmpf_save_options_init(bmpf_save_options* options) {
  if (options) *options = bmpf_save_options BMPF_SAVE_OPTIONS_DEFAULT;
}

// Null means that memory ran out or an exception was caught. If only the filter fails to open, the
// caller gets a context that holds the reason, and the calls that go through Begin answer
// BMPF_ERR_LIBRARY.
bmpf_context* bmpf_context_new(const char* filter_path) {
  // This allocation stands outside the try block, so it must report failure by null and not by
  // throwing into a C caller.
  auto* ctx = new (std::nothrow) bmpf_context;
  if (!ctx) return nullptr;
  try {
    const std::string path = filter_path ? filter_path : DefaultFilterFile();
    std::string error;
    if (!ctx->filter.Open(path, &error)) {
      Fail(ctx, path, BMPF_ERR_LIBRARY, error);
      return ctx;
    }
    // The filter's own folder with its trailing separator, or an empty string when path is a bare
    // file name.
    const auto slash = path.find_last_of("/\\");
    host::KeepDisplayLoaded(slash == std::string::npos ? std::string{} : path.substr(0, slash + 1));
  } catch (...) {
    // No exception may cross into C code, so any error here frees the half-made context and
    // becomes null.
    delete ctx;
    return nullptr;
  }
  return ctx;
}

// A null context is fine, as delete ignores it.
void bmpf_context_free(bmpf_context* ctx) { delete ctx; }

// The pointer leads into the context's string, so it holds only until the next call on that
// context changes the error or the context is freed; copy the text to keep it.
const char* bmpf_last_error(const bmpf_context* ctx) { return ctx ? ctx->error.c_str() : kNoContext; }

bmpf_status bmpf_last_report(const bmpf_context* ctx, bmpf_read_report* out, size_t size) {
  if (!ctx || !out || size < kLeastReport) return BMPF_ERR_ARGUMENT;
  FillReport(ctx->report, out, size);
  return BMPF_OK;
}

const char* bmpf_last_warning(const bmpf_context* ctx) { return ctx ? ctx->warning.c_str() : ""; }

void bmpf_set_strict(bmpf_context* ctx, int strict) {
  if (ctx) ctx->strict = strict != 0;
}

bmpf_status bmpf_check(bmpf_context* ctx, const char* path, int page, bmpf_read_report* out, size_t size) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  if (!out || size < kLeastReport) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no bmpf_read_report to fill");
  ctx->report = host::DataEnd{};
  ctx->warning.clear();
  FillReport(ctx->report, out, size);
  return Guarded(ctx, path, [&]() -> bmpf_status {
    if (bmpf_status s = CheckSource(ctx, path)) return s;
    host::PageDescription d;
    std::int32_t r = ctx->pages.Describe(ctx->filter, path, page, &d);
    if (r == ERR_BAD_PAGE) return Refuse(ctx, path, BadPage(page, d.pages));
    if (r == DESCRIBED_ONLY) return Refuse(ctx, path, d.refused);
    if (r != SUCCESS) return Finish(ctx, path, r);
    host::DataEnd end;
    r = host::ReadPageDataEnd(ctx->filter, path, d, &end, host::LoadSettingsHost::kDefaultMaxPixels,
                              ctx->pages.PagesOf(ctx->filter, path, false));
    if (r != SUCCESS) {
      host::LoadedPage loaded;  // the load's own words for its failure
      return LoadChecked(ctx, path, path, page, nullptr, &loaded);
    }
    const bmpf_status s = TakeReport(ctx, path, end);
    FillReport(ctx->report, out, size);
    return s;
  });
}

const char* bmpf_status_text(bmpf_status status) { return Words(status); }

const char* bmpf_version(void) { return BMPF_VERSION_STRING; }

namespace {

// bmpf_describe; `held`: through the context's description of the last file of several pages
// (a staged copy of memory is described afresh, not held past its own call).
bmpf_status DescribeFile(bmpf_context* ctx, const char* path, int page, bmpf_info* out, bool held) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  if (!out) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no bmpf_info to fill");
  return Guarded(ctx, path, [&]() -> bmpf_status {
    if (bmpf_status s = CheckSource(ctx, path)) return s;
    host::PageDescription d;
    const std::int32_t r = held ? ctx->pages.Describe(ctx->filter, path, page, &d)
                                : host::DescribeImageFile(ctx->filter, path, page, &d);
    if (r == ERR_BAD_PAGE) return Refuse(ctx, path, BadPage(page, d.pages));
    if (r != SUCCESS && r != DESCRIBED_ONLY) return Finish(ctx, path, r);
    FillInfo(d, out);
    // Not a description to act on: what the filter knows is filled in, and the answer says so.
    if (r == DESCRIBED_ONLY) {
      Refuse(ctx, path, d.refused);
      const std::string words = ctx->error.substr(0, ctx->error.rfind(" ("));
      return Fail(ctx, path, BMPF_ERR_DESCRIBED_ONLY, words.substr(std::strlen(path) + 2));
    }
    return BMPF_OK;
  });
}

}  // namespace

bmpf_status bmpf_describe(bmpf_context* ctx, const char* path, int page, bmpf_info* out) {
  return DescribeFile(ctx, path, page, out, true);
}

bmpf_status bmpf_load_rgba(bmpf_context* ctx, const char* path, int page, uint8_t* rgba, size_t stride, size_t size) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  return Guarded(ctx, path, [&]() -> bmpf_status {
    return LoadInto(ctx, path, path, page, nullptr, rgba, stride, size);
  });
}

bmpf_status bmpf_load_raw_rgba(bmpf_context* ctx, const char* path, const bmpf_raw_geometry* geometry, uint8_t* rgba,
                               size_t stride, size_t size) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  if (!geometry) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no geometry");
  return Guarded(ctx, path, [&]() -> bmpf_status {
    host::RawGeometry raw;
    if (!RawFormat(geometry->format, &raw.format))
      return Fail(ctx, path, BMPF_ERR_ARGUMENT, "unknown raw format (raw, raw-rle4, raw-rle8 or raw-bitfields)");
    raw.width = geometry->width;
    raw.height = geometry->height;
    raw.bitsPerPixel = geometry->bits_per_pixel;
    if (geometry->offset > 0) raw.offset = geometry->offset;
    if (geometry->palette) {
      if (geometry->colours < 1 || geometry->colours > 256)
        return Fail(ctx, path, BMPF_ERR_ARGUMENT, "a palette of 1 to 256 colours");
      raw.palette.assign(geometry->palette, geometry->palette + 4 * geometry->colours);
    }
    if (geometry->masks) raw.masks = {{geometry->masks[0], geometry->masks[1], geometry->masks[2]}};
    return LoadInto(ctx, path, path, 1, &raw, rgba, stride, size);
  });
}

bmpf_status bmpf_save_rgba(bmpf_context* ctx, const char* path, const char* format, int bits, const uint8_t* rgba,
                           int width, int height, size_t stride, const bmpf_save_options* options) {
  return SavePixels(ctx, path, format, bits, CallerPixels{rgba, width, height, stride, 4}, options);
}

bmpf_status bmpf_save_rgb(bmpf_context* ctx, const char* path, const char* format, int bits, const uint8_t* rgb,
                          int width, int height, size_t stride, const bmpf_save_options* options) {
  return SavePixels(ctx, path, format, bits, CallerPixels{rgb, width, height, stride, 3}, options);
}

bmpf_status bmpf_page_insert(bmpf_context* ctx, const char* path, int at, const uint8_t* rgba, int width, int height,
                             size_t stride, int bits, const bmpf_save_options* options) {
  return EditPage(ctx, path, rgba, width, height, stride, bits, options, [&](const host::RgbaView& view, host::Refusal* refused) {
    return host::InsertRgbaPage(ctx->filter, path, at, view, bits, SaveOptionsOf(options), refused);
  });
}

bmpf_status bmpf_page_replace(bmpf_context* ctx, const char* path, int page, const uint8_t* rgba, int width,
                              int height, size_t stride, int bits, const bmpf_save_options* options) {
  return EditPage(ctx, path, rgba, width, height, stride, bits, options, [&](const host::RgbaView& view, host::Refusal* refused) {
    return host::ReplaceRgbaPage(ctx->filter, path, page, view, bits, SaveOptionsOf(options), refused);
  });
}

bmpf_status bmpf_page_delete(bmpf_context* ctx, const char* path, int page) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  return Guarded(ctx, path, [&]() -> bmpf_status {
    if (const host::Refusal refused = host::CheckIconPage(path, page)) return Refuse(ctx, path, refused);
    return Finish(ctx, path, host::DeleteIconPage(ctx->filter, path, page, false, nullptr));
  });
}

bmpf_status bmpf_describe_memory(bmpf_context* ctx, const void* data, size_t n, int page, bmpf_info* out) {
  if (bmpf_status s = Begin(ctx)) return s;
  return Guarded(ctx, kMemory, [&]() -> bmpf_status {
    ScratchFile scratch;
    if (bmpf_status s = Stage(ctx, data, n, &scratch)) return s;
    const bmpf_status s = DescribeFile(ctx, scratch.Name().c_str(), page, out, false);
    if (s != BMPF_OK) Fail(ctx, kMemory, s);
    return s;
  });
}

bmpf_status bmpf_load_rgba_memory(bmpf_context* ctx, const void* data, size_t n, int page, uint8_t* rgba,
                                  size_t stride, size_t size) {
  if (bmpf_status s = Begin(ctx)) return s;
  return Guarded(ctx, kMemory, [&]() -> bmpf_status {
    ScratchFile scratch;
    if (bmpf_status s = Stage(ctx, data, n, &scratch)) return s;
    return LoadInto(ctx, scratch.Name(), kMemory, page, nullptr, rgba, stride, size);
  });
}

bmpf_status bmpf_save_rgba_memory(bmpf_context* ctx, const char* format, int bits, const uint8_t* rgba, int width,
                                  int height, size_t stride, const bmpf_save_options* options, void** out, size_t* n) {
  return SavePixelsToMemory(ctx, format, bits, CallerPixels{rgba, width, height, stride, 4}, options, out, n);
}

bmpf_status bmpf_save_rgb_memory(bmpf_context* ctx, const char* format, int bits, const uint8_t* rgb, int width,
                                 int height, size_t stride, const bmpf_save_options* options, void** out, size_t* n) {
  return SavePixelsToMemory(ctx, format, bits, CallerPixels{rgb, width, height, stride, 3}, options, out, n);
}

void bmpf_free(void* p) {
#if !defined(_WIN32)
  if (p && UnmapBlock(p)) return;
#endif
  std::free(p);
}

bmpf_status bmpf_load_rgba_sized(bmpf_context* ctx, const char* path, int page, uint8_t* rgba, size_t stride,
                                 size_t size, int32_t* width, int32_t* height) {
  if (width) *width = 0;
  if (height) *height = 0;
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  return Guarded(ctx, path, [&]() -> bmpf_status {
    return LoadInto(ctx, path, path, page, nullptr, rgba, stride, size, width, height);
  });
}

bmpf_status bmpf_load_rgba_alloc(bmpf_context* ctx, const char* path, int page, uint8_t** rgba, int32_t* width,
                                 int32_t* height) {
  if (rgba) *rgba = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  if (!rgba || !width || !height) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no pointer for the pixels or their size");
  return Guarded(ctx, path, [&]() -> bmpf_status {
    host::LoadedPage loaded;
    if (bmpf_status s = LoadChecked(ctx, path, path, page, nullptr, &loaded)) return LoadFailure(ctx, path, s);
    const std::int32_t w = loaded.bitmap->Width(), h = loaded.bitmap->Height();
    if (w <= 0 || h <= 0) return Fail(ctx, path, BMPF_ERR_UNSUPPORTED, "the page has no pixels");
    const std::size_t size = std::size_t{4} * static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> block(static_cast<std::uint8_t*>(std::malloc(size)), &std::free);
    if (!block) return Fail(ctx, path, BMPF_ERR_NOMEM);
    if (const std::int32_t r = host::PageToRgbaAt(loaded, block.get(), size); r != SUCCESS) return Finish(ctx, path, r);
    *width = w;
    *height = h;
    *rgba = block.release();
    return BMPF_OK;
  });
}

bmpf_status bmpf_load_indexed(bmpf_context* ctx, const char* path, int page, uint8_t* indices, size_t stride,
                              size_t size, bmpf_indexed_info* out) {
  if (out) std::memset(out, 0, sizeof *out);
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  if (!out) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no bmpf_indexed_info to fill");
  if (!indices && size != 0) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no index buffer");
  return Guarded(ctx, path, [&]() -> bmpf_status {
    host::LoadedPage loaded;
    if (bmpf_status s = LoadChecked(ctx, path, path, page, nullptr, &loaded)) return s;
    const std::int32_t bits = loaded.bitmap->Bits();
    if (loaded.pngPage || bits > 8) {
      const std::string stored = loaded.pngPage ? std::string("PNG data") : std::to_string(bits) + " bits";
      return Fail(ctx, path, BMPF_ERR_BAD_BPP,
                  "page " + std::to_string(page) + " is " + stored + ", not a palette page of 1, 4 or 8 bits: load it as RGBA");
    }
    host::IndexedImage image;
    if (const std::int32_t r = host::ConvertToIndexed(*loaded.bitmap, &image); r != SUCCESS) return Finish(ctx, path, r);
    out->width = image.width;
    out->height = image.height;
    out->bits_per_pixel = image.bits;
    out->colours = image.colours;
    std::memcpy(out->palette, image.palette, sizeof out->palette);
    if (!indices)
      return Fail(ctx, path, BMPF_ERR_BUFFER,
                  "no buffer given; the image is " + std::to_string(image.width) + " x " +
                      std::to_string(image.height) + " pixels");
    const std::size_t row = static_cast<std::size_t>(image.width);
    if (stride < row)
      return Fail(ctx, path, BMPF_ERR_ARGUMENT,
                  "a stride of " + std::to_string(stride) + " bytes is too small for " + std::to_string(row) + " pixels");
    const std::size_t rows = static_cast<std::size_t>(image.height);
    if (rows > 1 && stride > (SIZE_MAX - row) / (rows - 1))
      return Fail(ctx, path, BMPF_ERR_ARGUMENT, "a stride of " + std::to_string(stride) + " bytes is too large");
    const std::size_t need = rows == 0 ? 0 : stride * (rows - 1) + row;
    if (size < need)
      return Fail(ctx, path, BMPF_ERR_BUFFER,
                  "the buffer holds " + std::to_string(size) + " bytes, the image needs " + std::to_string(need));
    for (std::size_t y = 0; y < rows; ++y) std::memcpy(indices + y * stride, image.indices.data() + y * row, row);
    return BMPF_OK;
  });
}

bmpf_status bmpf_convert(bmpf_context* ctx, const char* src, const char* dst, const char* format, int page, int bits,
                         const bmpf_save_options* options) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, src)) return s;
  if (bmpf_status s = CheckPath(ctx, dst)) return s;
  return Guarded(ctx, dst, [&]() -> bmpf_status {
    host::ConversionSettings settings;
    if (bmpf_status s = CheckConversion(ctx, dst, format, bits, options, &settings)) return s;
    if (bmpf_status s = CheckTarget(ctx, dst)) return s;
    if (bmpf_status s = CheckConversionPage(ctx, src, page)) return s;
    // The command's default: an icon or cursor written whole carries every page.
    settings.page = page != 0 ? page : host::IsIconFormat(settings.format) ? 0 : 1;
    settings.strict = ctx->strict;
    ctx->report = host::DataEnd{};
    ctx->warning.clear();
    const host::ConversionResult r = host::ConvertFile(ctx->filter, src, dst, settings);
    // Data read anyway is reported as a load's is: the first page's, in the command's words.
    if (!r.dataEnds.empty()) {
      const host::DataEndWarning& first = r.dataEnds.front();
      ctx->report = first.end;
      ctx->warning = first.file + ": " + (first.iconPage ? "page " + std::to_string(first.page) + ": " : std::string()) +
                     bmpf::DataEndWords(first.end);
    }
    return ConversionEnd(ctx, r, [](const std::string& file) { return file; });
  });
}

bmpf_status bmpf_make_icon(bmpf_context* ctx, const char* path, const char* format, int bits,
                           const bmpf_picture* pictures, size_t count, const int32_t* sizes, size_t nsizes,
                           const bmpf_save_options* options) {
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  return Guarded(ctx, path, [&]() -> bmpf_status {
    host::ConversionSettings settings;
    if (bmpf_status s = CheckConversion(ctx, path, format, bits, options, &settings)) return s;
    if (!host::IsIconFormat(settings.format))
      return Fail(ctx, path, BMPF_ERR_ARGUMENT,
                  std::string("format '") + format + "' is not an icon or cursor format (ico, ico-png or cur)");
    if (!pictures || count == 0) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no pictures");
    if (count > 0xFFFF)
      return Fail(ctx, path, BMPF_ERR_ARGUMENT, std::to_string(count) + " pictures: an icon holds up to 65535 pages");
    std::vector<std::int32_t> wanted;
    if (nsizes != 0) {
      if (!sizes) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no sizes");
      if (count != 1)
        return Fail(ctx, path, BMPF_ERR_ARGUMENT, "sizes make every page from one picture, not " + std::to_string(count));
      if (nsizes > 0xFFFF)
        return Fail(ctx, path, BMPF_ERR_ARGUMENT, std::to_string(nsizes) + " sizes: an icon holds up to 65535 pages");
      for (std::size_t i = 0; i < nsizes; ++i) {
        if (sizes[i] < 1 || sizes[i] > host::kPngPageSize)
          return Fail(ctx, path, BMPF_ERR_ARGUMENT,
                      "size " + std::to_string(sizes[i]) + ": sizes are from 1 to " + std::to_string(host::kPngPageSize));
        wanted.push_back(sizes[i]);
      }
    }
    if (bmpf_status s = CheckTarget(ctx, path)) return s;
    // Each picture is handed to the icon builder as the command's inputs are, as a PNG file of
    // its own: the same loads, the same layout of pages, the same refusals.
    std::vector<host::TemporaryFile> staged;
    std::vector<std::string> names;
    staged.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::string subject = "picture " + std::to_string(i + 1);
      const bmpf_picture& p = pictures[i];
      host::RgbaView view;
      if (bmpf_status s = CheckPixels(ctx, subject, p.rgba, p.width, p.height, p.stride, options, &view)) return s;
      // Lossless whatever the level: the fastest one, in memory where the system allows.
      std::vector<std::uint8_t> rgba(static_cast<std::size_t>(p.width) * 4 * static_cast<std::size_t>(p.height));
      const std::size_t row = static_cast<std::size_t>(p.width) * 4;
      for (std::int32_t y = 0; y < p.height; ++y)
        std::memcpy(rgba.data() + static_cast<std::size_t>(y) * row, p.rgba + static_cast<std::size_t>(y) * p.stride, row);
      host::PngCompression fast;
      fast.trial = false;
      fast.settings.level = 1;
      std::vector<std::uint8_t> png;
      std::string why;
      if (!host::EncodePng(static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height), rgba, 0, 0, fast,
                           &png, &why))
        return Fail(ctx, subject, BMPF_ERR_NOMEM, why);
      std::optional<host::TemporaryFile> file = host::TemporaryFile::Holding(png.data(), png.size(), &why);
      if (!file) return Fail(ctx, path, BMPF_ERR_CREATE, "no temporary file: " + why);
      staged.push_back(std::move(*file));
      names.push_back(staged.back().Name());
    }
    settings.page = 0;
    const host::ConversionResult r = host::ConvertFiles(ctx->filter, names, path, settings, wanted);
    return ConversionEnd(ctx, r, [&](const std::string& file) {
      for (std::size_t i = 0; i < names.size(); ++i)
        if (file == names[i]) return "picture " + std::to_string(i + 1);
      return std::string(path);
    });
  });
}

bmpf_status bmpf_pages(bmpf_context* ctx, const char* path, bmpf_page_entry* out, size_t capacity, size_t entry_size,
                       size_t* count) {
  if (count) *count = 0;
  if (bmpf_status s = Begin(ctx)) return s;
  if (bmpf_status s = CheckPath(ctx, path)) return s;
  if (!count) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no count to set");
  if (capacity != 0 && !out) return Fail(ctx, path, BMPF_ERR_ARGUMENT, "no entries to fill");
  if (capacity != 0 && entry_size < sizeof(bmpf_page_entry))
    return Fail(ctx, path, BMPF_ERR_ARGUMENT,
                "entry_size " + std::to_string(entry_size) + ": at least sizeof(bmpf_page_entry), " +
                    std::to_string(sizeof(bmpf_page_entry)));
  return Guarded(ctx, path, [&]() -> bmpf_status {
    std::vector<host::PageEntry> pages;
    const std::int32_t r = host::ListPages(ctx->filter, path, &pages);
    if (r == ERR_FORMAT) {
      // A bitmap or a PNG file has no pages to list: say so rather than that the file is not one.
      host::PageDescription d;
      if (host::DescribeImageFile(ctx->filter, path, 1, &d) == SUCCESS)
        return Fail(ctx, path, BMPF_ERR_ARGUMENT,
                    std::string("is a ") + (d.info.format == FMT_PNG ? "PNG file" : "bitmap") +
                        ", not an icon or cursor: it has no pages (bmpf_describe describes it)");
    }
    if (r != SUCCESS) return Finish(ctx, path, r);
    *count = pages.size();
    for (std::size_t i = 0; i < pages.size() && i < capacity; ++i) {
      const host::PageEntry& p = pages[i];
      bmpf_page_entry e;
      std::memset(&e, 0, sizeof e);
      e.page = p.number;
      e.width = p.width;
      e.height = p.height;
      e.bits_per_pixel = p.bitsPerPixel;
      CopyName(e.kind, p.png ? "png" : "bitmap");
      e.bytes = p.bytes;
      if (p.hotspot) {
        e.has_hotspot = 1;
        e.hotspot_x = p.hotspot->x;
        e.hotspot_y = p.hotspot->y;
      }
      std::memcpy(reinterpret_cast<unsigned char*>(out) + i * entry_size, &e, sizeof e);
    }
    if (capacity < pages.size())
      return Fail(ctx, path, BMPF_ERR_BUFFER,
                  "room for " + std::to_string(capacity) + " entries, the file has " + std::to_string(pages.size()) +
                      " pages");
    return BMPF_OK;
  });
}

}  // extern "C"
