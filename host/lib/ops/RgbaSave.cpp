#include "RgbaSave.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "Checks.h"
#include "Codes.h"
#include "interface/CodeNames.h"
#include "IconCompact.h"
#include "IconDirectory.h"
#include "Formats.h"
#include "AtomicFile.h"
#include "FilterCalls.h"
#include "BitmapPixels.h"
#include "Colours.h"
#include "Pack.h"
#include "Png.h"
#include "PngImage.h"
#include "Quantizer.h"
#include "RowSave.h"
#include "ZelcoreHostServices.h"

namespace host {
namespace {

using Bytes = std::vector<std::uint8_t>;

// What one output does with a pixel's alpha.
struct PixelRule {
  bool mask = false;       // icon page in bitmap form: an AND mask from the threshold
  bool keepAlpha = false;  // 32-bit output: the alpha stays in the fourth byte
  std::int32_t threshold = 128;
  std::uint32_t background = 0xFFFFFF;

  bool Transparent(Rgba c) const { return mask && c.a < threshold; }
  Rgba Apply(Rgba c) const {
    if (Transparent(c)) return keepAlpha ? c : Rgba{0, 0, 0, 255};
    return keepAlpha ? c : Composite(c, background);
  }
};

PixelRule RuleFor(std::int32_t format, std::int32_t bits, const RgbaSaveOptions& options) {
  PixelRule rule;
  const bool pngPage = format == FMT_ICO_PNG || (IsIconFormat(format) && options.pngPage);
  rule.mask = IsIconFormat(format) && !pngPage;
  rule.keepAlpha = bits == 32 || pngPage;
  rule.threshold = options.alphaThreshold;
  rule.background = options.backgroundRgb;
  return rule;
}

// The AND mask (set bit = transparent), rows top first as the bitmap's, attached to it.
std::int32_t AttachMask(const RgbaView& image, const PixelRule& rule, Bitmap& bitmap) {
  Bitmap mask;
  std::int32_t r = mask.Create(image.width, image.height, 1);
  if (r != SUCCESS) return r;
  Bytes row(static_cast<std::size_t>(mask.BytesPerLine()));
  for (std::int32_t y = 0; y < image.height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    for (std::int32_t x = 0; x < image.width; ++x)
      if (rule.Transparent(PixelOf(image, x, y)))
        row[static_cast<std::size_t>(x >> 3)] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    r = PutBitmapRow(mask.get(), row.data(), y, mask.BytesPerLine());
    if (r != SUCCESS) return r;
  }
  return zcAttachMask(bitmap.get(), mask.get());
}

// The pixels after the rule, as RGBA rows without padding.
Bytes ApplyRule(const RgbaView& image, const PixelRule& rule) {
  Bytes out(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
  std::uint8_t* o = out.data();
  for (std::int32_t y = 0; y < image.height; ++y)
    for (std::int32_t x = 0; x < image.width; ++x, o += 4) {
      const Rgba c = rule.Apply(PixelOf(image, x, y));
      o[0] = c.r;
      o[1] = c.g;
      o[2] = c.b;
      o[3] = c.a;
    }
  return out;
}

// The whole picture quantized to 2^bits colours, as a palette bitmap at `bits`.
// hidden (null: none): the pixels the AND mask hides, which take no part in the palette.
std::int32_t QuantizeInto(const Bytes& rgba, std::int32_t width, std::int32_t height, std::int32_t bits,
                          std::int32_t ditherPercent, const Bytes* hidden, Bitmap& bitmap) {
  Quantized quantized;
  if (!Quantize(rgba.data(), width, height, 1u << bits, ditherPercent, &quantized, hidden ? hidden->data() : nullptr) ||
      quantized.palette.empty())
    return ERR_NOMEM;
  std::uint8_t palette[256 * 4] = {};
  for (std::size_t i = 0; i < quantized.palette.size(); ++i) {
    palette[4 * i] = quantized.palette[i].b;
    palette[4 * i + 1] = quantized.palette[i].g;
    palette[4 * i + 2] = quantized.palette[i].r;
  }
  std::int32_t r = bitmap.Create(width, height, bits);
  if (r != SUCCESS) return r;
  r = SetBitmapPalette(bitmap.get(), palette, 1 << bits);
  if (r != SUCCESS) return r;
  Bytes row(static_cast<std::size_t>(bitmap.BytesPerLine()));
  for (std::int32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0);
    const std::uint8_t* in = quantized.indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (std::int32_t x = 0; x < width; ++x) PutIndex(row.data(), x, bits, in[x]);
    r = PutBitmapRow(bitmap.get(), row.data(), y, bitmap.BytesPerLine());
    if (r != SUCCESS) return r;
  }
  return SUCCESS;
}

// The rows as a 32-bit blue-green-red-alpha bitmap.
std::int32_t FillBgra(const Bytes& rgba, std::int32_t width, std::int32_t height, Bitmap& bitmap) {
  std::int32_t r = bitmap.Create(width, height, 32);
  if (r != SUCCESS) return r;
  Bytes row(static_cast<std::size_t>(bitmap.BytesPerLine()));
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* in = rgba.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4;
    for (std::int32_t x = 0; x < width; ++x) {
      row[4 * x] = in[4 * x + 2];
      row[4 * x + 1] = in[4 * x + 1];
      row[4 * x + 2] = in[4 * x];
      row[4 * x + 3] = in[4 * x + 3];
    }
    r = PutBitmapRow(bitmap.get(), row.data(), y, bitmap.BytesPerLine());
    if (r != SUCCESS) return r;
  }
  return SUCCESS;
}

// Row y of image after the rule, as a row of `layout` for a bitmap without a mask: 32 bits keep the
// alpha as the fourth byte, 24 and 16 bits lay every pixel over the background. scratch: room
// for one row of RGBA (16 bits only).
void RowOfRgba(const RgbaView& image, std::int32_t y, const PixelRule& rule, const RowLayout& layout,
               std::uint8_t* scratch, std::uint8_t* out) {
  const std::uint8_t* in = image.pixels + static_cast<std::size_t>(y) * image.stride;
  const std::size_t width = static_cast<std::size_t>(image.width);
  // Whole pixels as 32-bit words, red in the low byte; BgrOf puts blue there and red third.
  const auto load = [](const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  const auto store = [](std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); };
  const auto bgrOf = [](std::uint32_t v) { return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16); };
  if (layout.depth == 32) {
    for (std::size_t x = 0; x < width; ++x) store(out + 4 * x, bgrOf(load(in + 4 * x)));
    return;
  }
  if (layout.depth == 24) {
    // Four pixels at a time: opaque ones into three words, others laid over the background one
    // by one; then the rest one by one.
    const auto put = [&](const std::uint8_t* p, std::uint8_t* o) {
      const Rgba c = p[3] == 255 ? Rgba{p[0], p[1], p[2], 255} : rule.Apply(Rgba{p[0], p[1], p[2], p[3]});
      o[0] = c.b;
      o[1] = c.g;
      o[2] = c.r;
    };
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4, in += 16, out += 12) {
      const std::uint32_t a = load(in), b = load(in + 4), c = load(in + 8), d = load(in + 12);
      if (((a & b & c & d) >> 24) != 0xFF) {
        for (int i = 0; i < 4; ++i) put(in + 4 * i, out + 3 * i);
        continue;
      }
      const std::uint32_t ba = bgrOf(a), bb = bgrOf(b), bc = bgrOf(c), bd = bgrOf(d);
      store(out, (ba & 0xFFFFFFu) | (bb << 24));
      store(out + 4, ((bb >> 8) & 0xFFFFu) | (bc << 16));
      store(out + 8, ((bc >> 16) & 0xFFu) | (bd << 8));
    }
    for (; x < width; ++x, in += 4, out += 3) put(in, out);
    return;
  }
  std::uint32_t alphas = 0xFFFFFFFFu;
  for (std::size_t x = 0; x < width; ++x) alphas &= load(in + 4 * x);
  if ((alphas >> 24) == 0xFF) {  // opaque throughout: nothing to lay over
    PackRow(in, image.width, 16, layout.is565, out);
    return;
  }
  for (std::size_t x = 0; x < width; ++x, in += 4) {
    const Rgba c = rule.Apply(Rgba{in[0], in[1], in[2], in[3]});
    scratch[4 * x] = c.r;
    scratch[4 * x + 1] = c.g;
    scratch[4 * x + 2] = c.b;
    scratch[4 * x + 3] = c.a;
  }
  PackRow(scratch, image.width, layout.depth, layout.is565, out);
}

