// The command's words for what the library answers: its refusals, named with the options a user
// gave, and a failed conversion's line.
#include "Words.h"

#include <cstdio>
#include <string>
#include <vector>

#include "BitmapHeader.h"
#include "Names.h"
#include "interface/Codes.h"

namespace bmpf {
namespace {

// Builds the sentences for the library's refusals, result codes and damaged pixel data; nothing
// here prints, the text is returned to the caller. RefusalWords is the centre: it picks a sentence
// by r.what and leans on the small helpers for sizes, rows, faults and masks. The numeric fields
// of a Refusal change meaning with r.what: limit is a number of pixels for kTooManyPixels, a
// number of rows for kPixelDataEnds and a number of pages for kBadPage. FailureWords prefers a
// refusal to the words of the conversion.
std::string Size(const host::Refusal& r) { return std::to_string(r.width) + " x " + std::to_string(r.height); }

// What to write instead of a bitmap page the format does not take.
std::string PngAdvice(const host::Refusal& r) {
  // With png set the advice is the --png option; otherwise it is a format, and a cursor is told to
  // become an icon.
  if (r.png) return "add it with --png";
  return r.format == FMT_CUR ? "write an icon with --format ico-png" : "use --format ico-png";
}

// "the RLE data ends at row 57 of 128" (the row in the file's order, from 0).
std::string DataEndsAt(bool rle, std::int64_t row, std::int64_t height) {
  return std::string(rle ? "the RLE data" : "the pixel data") + " ends at row " + std::to_string(row) + " of " +
         std::to_string(height);
}

// The faults of data read anyway: "the RLE data runs past the right edge of row 0 of 64", "row 3
// of 64 uses palette indices past the 101 colours stored" (rows in the file's order, from 0), and
// for a warning what became of them ("; the pixels past it are dropped", "; those pixels are black").
std::string FaultsAt(std::uint32_t faults, std::int64_t row, std::int64_t indexRow, std::uint32_t colours,
                     std::int64_t height, bool warning) {
  // Stays empty when none of the three fault bits is set, which DataEndWords relies on to leave
  // the faults out.
  std::string words;
  const bool edge = faults & DATA_FAULT_PAST_ROW_END, below = faults & DATA_FAULT_PAST_LAST_ROW;
  // The two RLE faults share one sentence. With both set, row 0, height 64 and warning true it
  // reads "the RLE data runs past the right edge of row 0 of 64 and past the last row; the pixels
  // outside are dropped".
  if (edge)
    words = "the RLE data runs past the right edge of row " + std::to_string(row) + " of " + std::to_string(height) +
            (below ? " and past the last row" : "") +
            (!warning ? "" : below ? "; the pixels outside are dropped" : "; the pixels past it are dropped");
  else if (below)
    words = "the RLE data goes on past the last of " + std::to_string(height) + " rows" +
            (warning ? "; the rest is dropped" : "");
  // Joined to an RLE fault with "; " in a warning, whose first part already has a semicolon, and
  // with " and " otherwise. The std::string around "row " is needed because two C strings cannot
  // be added.
  if (faults & DATA_FAULT_INDEX_PAST_PALETTE)
    words += (words.empty() ? "" : warning ? "; " : " and ") + std::string("row ") + std::to_string(indexRow) +
             " of " + std::to_string(height) + " uses palette indices past the " + std::to_string(colours) +
             (colours == 1 ? " colour" : " colours") + " stored" + (warning ? "; those pixels are black" : "");
  return words;
}

// Bit fields the filter does not decode, their masks in hex: "0xF0F00000/0xFF00/0xFF".
std::string MaskWords(const host::Refusal& r) {
  std::string masks;
  for (std::size_t k = 0; k < r.masks.size(); ++k) {
    // A fourth mask of zero is left out, but a zero among the first three is still shown, as 0x0.
    if (k == 3 && r.masks[k] == 0) break;
    // The longest piece is "/0x" with eight digits and the terminator, 12 bytes for a 32-bit
    // value.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%s0x%X", k ? "/" : "", static_cast<unsigned>(r.masks[k]));
    masks += hex;
  }
  return std::to_string(r.limit) + "-bit bitfields with masks " + masks + " are not supported";
}

}  // namespace

std::string ResultWords(std::int32_t code, const std::string& context, const std::string& why) {
  // A read the system refused (an I/O error) is not a file that ends too early.
  const std::string text = code == ERR_READ && !why.empty() ? "cannot read the file" : host::ResultText(code);
  // For this refusal limit carries the bit depth.
  return context + text + (why.empty() ? "" : ": " + why) + " (" + host::ResultName(code) + " " +
         std::to_string(code) + ")";
}

std::string DataEndProblem(const host::DataEnd& end) {
  // Names one problem only: when the data ends early, any faults are left out, unlike in
  // DataEndWords, which gives both.
  if (end.Ended()) return DataEndsAt(end.rle, end.row, end.height);
  return FaultsAt(end.faults, end.faultRow, end.indexRow, end.colours, end.height, false);
}

std::string DataEndWords(const host::DataEnd& end) {
  // Data can be both faulty and cut short. RLE data that stops at row 57 of 128 without faults
  // gives "the RLE data ends at row 57 of 128; the rest is blank"; faults follow after another
  // semicolon.
  const std::string faults = FaultsAt(end.faults, end.faultRow, end.indexRow, end.colours, end.height, true);
  if (!end.Ended()) return faults;
  return DataEndsAt(end.rle, end.row, end.height) + "; the rest is blank" + (faults.empty() ? "" : "; " + faults);
}

std::string RefusalWords(const host::Refusal& r) {
  using host::Refused;
  // There is no default case, so a compiler that warns about unhandled enumerators can point out a
  // new reason. Without a case of its own, such a reason would reach the return at the end and
  // give an empty message.
  switch (r.what) {
    case Refused::kNothing: return {};
    case Refused::kTooManyPixels:
      return "the page is " + Size(r) + " pixels, more than --max-pixels (" + std::to_string(r.limit) + ") allows";
    case Refused::kNoPixels: return "the page is " + Size(r) + " pixels: no image to load";
    case Refused::kFileChanged: return "the file changed while it was being read";
    case Refused::kTooLittleData:
      return "the page is " + Size(r) + " pixels, but the whole file holds only " + std::to_string(r.actual) +
             " bytes: too little data for a picture that size";
    case Refused::kDepth: return "--bits needs a depth of 1, 4, 8, 16, 24 or 32, not '" + std::to_string(r.actual) + "'";
    case Refused::kDepthForPng: return "--bits is for files the filter writes";
    case Refused::kIconDepth: return "--bits 16 is not an icon or cursor depth: 1, 4, 8, 24 or 32";
    case Refused::kBitmapPageSize:
      return "a page of " + std::to_string(r.actual) + " pixels is for PNG data, not a bitmap page: " +
             (r.png ? std::string("add it with --png") : PngAdvice(r));
    case Refused::kCursorPage:
      return "a cursor holds bitmap pages of up to " + std::to_string(r.limit) + " pixels, not a page of " +
             std::to_string(r.actual) + " pixels" + (r.png ? " stored as PNG data" : "");
    case Refused::kAlphaThreshold:
      return "--alpha-threshold needs a number from 0 to " + std::to_string(r.limit) + ", not '" +
             std::to_string(r.actual) + "'";
    case Refused::kDither: return "--dither needs a number from 0 to 1";
    case Refused::kHotspot:
      return "--hotspot " + std::to_string(r.x) + "," + std::to_string(r.y) + " is outside the page of " + Size(r) +
             " pixels";
    case Refused::kRleDataEnds:
    case Refused::kPixelDataEnds:
      // Here actual is the row where the data stops and limit the height, as DataEndsAt expects
      // them.
      return DataEndsAt(r.what == Refused::kRleDataEnds, r.actual, r.limit) + ": --strict refuses a file cut short";
    case Refused::kDataFaults:
      return FaultsAt(r.faults, r.actual, r.indexRow, r.colours, r.limit, false) + ": --strict refuses damaged pixel data";
    case Refused::kBitDepth: return std::to_string(r.actual) + " bits per pixel are not supported";
    case Refused::kCompression:
      return "compression " + std::to_string(r.actual) + " (" +
             host::CompressionCodeTitle(static_cast<std::uint32_t>(r.actual)) + ")" +
             (r.limit > 0 ? " at " + std::to_string(r.limit) + (r.limit == 1 ? " bit" : " bits") : "") +
             " is not supported";
    case Refused::kMasks: return MaskWords(r);
    case Refused::kDescribedOnly:
      // Here actual is the size of the header, with 0 meaning that no size is to be named. A size
      // of 12 without os2 reads "a 12-byte core header is not loaded"; os2 takes precedence over
      // "core".
      if (r.actual == 0) return std::string("the ") + (r.png ? "icon page" : "file") + " is described but not loaded";
      return "a " + std::to_string(r.actual) + "-byte " + (r.os2 ? "OS/2 " : r.actual == 12 ? "core " : "") + "header" +
             (r.png ? " in an icon page" : "") + " is not loaded";
    case Refused::kPngPageDepth:
      return "--bits " + std::to_string(r.actual) + " is for bitmap pages: a PNG page is 24 or 32 bits";
    case Refused::kDuplicateSize: return "--sizes asks for " + std::to_string(r.actual) + " twice";
    case Refused::kBadPage:
      return "page " + std::to_string(r.actual) + " asked, the file has " + std::to_string(r.limit) +
             (r.limit == 1 ? " page" : " pages");
  }
  return {};
}

std::string FailureWords(const host::ConversionResult& r) {
  if (r.refusal) return RefusalWords(r.refusal);
  // Without resultWords the text stands by itself; with it the name and number of the code follow
  // in parentheses, in the form ResultWords uses.
  if (!r.resultWords) return r.words;
  return r.words + " (" + host::ResultName(r.code) + " " + std::to_string(r.code) + ")";
}

}  // namespace bmpf
