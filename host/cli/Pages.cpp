// bmpf pages: lists the pages of an icon or cursor, or adds, replaces, deletes or moves one.
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include "Command.h"
#include "Names.h"
#include "Pages.h"
#include "Path.h"

namespace bmpf {
namespace {

// Parses one pages command line and then lists pages on stdout or hands an edit to the host
// library, which works on the file itself. PagesCommand::Run picks the path by the first word, and
// a first word that is no verb is taken as a file to list. Each path opens the filter through the
// Context before it dereferences ctx.filter, either directly or by way of CheckIconFile. Mistakes
// in the command line go to Usage, while failures of a file print a reason and give kExitFailed.
constexpr const char* kPagesHelp =
    "Usage: bmpf pages FILE... [--json]\n"
    "       bmpf pages add FILE IMAGE [--at N] [--bits N] [--png] [--hotspot X,Y] [--strict]\n"
    "       bmpf pages replace FILE N IMAGE [--bits N] [--png] [--hotspot X,Y]\n"
    "       bmpf pages delete FILE N\n"
    "       bmpf pages move FILE N TO\n"
    "\n"
    "Lists or edits the pages of an icon or cursor FILE through the filter. An edit works on a\n"
    "copy of FILE beside it, flushed and renamed over FILE only when complete: a failed or\n"
    "interrupted edit leaves FILE as it was. The edited FILE is compact: every page's data\n"
    "follows the directory in page order, with no unused bytes (except with --in-place).\n"
    "  (no verb)  one line per page: number, width x height, bits per pixel, the form the\n"
    "             page is stored in ('bitmap' or 'png'), its bytes, and a cursor's hotspot:\n"
    "               2: 32x32 24 bits bitmap, 3240 bytes, hotspot 4,2\n"
    "             --json prints one JSON array instead, an object per page with the keys page,\n"
    "             width, height, bits_per_pixel, kind ('bitmap' or 'png'), bytes, and\n"
    "             hotspot_x and hotspot_y for cursors. FILE may be '-' (standard input).\n"
    "             Several FILEs are listed in turn, each after a line with its name (in\n"
    "             --json one array, each object with its \"file\"); a FILE that fails is one\n"
    "             line on stderr, the others are still listed, and the exit status is 1\n"
    "  add        inserts IMAGE as a new page; --at N puts it before page N (default: after\n"
    "             the last page); FILE is created when it does not exist (a cursor when its\n"
    "             name ends in .cur, else an icon), and must be an icon or cursor when it does\n"
    "  replace    writes IMAGE in place of page N (a cursor page keeps its hot spot unless\n"
    "             --hotspot gives one)\n"
    "  delete     removes page N; the only page of a file cannot be deleted\n"
    "  move       moves page N to position TO (both from 1); every page keeps its bytes\n"
    "\n"
    "IMAGE is a PNG file or any file bmpf reads (its first page).\n"
    "Options:\n"
    "  --at N     add: the page the new one goes before, from 1\n"
    "  --bits N   depth of the new page: 1, 4, 8, 24 or 32 (24 or 32 with --png). Default: a\n"
    "             picture with soft edges (partly transparent pixels) gives a 32-bit page with\n"
    "             alpha and the AND mask, one without the smallest depth that keeps its colours\n"
    "             exactly (1, 4, 8 or 24); a bitmap IMAGE its own depth when the page takes it\n"
    "  --png      store the page as PNG data (pages up to 256 x 256 pixels; the default for a\n"
    "             picture of 256 pixels in an icon)\n"
    "  --hotspot X,Y  cursors: the page's hot spot (default: 0,0 for a new page)\n"
    "  --alpha-threshold N  bitmap pages from a picture with alpha: pixels whose alpha is\n"
    "             below N (0 to 256, default 128) are transparent in the AND mask\n"
    "  --dither D palette pages of a picture of more colours: dithering, 0 to 1 (default 1)\n"
    "  --strict   refuse an IMAGE whose pixel data ends before its last row or has faults,\n"
    "             which is otherwise written as it reads, with a warning on stderr\n"
    "  --in-place edit FILE itself instead of a copy: no copy of a large file is made, but a\n"
    "             failure or an interruption part way can leave FILE damaged, and the bytes of\n"
    "             a removed or replaced page stay in it unused\n"
    "  --max-pixels N  refuse an IMAGE of more than N pixels (default 134217728; 0: no limit)\n"
    "  --max-input-bytes N  the most read from a pipe given as FILE or IMAGE (default 2 GiB)\n"
    "  --help     show this text\n"
    "\n"
    "On failure prints one line to stderr naming the file, the reason and the code, and exits\n"
    "with status 1.\n";

// A name ending in .cur, in any case: a new file of that name is a cursor.
bool EndsWithCur(const std::string& name) {
  // For a shorter name size() - 4 would wrap around to a huge position and substr would throw.
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  // The cast to unsigned char matters for names with bytes above 0x7F: tolower is undefined for
  // negative values other than EOF, and a plain char may be signed.
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".cur";
}

// Checks only the lower bound; whether the file has that many pages is found out later, once it is
// read. *page can be changed even when this returns false, so callers must not use it then.
bool PageNumber(const std::string& text, std::int32_t* page) {
  return ParseInteger(text, page) && *page >= 1;
}

// Loads IMAGE and writes it into FILE as page edit.page (insert or replace).
int EditPage(Context& ctx, const std::string& file, const std::string& image, host::PageEdit edit,
             std::uint64_t maxInput) {
  Input input;
  // Nothing is printed here on failure: Open and OpenFilter are relied on to have reported it. The
  // filter is not opened when IMAGE cannot be.
  if (!input.Open(image, maxInput) || !ctx.OpenFilter()) return kExitFailed;
  const host::PageEditResult r = host::EditPageFromImage(*ctx.filter, file, input.Name(), edit);
  // Success can still carry a data end: IMAGE was written as far as it could be read. That is only
  // a warning, so the status stays kExitOk.
  if (r.code == SUCCESS) {
    if (r.imageDataEnd) ReportWords(image, DataEndWords(r.imageDataEnd));
    return kExitOk;
  }
  // Blames the file at fault: IMAGE when imageFailed is set, FILE otherwise. The "page N: " prefix
  // is added only for a failed replace of FILE, where N names a page the user chose; a message
  // about IMAGE gets no page number.
  const std::string& named = r.imageFailed ? image : file;
  const std::string context = !r.imageFailed && edit.replace ? "page " + std::to_string(edit.page) + ": " : "";
  // A page the file does not have is a mistake in the command line, so it goes to Usage. This test
  // must stay ahead of the general refusal branch, which would otherwise report it as a failure of
  // the file. After that the most specific explanation wins: a refusal, then the library's words,
  // then the bare code.
  if (r.refusal.what == host::Refused::kBadPage) return Usage("pages", host::Shown(named) + ": " + RefusalWords(r.refusal));
  if (r.refusal)
    ReportWords(named, context + RefusalWords(r.refusal));
  else if (!r.words.empty())
    ReportWords(named, context + r.words);
  else
    ReportResult(named, context, r.code, r.why);
  return kExitFailed;
}

// An existing FILE to edit: false with the error line printed when it is missing or not an
// icon or cursor.
bool CheckIconFile(Context& ctx, const std::string& file) {
  // An empty string means the file can be read. Asking before the filter is opened lets a missing
  // FILE be reported as just that.
  if (const std::string why = host::Path(file).Unreadable(); !why.empty()) {
    ReportWords(file, why);
    return false;
  }
  if (!ctx.OpenFilter()) return false;
  // Needs the filter opened above. The answer is a phrase that completes "FILE ...", or empty when
  // FILE is an icon or cursor.
  if (const std::string why = host::NotAnIconFile(*ctx.filter, file); !why.empty()) {
    ReportWords(file, why);
    return false;
  }
  return true;
}

int DeletePage(Context& ctx, const std::string& file, std::int32_t page, bool inPlace) {
  // Must come first: it also opens the filter that DeleteIconPage dereferences below.
  if (!CheckIconFile(ctx, file)) return kExitFailed;
  std::string why;
  // Catches a page number the file does not have before any edit starts, so it is answered as a
  // usage mistake and not as a failed delete.
  if (const host::Refusal refused = host::CheckIconPage(file, page))
    return Usage("pages", host::Shown(file) + ": " + RefusalWords(refused));
  const std::int32_t r = host::DeleteIconPage(*ctx.filter, file, page, inPlace, &why);
  // The number itself is acceptable here, but removing the page would leave none, so the line
  // gives that reason instead of the general words for the code.
  if (r == ERR_ONLY_PAGE) {
    std::fprintf(stderr, "bmpf: %s: page %d is the only page of the file and cannot be deleted (%s %d)\n",
                 host::Shown(file).c_str(), page, host::ResultName(r), r);
    return kExitFailed;
  }
  if (r != SUCCESS) {
    ReportResult(file, "page " + std::to_string(page) + ": ", r, why);
    return kExitFailed;
  }
  return kExitOk;
}

int MovePage(Context& ctx, const std::string& file, std::int32_t from, std::int32_t to) {
  if (!CheckIconFile(ctx, file)) return kExitFailed;
  std::vector<host::PageEntry> pages;
  // Checks the upper bound of both numbers; Run has already made sure that both are at least 1.
  // With 3 pages, "move FILE 2 5" stops at 5 with "page 5 asked, the file has 3 pages". When both
  // are too high, from is the one named. A failed listing is not reported here: the move is still
  // tried and gives its own result.
  if (host::ListPages(*ctx.filter, file, &pages) == SUCCESS)
    for (const std::int32_t page : {from, to})
      if (page > static_cast<std::int32_t>(pages.size())) {
        // Filled in by hand so that RefusalWords makes the sentence, in the same form as its other
        // bad-page refusals: actual is the page asked for, limit the number of pages.
        host::Refusal refused;
        refused.what = host::Refused::kBadPage;
        refused.actual = page;
        refused.limit = static_cast<std::int64_t>(pages.size());
        return bmpf::Usage("pages", host::Shown(file) + ": " + RefusalWords(refused));
      }
  std::string why;
  const std::int32_t r = host::MoveIconPage(file, from, to, &why);
  if (r != SUCCESS) {
    ReportResult(file, "page " + std::to_string(from) + ": ", r, why);
    return kExitFailed;
  }
  return kExitOk;
}

// The pages of one file, printed (text) or added to *array (JSON; each object with a "file" key
// when several files are listed): true, or false with the error line printed.
bool ListPages(Context& ctx, const std::string& file, bool json, bool named, std::uint64_t maxInput,
               nlohmann::ordered_json* array) {
  // The library reads input.Name(), while messages and output show file, the name the user typed.
  // The two need not be the same, for example when FILE is "-".
  Input input;
  if (!input.Open(file, maxInput) || !ctx.OpenFilter()) return false;
  std::vector<host::PageEntry> pages;
  const std::int32_t r = host::ListPages(*ctx.filter, input.Name(), &pages);
  if (r == ERR_FORMAT) {
    // A bitmap or a PNG file (an icon's name often hides one) has no pages to list: say what it
    // is rather than that it is nothing.
    const std::string what = host::NotAnIconFile(*ctx.filter, input.Name());
    // Compares against the exact phrases NotAnIconFile returns. If their wording changes, this
    // branch silently stops matching and the general ERR_FORMAT line below is printed instead, so
    // both places must change together.
    if (what == "is a PNG image, not an icon or cursor" || what == "is a bitmap, not an icon or cursor") {
      ReportWords(file, what + ": it has no pages ('bmpf info' describes it)");
      return false;
    }
  }
  if (r != SUCCESS) {
    ReportResult(file, "", r);
    return false;
  }
  // Printed only after the listing succeeded, so a file that fails leaves no heading without pages
  // on stdout. In JSON the name goes into each object instead.
  if (named && !json) std::printf("%s\n", host::Shown(file).c_str());
  for (const host::PageEntry& p : pages) {
    if (!json) {
      std::printf("%d: %dx%d %d bits %s, %u bytes", p.number, p.width, p.height, p.bitsPerPixel,
                  p.png ? "png" : "bitmap", static_cast<unsigned>(p.bytes));
      // A page without a hot spot gets no mention here and no hotspot keys in JSON, so readers of
      // the JSON must not expect those keys.
      if (p.hotspot) std::printf(", hotspot %d,%d", p.hotspot->x, p.hotspot->y);
      std::fputs("\n", stdout);
      continue;
    }
    // ordered_json keeps the order of insertion, so the order of the assignments below is the
    // order of the keys in the output.
    nlohmann::ordered_json object;
    if (named) object["file"] = file;
    object["page"] = p.number;
    object["width"] = p.width;
    object["height"] = p.height;
    object["bits_per_pixel"] = p.bitsPerPixel;
    object["kind"] = p.png ? "png" : "bitmap";
    object["bytes"] = p.bytes;
    if (p.hotspot) {
      object["hotspot_x"] = p.hotspot->x;
      object["hotspot_y"] = p.hotspot->y;
    }
    array->push_back(std::move(object));
  }
  return true;
}

// Every FILE's pages, as info describes several files: each listed, a failure reported and the
// others still listed; status 1 when any failed.
int ListEveryFile(Context& ctx, const std::vector<std::string>& files, bool json, std::uint64_t maxInput) {
  // Made an array explicitly, since a default-constructed value is null: when every FILE fails,
  // the output is still "[]".
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  bool ok = true;
  // ListPages stands to the left of && so that it runs for each file. With "ok &&" in front, the
  // first failure would skip all the files after it.
  for (const std::string& file : files) ok = ListPages(ctx, file, json, files.size() > 1, maxInput, &array) && ok;
  // Written once, after the last file, on one line (indent -1). The replace handler puts U+FFFD in
  // place of bytes that are not valid UTF-8, which a file name may hold; the default handler would
  // throw instead.
  if (json) std::printf("%s\n", array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  return ok ? kExitOk : kExitFailed;
}

// Keeps the raw text of the options until Run, which parses it and can then answer with its own
// usage messages. The option pointers tell whether an option was given at all, which the text
// alone cannot.
class PagesCommand : public Command {
 public:
  explicit PagesCommand(CLI::App& parent)
      : Command(parent, "pages", "list, add, replace, delete or move the pages of an icon or cursor file",
                kPagesHelp) {
    // The options are bound to the addresses of members, so the object must stay where it was
    // built; MakePagesCommand puts it on the heap.
    Flag("--png", &png_);
    Flag("--in-place", &inPlace_);
    Flag("--json", &json_);
    // Both the option and its value are kept: Run needs the pointer to name --strict when it is
    // used with the wrong verb.
    strict_ = Flag("--strict", &strictSet_);
    at_ = Value("--at", &atText_);
    bits_ = Value("--bits", &bitsText_);
    hotspot_ = Value("--hotspot", &hotspotText_);
    alpha_ = Value("--alpha-threshold", &alphaText_);
    dither_ = Value("--dither", &ditherText_);
    AddInputLimit();
    AddPixelLimit();
  }

  int Run(Context& ctx) override {
    std::vector<std::string> words;
    int status = 0;
    std::uint64_t maxInput = 0;
    host::PageEdit edit;
    // Stops at the first step that fails and returns the status that step set. The pixel limit
    // goes straight into edit, the input limit is passed along separately.
    if (!Words(ctx, &words, &status) || !InputLimit(&maxInput, &status) || !PixelLimit(&edit.maxPixels, &status))
      return status;
    if (words.empty()) return Usage("pages needs a FILE");
    edit.png = png_;
    edit.inPlace = inPlace_;
    edit.strict = strictSet_;
    // The allowed depths depend on --png, so the format is chosen first. The value is checked
    // before the verb is looked at; without --bits, edit.bits keeps its default.
    if (std::string error; Given(bits_) && !ParseDepth(bitsText_, png_ ? FMT_ICO_PNG : FMT_ICO, &edit.bits, &error))
      return Usage(error);
    host::RgbaSaveOptions rgba;
    // Turns an option into an optional, so that one that was not given differs from one given with
    // an empty value.
    auto given = [](const CLI::Option* o, const std::string& text) {
      return o->count() > 0 ? std::optional<std::string>(text) : std::nullopt;
    };
    // The values go by position, and the empty third one stands for a setting this command has no
    // option for. Changing the order would hand one option's text to another's parser.
    if (std::string error; !ParseRgbaOptions({given(hotspot_, hotspotText_), given(alpha_, alphaText_), std::nullopt,
                                              given(dither_, ditherText_)},
                                             &rgba, &error))
      return Usage(error);
    edit.hotspotX = rgba.hotspotX;
    edit.hotspotY = rgba.hotspotY;
    edit.alphaThreshold = rgba.alphaThreshold;
    edit.ditherPercent = rgba.ditherPercent;
    const std::string verb = words[0];
    // From here on each verb is handled and returns, and the options that belong only to the verbs
    // already handled are refused before the next one. A new verb must therefore be placed with
    // regard to the checks above it: after the --in-place check, for instance, it could not take
    // that option.
    if (verb != "add" && verb != "replace")
      for (const CLI::Option* option : {hotspot_, alpha_, dither_, strict_})
        if (Given(option)) return Usage(option->get_name() + " is for pages add and replace");
    if (verb == "add") {
      if (words.size() != 3) return Usage("pages add takes FILE and IMAGE");
      // Without --at, edit.page keeps its default, which leaves the place of the new page to the
      // library.
      if (Given(at_) && !PageNumber(atText_, &edit.page))
        return Usage("--at needs a page number from 1, not '" + atText_ + "'");
      edit.newCursor = EndsWithCur(words[1]);
      return EditPage(ctx, words[1], words[2], edit, maxInput);
    }
    if (Given(at_)) return Usage("--at is for pages add");
    if (verb == "replace") {
      if (words.size() != 4) return Usage("pages replace takes FILE, N and IMAGE");
      if (!PageNumber(words[2], &edit.page))
        return Usage("replace needs a page number from 1, not '" + words[2] + "'");
      // Only replace insists on an existing icon or cursor here; add goes straight to EditPage,
      // since its FILE may yet have to be created.
      if (!CheckIconFile(ctx, words[1])) return kExitFailed;
      edit.replace = true;
      return EditPage(ctx, words[1], words[3], edit, maxInput);
    }
    if (Given(bits_) || png_) return Usage("--bits and --png are for pages add and replace");
    if (json_ && verb == "delete") return Usage("--json is for the list of pages");
    if (verb == "delete") {
      std::int32_t page = 0;
      if (words.size() != 3) return Usage("pages delete takes FILE and N");
      if (!PageNumber(words[2], &page))
        return Usage("delete needs a page number from 1, not '" + words[2] + "'");
      return DeletePage(ctx, words[1], page, inPlace_);
    }
    if (inPlace_) return Usage("--in-place is for pages add, replace and delete");
    if (verb == "move") {
      std::int32_t from = 0, to = 0;
      if (words.size() != 4) return Usage("pages move takes FILE, N and TO");
      // Either number may be the bad one, so the message shows both.
      if (!PageNumber(words[2], &from) || !PageNumber(words[3], &to))
        return Usage("move needs page numbers from 1, not '" + words[2] + "' and '" + words[3] + "'");
      return MovePage(ctx, words[1], from, to);
    }
    // No verb matched, so every word is a FILE, the first included. A file named "add" can be
    // listed as "./add", which does not compare equal to the verb.
    return ListEveryFile(ctx, words, json_, maxInput);
  }

 private:
  // Set in the constructor and not owned here; CLI11 keeps the options themselves.
  CLI::Option *at_, *bits_, *hotspot_, *alpha_, *dither_, *strict_;
  std::string atText_, bitsText_, hotspotText_, alphaText_, ditherText_;
  bool png_ = false;
  bool strictSet_ = false;
  bool inPlace_ = false;
  bool json_ = false;
};

}  // namespace

// The class is local to this source file, so this is how the rest of the program gets one.
std::unique_ptr<Command> MakePagesCommand(CLI::App& parent) { return std::make_unique<PagesCommand>(parent); }

}  // namespace bmpf