// Row y of an RGB picture as a row of `layout`: 32 bits with an opaque fourth byte. scratch: room
// for one row of RGBA (16 bits only).
void RowOfRgb(const RgbView& image, std::int32_t y, const RowLayout& layout, std::uint8_t* scratch,
              std::uint8_t* out) {
  const std::uint8_t* in = image.pixels + static_cast<std::size_t>(y) * image.stride;
  const std::size_t width = static_cast<std::size_t>(image.width);
  if (layout.depth == 16) {
    for (std::size_t x = 0; x < width; ++x, in += 3) {
      scratch[4 * x] = in[0];
      scratch[4 * x + 1] = in[1];
      scratch[4 * x + 2] = in[2];
      scratch[4 * x + 3] = 255;
    }
    PackRow(scratch, image.width, 16, layout.is565, out);
    return;
  }
  const std::size_t step = layout.depth == 32 ? 4 : 3;
  for (std::size_t x = 0; x < width; ++x, in += 3, out += step) {
    out[0] = in[2];
    out[1] = in[1];
    out[2] = in[0];
    if (step == 4) out[3] = 255;
  }
}

// A save of a bitmap without a mask at 16, 24 or 32 bits: the filter's rows are made from the
// caller's pixels as it asks for them, with no copy of the picture.
std::int32_t SaveRgbaRows(const Filter& filter, const RgbaView& image, const std::string& path,
                          const SaveOptions& save, const RgbaSaveOptions& options, std::string* reason) {
  const PixelRule rule = RuleFor(save.format, save.bitsPerPixel, options);
  Bytes scratch(save.bitsPerPixel == 16 ? static_cast<std::size_t>(image.width) * 4 : 0);
  const RowMaker rows = [&](std::int32_t y, const RowLayout& layout, std::uint8_t* out) {
    RowOfRgba(image, y, rule, layout, scratch.data(), out);
    return true;
  };
  return SaveRows(filter, image.width, image.height, rows, path, save, reason);
}

// The filter's save of a picture in `format` at `depth`, written where target says.
SaveOptions SaveOf(std::int32_t format, std::int32_t depth, const RgbaSaveOptions& options, RgbaTarget target) {
  SaveOptions save;
  save.format = format;
  save.bitsPerPixel = depth;
  save.ditherPercent = options.ditherPercent;
  save.inPlace = target == RgbaTarget::kScratch;
  return save;
}

// A save's answer r, with *why set to the code's words and the system's reason after them when
// it failed for one.
std::int32_t WithReason(std::int32_t r, const std::string& reason, std::string* why) {
  if (r != SUCCESS && !reason.empty()) *why = std::string(codes::ResultText(r)) + ": " + reason;
  return r;
}

bool WantsHotspot(const RgbaSaveOptions& options) { return options.hotspotX >= 0 || options.hotspotY >= 0; }

Hotspot HotspotOf(const RgbaSaveOptions& options) {
  return Hotspot{std::max(options.hotspotX, 0), std::max(options.hotspotY, 0)};
}


std::int32_t EditPage(const Filter& filter, const std::string& path, std::int32_t page, bool replace,
                      const RgbaView& image, std::int32_t bits, const RgbaSaveOptions& asked, Refusal* refused) {
  std::int32_t r = CheckRgbaView(image);
  if (r != SUCCESS) return r;
  const std::optional<IconDirectory> directory = IconDirectory::Read(path);
  RgbaSaveOptions options = asked;
  // A page of the largest size is PNG data in an icon unless a bitmap depth is asked.
  if (bits == 0 && image.width >= kPngPageFrom && !(directory && directory->IsCursor())) options.pngPage = true;
  if (const Refusal bad = CheckEditedPage(path, page, replace)) {
    if (refused) *refused = bad;
    return bad.code;
  }
  if (!(directory && directory->IsCursor()))
    if (const Refusal bad = PageSizeRefusal(image.width, image.height, options.pngPage)) {
      if (refused) *refused = bad;
      return bad.code;
    }
  const std::int32_t format = options.pngPage ? FMT_ICO_PNG : FMT_ICO;
  const std::int32_t depth = bits == 0 && !options.pngPage ? IconPageDepth(image, options)
                                                           : RgbaSaveDepth(format, bits, options);
  Bitmap bitmap;
  r = BitmapFromRgba(image, format, depth, options, &bitmap);
  if (r != SUCCESS) return r;
  // The edit goes to the copy that EditCompact makes of the file, in place there.
  auto edit = [&](const std::string& target) {
    return replace ? ReplacePage(filter, target, page, bitmap, depth, options.pngPage, true)
                   : AddPage(filter, target, bitmap, page, depth, options.pngPage, true);
  };
  // A file that is there is edited (and refused by the filter when it is no icon); only a
  // missing one is made fresh.
  bool exists = false;
  RefusedTarget(path, &exists);
  const AtomicMode mode = exists ? AtomicMode::kEdit : AtomicMode::kFresh;
  if (!WantsHotspot(options) || !directory || !directory->IsCursor())
    return EditCompact(path, mode, false, edit, nullptr);
  if (CheckHotspot(options.hotspotX, options.hotspotY, image.width, image.height)) return ERR_BAD_PARAM;
  return EditThenSetHotspot(path, page, HotspotOf(options), mode, false, edit, nullptr);
}

}  // namespace

std::int32_t EditThenSetHotspot(const std::string& path, std::int32_t page, Hotspot hotspot, AtomicMode mode,
                                bool inPlace, const std::function<std::int32_t(const std::string&)>& edit,
                                std::string* why) {
  return EditCompact(path, mode, inPlace, [&](const std::string& target) {
    const std::int32_t r = edit(target);
    return r == SUCCESS ? SetEditedHotspot(target, page, hotspot.x, hotspot.y) : r;
  }, why);
}

std::int32_t IconPageDepth(const RgbaView& image, const RgbaSaveOptions& options) {
  ColourTable seen(256);
  for (std::int32_t y = 0; y < image.height; ++y)
    for (std::int32_t x = 0; x < image.width; ++x) {
      const Rgba c = PixelOf(image, x, y);
      // A soft edge or shadow keeps its alpha only in a 32-bit page.
      if (c.a != 0 && c.a != 255) return 32;
      // The pixels the mask hides need no palette entry.
      if (c.a < options.alphaThreshold) continue;
      if (seen.IndexOf(RgbKey(Composite(c, options.backgroundRgb))) < 0) return 24;
    }
  return seen.Count() <= 2 ? 1 : seen.Count() <= 16 ? 4 : 8;
}

std::int32_t IconPageDepth(const RgbaImage& image, const RgbaSaveOptions& options) {
  return IconPageDepth(ViewOf(image), options);
}

std::int32_t CheckRgbaView(const RgbaView& image) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels) return ERR_BAD_PARAM;
  const std::uint64_t width = static_cast<std::uint64_t>(image.width);
  if (width * static_cast<std::uint64_t>(image.height) > kMaxRgbaPixels) return ERR_NOMEM;
  if (image.stride < width * 4) return ERR_BAD_PARAM;
  return SUCCESS;
}

std::int32_t RgbaSaveDepth(std::int32_t format, std::int32_t bits, const RgbaSaveOptions& options) {
  if (bits != 0) return bits;
  if (IsIconFormat(format) && options.pngPage) return 32;
  return DefaultSaveDepth(format, 32);
}

std::int32_t BitmapFromRgba(const RgbaView& image, std::int32_t format, std::int32_t bits,
                            const RgbaSaveOptions& options, Bitmap* out) {
  std::int32_t r = CheckRgbaView(image);
  if (r != SUCCESS) return r;
  const PixelRule rule = RuleFor(format, bits, options);
  const Bytes rgba = ApplyRule(image, rule);
  const bool palette = bits == 1 || bits == 4 || bits == 8;
  if (palette && rule.mask) {
    // The palette is the visible pixels' alone: what the mask hides needs no entry.
    Bytes hidden(rgba.size() / 4);
    for (std::int32_t y = 0, i = 0; y < image.height; ++y)
      for (std::int32_t x = 0; x < image.width; ++x, ++i) hidden[static_cast<std::size_t>(i)] = rule.Transparent(PixelOf(image, x, y));
    r = QuantizeInto(rgba, image.width, image.height, bits, options.ditherPercent, &hidden, *out);
  } else if (palette && MoreColoursThan(rgba.data(), rgba.size() / 4, 1u << bits))
    r = QuantizeInto(rgba, image.width, image.height, bits, options.ditherPercent, nullptr, *out);
  else
    r = FillBgra(rgba, image.width, image.height, *out);
  if (r != SUCCESS) return r;
  rec::Set<rec::bitmap::ViewPerspective>(out->get(), VIEW_TOP_DOWN);
  if (rule.mask) return AttachMask(image, rule, *out);
  return SUCCESS;
}

std::int32_t SaveRgba(const Filter& filter, const RgbaView& image, const std::string& path,
                      std::int32_t format, std::int32_t bits, const RgbaSaveOptions& options, std::string* why,
                      RgbaTarget target) {
  std::string scratch;
  if (!why) why = &scratch;
  why->clear();
  std::int32_t r = CheckRgbaView(image);
  if (r != SUCCESS) return r;
  if (format == 0) {
    RgbaImage picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.pixels = ApplyRule(image, PixelRule{false, true});
    if (WriteRgbaPng(path, picture, why, target == RgbaTarget::kScratch)) return SUCCESS;
    return PngWriteCode(*why);
  }
  if (format == FMT_ICO && options.pngPage) format = FMT_ICO_PNG;
  // An icon page of the largest size is PNG data unless a bitmap depth is asked.
  if (format == FMT_ICO && bits == 0 && image.width >= kPngPageFrom) format = FMT_ICO_PNG;
  const std::int32_t depth = bits == 0 && (format == FMT_ICO || format == FMT_CUR)
                                 ? IconPageDepth(image, options)
                                 : RgbaSaveDepth(format, bits, options);
  const SaveOptions save = SaveOf(format, depth, options, target);
  std::string reason;
  if (SavesRows(format, depth)) {
    r = SaveRgbaRows(filter, image, path, save, options, &reason);
    return WithReason(r, reason, why);
  }
  Bitmap bitmap;
  r = BitmapFromRgba(image, format, depth, options, &bitmap);
  if (r != SUCCESS) return r;
  auto write = [&](const std::string& target) { return SaveBitmap(filter, bitmap, target, save, &reason); };
  if (format != FMT_CUR || !WantsHotspot(options)) {
    r = write(path);
  } else {
    if (CheckHotspot(options.hotspotX, options.hotspotY, image.width, image.height)) return ERR_BAD_PARAM;
    r = EditThenSetHotspot(path, 1, HotspotOf(options), AtomicMode::kFresh, target == RgbaTarget::kScratch, write,
                           &reason);
  }
  return WithReason(r, reason, why);
}

std::int32_t CheckRgbView(const RgbView& image) {
  if (image.width <= 0 || image.height <= 0 || !image.pixels) return ERR_BAD_PARAM;
  const std::uint64_t width = static_cast<std::uint64_t>(image.width);
  if (width * static_cast<std::uint64_t>(image.height) > kMaxRgbaPixels) return ERR_NOMEM;
  if (image.stride < width * 3) return ERR_BAD_PARAM;
  return SUCCESS;
}

std::int32_t SaveRgb(const Filter& filter, const RgbView& image, const std::string& path, std::int32_t format,
                     std::int32_t bits, const RgbaSaveOptions& options, std::string* why, RgbaTarget target) {
  std::string scratch;
  if (!why) why = &scratch;
  why->clear();
  std::int32_t r = CheckRgbView(image);
  if (r != SUCCESS) return r;
  const std::int32_t depth = format == 0 ? 0 : RgbaSaveDepth(format, bits, options);
  if (SavesRows(format, depth)) {
    Bytes row(depth == 16 ? static_cast<std::size_t>(image.width) * 4 : 0);
    const RowMaker rows = [&](std::int32_t y, const RowLayout& layout, std::uint8_t* out) {
      RowOfRgb(image, y, layout, row.data(), out);
      return true;
    };
    std::string reason;
    r = SaveRows(filter, image.width, image.height, rows, path, SaveOf(format, depth, options, target), &reason);
    return WithReason(r, reason, why);
  }
  // The other saves read the picture whole, as RGBA.
  const std::size_t width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
  Bytes rgba(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = image.pixels + y * image.stride;
    std::uint8_t* o = rgba.data() + y * width * 4;
    for (std::size_t x = 0; x < width; ++x, in += 3, o += 4) {
      o[0] = in[0];
      o[1] = in[1];
      o[2] = in[2];
      o[3] = 255;
    }
  }
  return SaveRgba(filter, RgbaView{rgba.data(), image.width, image.height, width * 4}, path, format, bits, options,
                  why, target);
}

std::int32_t InsertRgbaPage(const Filter& filter, const std::string& path, std::int32_t at,
                            const RgbaView& image, std::int32_t bits, const RgbaSaveOptions& options,
                            Refusal* refused) {
  return EditPage(filter, path, at, false, image, bits, options, refused);
}

std::int32_t ReplaceRgbaPage(const Filter& filter, const std::string& path, std::int32_t page,
                             const RgbaView& image, std::int32_t bits, const RgbaSaveOptions& options,
                             Refusal* refused) {
  return EditPage(filter, path, page, true, image, bits, options, refused);
}

}  // namespace host
