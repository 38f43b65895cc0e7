#include "Stream.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <system_error>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "BitmapPixels.h"
#include "Codes.h"
#include "Describe.h"
#include "IconPages.h"
#include "FilterCalls.h"
#include "Formats.h"
#include "IconDirectory.h"
#include "KernelCallbacks.h"
#include "KernelFile.h"
#include "Load.h"
#include "Colours.h"
#include "Pack.h"
#include "PinnedFile.h"
#include "Png.h"
#include "PngRows.h"
#include "SaveCallbacks.h"
#include "SpoolFile.h"
#include "SystemWords.h"
#include "common/Bmp/Layouts.h"

namespace host {
namespace {

namespace bm = rec::bitmap;
namespace lay = bmp::layout;

// Rows are written to and read from the scratch file this much at a time.
constexpr std::size_t kSpoolBandBytes = std::size_t{4} << 20;

// What a bitmap file's headers say of its rows, read before the filter is asked for anything.
struct Shape {
  std::int64_t width = 0;
  std::int64_t height = 0;  // made positive
  std::int32_t bits = 0;
  bool topDown = false;
  std::uint32_t compression = 0;
  std::uint64_t pixelOffset = 0;
};

// The rows of a bitmap file ("BM"): a core header's 16-bit size, any other header's 32-bit one.
std::optional<Shape> ReadShape(const std::string& input) {
  // The file header and the information header up to its compression field.
  std::uint8_t head[lay::file_header::kSize + lay::info_header::kCompression + 4] = {};
  const lay::ByteSpan bytes(head, sizeof head);
  const lay::ByteSpan info = bytes.subspan(lay::file_header::kSize);
  const KernelFile file(input);
  if (!file.ReadAt(0, head, 18) || lay::Get<lay::file_header::Type>(bytes) != lay::kMagicBitmap) return std::nullopt;
  const std::uint32_t size = lay::Get<lay::info_header::Size>(info);
  Shape shape;
  if (size == lay::kCoreHeaderSize) {
    if (!file.ReadAt(0, head, 26)) return std::nullopt;
    shape.width = lay::Get<lay::core_header::Width>(info);
    shape.height = lay::Get<lay::core_header::Height>(info);
    shape.bits = lay::Get<lay::core_header::BitCount>(info);
  } else if (size >= 16) {
    if (!file.ReadAt(0, head, 30)) return std::nullopt;
    shape.width = lay::Get<lay::info_header::Width>(info);
    shape.height = lay::Get<lay::info_header::Height>(info);
    shape.bits = lay::Get<lay::info_header::BitCount>(info);
    if (size >= 20 && file.ReadAt(30, head + 30, 4)) shape.compression = lay::Get<lay::info_header::Compression>(info);
  } else {
    return std::nullopt;
  }
  shape.pixelOffset = lay::ReadU32(bytes, lay::file_header::kOffBits);
  shape.topDown = shape.height < 0;
  shape.height = shape.height < 0 ? -shape.height : shape.height;
  if (shape.width <= 0 || shape.height <= 0) return std::nullopt;
  return shape;
}

std::uint64_t StoredBytes(const Shape& s) {
  const std::uint64_t line = (static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.bits) + 31) / 32 * 4;
  return line * static_cast<std::uint64_t>(s.height);
}

// Pictures whose stored rows take more than `above` bytes, or that have more than twice as many
// pixels (the whole conversion's own copies cost by the pixel as well, at any depth).
bool Large(const Shape& s, std::uint64_t above) {
  const std::uint64_t pixels = static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
  return StoredBytes(s) > above || pixels / 2 > above;
}

bool IsBitmapFormat(std::int32_t format) {
  return format == FMT_BMP || format == FMT_BMP_RLE || format == FMT_OS2_CORE || format == FMT_OS2;
}

// A bitmap output streams at the source's own depth (a palette kept index for index, deeper rows
// copied) and at any depth above 8 (each row converted on its own).
bool SaveStreams(std::int32_t sourceBits, std::int32_t depth) { return depth > 8 || depth == sourceBits; }


// What a PNG output needs to know of the whole picture before its first row: the palette
// entries used, and the fourth bytes of 32-bit rows.
struct PictureFacts {
  bool used[256] = {};
  bool alphaNonZero = false;  // a fourth byte of a 32-bit row is not 0
  bool alphaNot255 = false;   // a fourth byte of a 32-bit row is not 255

  void Gather(const std::uint8_t* row, std::int32_t width, std::int32_t bits) noexcept {
    if (bits <= 8) {
      MarkUsedIndices(row, width, bits, used);
    } else if (bits == 32 && !(alphaNonZero && alphaNot255)) {
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t a = row[4 * x + 3];
        alphaNonZero |= a != 0;
        alphaNot255 |= a != 255;
      }
    }
  }
};

// The rows of one load as the filter delivers them, into the scratch file at their place top row
// first, a band of neighbouring rows per write; and what the output needs to know of the whole
// picture before its first row: the palette entries used, and the fourth bytes of 32-bit rows.
struct Spooler {
  SpoolFile* spool = nullptr;
  bool started = false;
  std::int32_t width = 0, height = 0, bits = 0, bytesPerLine = 0, view = 0;
  std::vector<std::uint8_t> band;
  std::int64_t capacity = 0;  // rows in the band
  std::int64_t base = 0;      // the storage row of the band's first slot
  std::int64_t low = 0, high = -1;  // the rows held
  int error = 0;
  bool gather = true;  // what a PNG output needs of the whole picture, gathered as rows pass
  PictureFacts facts;

  bool Start(void* record) {
    width = rec::Get<bm::Width>(record);
    height = rec::Get<bm::Height>(record);
    bits = rec::Get<bm::BitsPerPixel>(record);
    bytesPerLine = rec::Get<bm::BytesPerLine>(record);
    view = rec::Get<bm::ViewPerspective>(record);
    if (width <= 0 || height <= 0 || bytesPerLine <= 0) return false;
    capacity = std::clamp<std::int64_t>(static_cast<std::int64_t>(kSpoolBandBytes / static_cast<std::size_t>(bytesPerLine)), 1, height);
    band.assign(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(bytesPerLine), 0);
    started = true;
    return true;
  }

  bool Flush() {
    if (high < low) return true;
    const std::size_t line = static_cast<std::size_t>(bytesPerLine);
    const bool ok = spool->WriteAt(static_cast<std::uint64_t>(low) * line, band.data() + static_cast<std::size_t>(low - base) * line,
                                   static_cast<std::size_t>(high - low + 1) * line);
    if (!ok) error = spool->Error();
    low = 0;
    high = -1;
    return ok;
  }

  bool Take(std::int64_t row, const std::uint8_t* data) {
    if (high >= low && (row < base || row >= base + capacity)) {
      if (!Flush()) return false;
    }
    if (high < low) {
      // A new band, laid out for rows that arrive upwards (bottom-up files) or downwards.
      base = view == VIEW_BOTTOM_UP ? std::max<std::int64_t>(row - capacity + 1, 0) : row;
      base = std::min<std::int64_t>(base, height - capacity);
      low = high = row;
    }
    low = std::min(low, row);
    high = std::max(high, row);
    const std::size_t line = static_cast<std::size_t>(bytesPerLine);
    std::memcpy(band.data() + static_cast<std::size_t>(row - base) * line, data, line);
    if (gather) facts.Gather(data, width, bits);
    return true;
  }
};

std::int32_t SpoolRow(void*, void* bitmap, const std::uint8_t* row, std::uint32_t, std::int32_t rowIndex,
                      std::int32_t, void* userData) {
  auto* spooler = static_cast<Spooler*>(userData);
  if (!spooler || !bitmap || !row) return ERR_BAD_PARAM;
  try {
    if (!spooler->started && !spooler->Start(bitmap)) return ERR_BAD_PARAM;
    const std::int32_t storage = StorageRowOf(spooler->view, spooler->height, rowIndex);
    if (storage < 0) return SUCCESS;  // outside the bitmap: skipped, as the kernel's callback does
    return spooler->Take(storage, row) ? SUCCESS : ERR_WRITE;
  } catch (const std::exception&) {
    return ERR_NOMEM;
  }
}

// Rows of the scratch file, top row first, read a band at a time in whichever direction they are
// asked for.
class SpoolRows {
 public:
  SpoolRows(SpoolFile& spool, std::int32_t height, std::int32_t bytesPerLine)
      : spool_(spool), height_(height), line_(static_cast<std::size_t>(bytesPerLine)) {
    capacity_ = std::clamp<std::int64_t>(static_cast<std::int64_t>(kSpoolBandBytes / line_), 1, height);
    band_.assign(static_cast<std::size_t>(capacity_) * line_, 0);
  }

  const std::uint8_t* Row(std::int32_t r) {
    if (r < 0 || r >= height_) return nullptr;
    if (r < first_ || r >= first_ + count_) {
      // Downwards from the row asked when it lies below the last band, else upwards from it.
      const bool up = count_ > 0 && r < first_;
      first_ = up ? std::max<std::int64_t>(r - capacity_ + 1, 0) : r;
      count_ = std::min<std::int64_t>(capacity_, height_ - first_);
      if (!spool_.ReadAt(static_cast<std::uint64_t>(first_) * line_, band_.data(), static_cast<std::size_t>(count_) * line_)) {
        count_ = 0;
        return nullptr;
      }
    }
    return band_.data() + static_cast<std::size_t>(r - first_) * line_;
  }

 private:
  SpoolFile& spool_;
  std::int64_t height_;
  std::size_t line_;
  std::int64_t capacity_ = 1;
  std::int64_t first_ = 0, count_ = 0;
  std::vector<std::uint8_t> band_;
};

// Rows of the picture top first, one after another (row y, then y + 1): null when it cannot be
// had, with the reason in *why.
using RowPump = std::function<const std::uint8_t*(std::int32_t y, std::string* why)>;

// Writes `picture` as a PNG whose each row make(the pump's row, the PNG row) fills, top first.
template <typename Make>
bool WritePngRowByRow(const std::string& output, const PngStreamPicture& picture, const RowPump& rows, Make make,
                      std::string* error) {
  return WritePngFileByRows(output, picture, [&](PngImageDataStream& stream, std::string* why) {
    for (std::int32_t y = 0; y < static_cast<std::int32_t>(picture.height); ++y) {
      const std::uint8_t* row = rows(y, why);
      if (!row) return false;
      std::uint8_t* out = stream.NextRow();
      if (!out) return false;
      make(row, out);
    }
    return true;
  }, error);
}

// The picture of the loaded record's description and facts as a PNG, its rows from `rows`.
bool WritePng(const std::string& output, const LoadedPage& loaded, const PictureFacts& facts, const RowPump& rows,
              std::string* error) {
  void* record = loaded.bitmap->get();
  const std::int32_t width = loaded.bitmap->Width(), height = loaded.bitmap->Height(), bits = loaded.bitmap->Bits();
  std::uint8_t palette[1024];
  CopyPalette(record, palette);
  PngStreamPicture picture;
  picture.width = static_cast<std::uint32_t>(width);
  picture.height = static_cast<std::uint32_t>(height);
  picture.xDpi = rec::Get<bm::XResolution>(record);
  picture.yDpi = rec::Get<bm::YResolution>(record);
  if (bits <= 8) {
    // A palette PNG of the entries the pixels use, as the whole conversion writes it.
    const IndexPlan plan = PlanIndices(facts.used, palette, bits);
    picture.channels = 1;
    picture.depth = plan.depth;
    picture.palette = plan.palette;
    const std::size_t rowBytes = (static_cast<std::size_t>(width) * static_cast<std::size_t>(bits) + 7) / 8;
    return WritePngRowByRow(output, picture, rows, [&](const std::uint8_t* row, std::uint8_t* out) {
      if (plan.renumbered) RepackIndices(row, width, bits, plan, out);
      else std::memcpy(out, row, rowBytes);
    }, error);
  }
  // RGB, or RGBA where a 32-bit bitmap's fourth byte is alpha and some pixel is not opaque: the
  // rules of the whole conversion's picture (PageToRgba).
  const bool useAlpha = bits == 32 && ((loaded.info.additions & FILEINFO_ALPHA) != 0 || facts.alphaNonZero);
  const bool alpha = useAlpha && facts.alphaNot255;
  const bool is565 = rec::Get<bm::Order>(record) == ORDER_565;
  // Each row as the whole conversion's picture holds it: alpha only where it is used, and a
  // fully transparent pixel without colour.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
  const auto pictureRow = [&](const std::uint8_t* row) {
    UnpackRow(row, width, bits, is565, palette, rgba.data());
    for (std::int32_t x = 0; x < width; ++x) {
      std::uint8_t* px = rgba.data() + 4 * static_cast<std::size_t>(x);
      if (!alpha) px[3] = 0xFF;
      else if (px[3] == 0) std::memset(px, 0, 3);
    }
    return rgba.data();
  };
  // A picture of at most 256 colours whose alpha is only 0 or 255 becomes a palette PNG, as the
  // whole conversion writes it: one pass over the rows counts the colours first, and gives up
  // within the first rows of a photograph.
  FewColourCounter few;
  bool fewColours = true;
  for (std::int32_t y = 0; fewColours && y < height; ++y) {
    const std::uint8_t* row = rows(y, error);
    if (!row) return false;
    fewColours = few.Add(pictureRow(row), static_cast<std::size_t>(width));
  }
  if (fewColours) {
    picture.palette = few.Palette();
    const std::size_t entries = picture.palette.size() / 4;
    picture.channels = 1;
    picture.depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
    const int depth = picture.depth;
    return WritePngRowByRow(output, picture, rows, [&](const std::uint8_t* row, std::uint8_t* out) {
      const std::uint8_t* px = pictureRow(row);
      std::memset(out, 0, (static_cast<std::size_t>(width) * static_cast<std::size_t>(depth) + 7) / 8);
      for (std::int32_t x = 0; x < width; ++x, px += 4) {
        const std::size_t bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(depth);
        out[bit / 8] = static_cast<std::uint8_t>(out[bit / 8] | few.PlaceOf(px) << (8 - depth - static_cast<int>(bit % 8)));
      }
    }, error);
  }
  picture.channels = alpha ? 4 : 3;
  return WritePngRowByRow(output, picture, rows, [&](const std::uint8_t* row, std::uint8_t* out) {
    UnpackRow(row, width, bits, is565, palette, out);
    if (alpha) {
      // A fully transparent pixel has no colour.
      for (std::int32_t x = 0; x < width; ++x)
        if (out[4 * x + 3] == 0) std::memset(out + 4 * x, 0, 3);
    }
  }, error);
}

// The rows of a load's band, placed top first.
struct Band {
  std::vector<std::uint8_t> rows;
  std::size_t line = 0;
  std::int32_t count = 0;
  bool bottomUp = true;  // the file's rows: the first delivered is the band's bottom one
};

std::int32_t BandRow(void*, void*, const std::uint8_t* row, std::uint32_t, std::int32_t rowIndex, std::int32_t,
                     void* userData) {
  auto* band = static_cast<Band*>(userData);
  if (!band || !row) return ERR_BAD_PARAM;
  if (rowIndex >= 0 && rowIndex < band->count) {
    const std::int32_t at = band->bottomUp ? band->count - 1 - rowIndex : rowIndex;
    std::memcpy(band->rows.data() + static_cast<std::size_t>(at) * band->line, row, band->line);
  }
  return SUCCESS;
}

std::int32_t GatherRow(void*, void* bitmap, const std::uint8_t* row, std::uint32_t, std::int32_t, std::int32_t,
                       void* userData) {
  auto* facts = static_cast<PictureFacts*>(userData);
  if (!facts || !bitmap || !row) return ERR_BAD_PARAM;
  facts->Gather(row, rec::Get<bm::Width>(bitmap), rec::Get<bm::BitsPerPixel>(bitmap));
  return SUCCESS;
}

// Whether the plain rows of a bitmap file lie whole inside it and index only the colours it
// stores, so that a band of them loads as the same band of a whole load (rows cut short would
// not: a whole load repeats the last row it had into them; and indices past a short palette are
// a fault a band's load would report as its own failure, where the whole load warns of it).
bool PlainAndComplete(const std::string& input, const Shape& shape) {
  if (shape.compression != 0 && shape.compression != 3) return false;
  std::uint8_t head[14 + 40] = {};
  if (KernelFile(input).ReadAt(0, head, sizeof head) && ShortPalette(head + 14, shape.bits)) return false;
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(Path(input).Native(), ec);
  return !ec && shape.pixelOffset <= size && StoredBytes(shape) <= size - shape.pixelOffset;
}

// Whether a 32-bit bitmap file of plain rows names, inside a header of 56 bytes or more, an alpha
// field other than the whole fourth byte: the whole conversion scales that field to 8 bits, which
// the rows streamed to a PNG file do not.
bool NarrowPlainAlpha(const std::string& input, const Shape& shape) {
  if (shape.bits != 32 || shape.compression != 0) return false;
  std::uint8_t head[lay::file_header::kSize + 56] = {};
  const lay::ByteSpan info = lay::ByteSpan(head, sizeof head).subspan(lay::file_header::kSize);
  if (!KernelFile(input).ReadAt(0, head, sizeof head) || lay::Get<lay::info_header::Size>(info) < 56) return false;
  const std::uint32_t mask = lay::Get<lay::info_header::AlphaMask>(info);
  return mask != 0 && mask != 0xFF000000u;
}

// Rows of a bitmap file of plain rows, top row first, loaded a band at a time through the
// filter's row window, in whichever direction they are asked for. Every band is read from the
// one file `source` holds, which each load checks is unchanged.
class BandRows {
 public:
  BandRows(const Filter& filter, const PinnedFile& source, const std::string& input, const LoadSettingsHost& load,
           const LoadedPage& loaded)
      : filter_(filter), source_(source), input_(input), load_(load), height_(loaded.bitmap->Height()) {
    band_.line = static_cast<std::size_t>(loaded.bitmap->BytesPerLine());
    band_.bottomUp = loaded.fileViewPerspective != VIEW_TOP_DOWN;
    capacity_ = static_cast<std::int32_t>(
        std::clamp<std::size_t>(kSpoolBandBytes / std::max<std::size_t>(band_.line, 1), 1, static_cast<std::size_t>(height_)));
    band_.rows.assign(static_cast<std::size_t>(capacity_) * band_.line, 0);
  }

  // Row y, or null with the load's failure in Failure().
  const std::uint8_t* Row(std::int32_t y) {
    if (y < 0 || y >= height_) return nullptr;
    if (band_.count == 0 || y < first_ || y >= first_ + band_.count) {
      // Upwards from the row asked when it lies above the last band, else downwards from it.
      const bool up = band_.count > 0 && y < first_;
      first_ = up ? std::max(y - capacity_ + 1, 0) : y;
      band_.count = std::min(capacity_, height_ - first_);
      LoadedPage part;
      LoadSettingsHost window = load_;
      window.streamRows = &BandRow;
      window.streamUserData = &band_;
      window.window = true;
      window.windowStartTop = first_;
      window.windowRows = band_.count;
      const KernelFile file(source_.KernelName());
      const std::int32_t code = LoadHeldPage(filter_, HeldSource::Of(source_), file, 1, &part, window);
      if (code != SUCCESS || part.dataEnd || part.bitmap->Height() != height_) {
        failed_ = part.refused ? RefusedConversion(input_, part.refused)
                               : FailedConversion(code == SUCCESS ? ERR_READ : code, input_, "");
        band_.count = 0;
        return nullptr;
      }
    }
    return band_.rows.data() + static_cast<std::size_t>(y - first_) * band_.line;
  }

  std::size_t Line() const noexcept { return band_.line; }
  const ConversionResult& Failure() const noexcept { return failed_; }

 private:
  const Filter& filter_;
  const PinnedFile& source_;
  const std::string& input_;
  LoadSettingsHost load_;
  std::int32_t height_;
  std::int32_t capacity_ = 1;
  std::int32_t first_ = 0;
  Band band_;
  ConversionResult failed_;
};

// A large bitmap of plain rows, with no scratch file: the facts a PNG needs from one
// whole load first (none for 24 bits, nor for a bitmap output), then the rows in bands, each
// band a load of its own: top first for a PNG, as the filter's save asks for them for a bitmap.
ConversionResult ConvertInBands(const Filter& filter, const std::string& input, const std::string& output,
                                const ConversionSettings& settings, const Shape& shape) {
  PictureFacts facts;
  LoadedPage loaded;
  LoadSettingsHost load;
  load.maxPixels = settings.maxPixels;
  load.streamRows = &GatherRow;
  load.streamUserData = &facts;
  if (shape.bits == 24 || settings.format != 0) {
    load.window = true;  // no row: the description and the record alone
    load.windowRows = 0;
  }
  // One file for the first load and every band, even when another program replaces the name's
  // file meanwhile.
  const PinnedFile pinned{Path(input)};
  std::int32_t r = LoadHeldPage(filter, HeldSource::Of(pinned), KernelFile(pinned.KernelName()), 1, &loaded, load);
  if (loaded.refused) return RefusedConversion(input, loaded.refused);
  if (r != SUCCESS) return FailedConversion(r, input, "");
  if (settings.strict && loaded.dataEnd) return RefusedConversion(input, StrictDataEndRefusal(loaded.dataEnd));
  ConversionResult done;
  if (loaded.dataEnd) done.dataEnds.push_back(DataEndWarning{input, 1, false, loaded.dataEnd});
  BandRows bands(filter, pinned, input, load, loaded);
  if (settings.format == 0) {
    const RowPump rows = [&](std::int32_t y, std::string* why) {
      const std::uint8_t* row = bands.Row(y);
      if (!row) *why = "cannot read the input";
      return row;
    };
    std::string error;
    if (WritePng(output, loaded, facts, rows, &error)) return done;
    return bands.Failure().code != SUCCESS ? bands.Failure() : PngWriteFailed(output, error);
  }
  // The rows are handed over top first, as a loaded bitmap's storage holds them.
  rec::Set<bm::ViewPerspective>(loaded.bitmap->get(), VIEW_TOP_DOWN);
  const std::size_t line = bands.Line();
  const ScopedSourceRows source(loaded.bitmap->get(), [&](std::int32_t y, std::uint8_t* out) {
    const std::uint8_t* row = bands.Row(y);
    if (row) std::memcpy(out, row, line);
    return row != nullptr;
  });
  const SaveOptions save = ConversionSave(settings, ConversionDepth(settings, loaded.bitmap->Bits()));
  std::string why;
  r = SaveBitmap(filter, *loaded.bitmap, output, save, &why);
  if (r == SUCCESS) return done;
  return bands.Failure().code != SUCCESS ? bands.Failure() : FailedConversion(r, output, why);
}

// The bitmap output of a spooled picture: the filter's save, its rows fetched from the scratch
// file (top row first, as the record's storage would hold them).
ConversionResult SaveFromSpool(const Filter& filter, Bitmap& bitmap, SpoolFile& spool, const Spooler& spooler,
                               const std::string& output, const ConversionSettings& settings, std::int32_t depth,
                               ConversionResult done) {
  SpoolRows rows(spool, spooler.height, spooler.bytesPerLine);
  const std::size_t line = static_cast<std::size_t>(spooler.bytesPerLine);
  const ScopedSourceRows source(bitmap.get(), [&](std::int32_t y, std::uint8_t* out) {
    const std::uint8_t* row = rows.Row(y);
    if (row) std::memcpy(out, row, line);
    return row != nullptr;
  });
  std::string why;
  const std::int32_t r = SaveBitmap(filter, bitmap, output, ConversionSave(settings, depth), &why);
  return r == SUCCESS ? done : FailedConversion(r, output, why);
}

std::int32_t ReadKernelFile(void* context, void* buffer, std::uint32_t count) {
  return FileRead(static_cast<KernelFile*>(context)->get(), buffer, count);
}

// What SpoolPngRows made of a PNG picture.
enum class Spooled {
  kRows,    // every row is in the scratch file
  kFailed,  // the conversion failed: *result says why
  kLeft,    // a row this path cannot take: the picture is left to the whole conversion
};

// The rows of a PNG picture, described as `record` (its palette or order set by the caller), read
// one at a time into a new scratch file beside output; `keep` says of each row whether this path
// can take it. The record is made top row first at the PNG's resolution.
Spooled SpoolPngRows(PngRowReader& reader, void* record, bool indices, const std::string& input,
                     const std::string& output, const std::function<bool(const std::uint8_t*)>& keep,
                     std::optional<SpoolFile>* spool, Spooler* spooler, ConversionResult* result) {
  const PngHeader& h = reader.Header();
  rec::Set<bm::ViewPerspective>(record, VIEW_TOP_DOWN);
  rec::Set<bm::XResolution>(record, h.hasPhysMetres ? DpiFromPixelsPerMetre(h.xPixelsPerMetre) : 0);
  rec::Set<bm::YResolution>(record, h.hasPhysMetres ? DpiFromPixelsPerMetre(h.yPixelsPerMetre) : 0);
  if (!reader.Start(indices)) return Spooled::kLeft;

  std::string why;
  std::optional<SpoolFile> made = SpoolFile::Create(output, &why);
  if (!made) {
    *result = FailedConversion(ERR_CREATE, output, "cannot make a scratch file beside it: " + why);
    return Spooled::kFailed;
  }
  spool->emplace(std::move(*made));
  spooler->spool = &**spool;
  if (!spooler->Start(record)) return Spooled::kLeft;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(spooler->bytesPerLine), 0);
  const auto height = static_cast<std::int32_t>(h.height);
  for (std::int32_t y = 0; y < height; ++y) {
    if (!reader.ReadRow(row.data())) {
      *result = FailedConversion(ERR_FORMAT, input, "");
      return Spooled::kFailed;
    }
    if (!keep(row.data())) return Spooled::kLeft;
    if (!spooler->Take(y, row.data())) break;
  }
  if (!spooler->Flush() || spooler->error) {
    *result = FailedConversion(ERR_WRITE, output, "cannot write a scratch file beside it: " + SystemWords(spooler->error));
    return Spooled::kFailed;
  }
  return Spooled::kRows;
}

// A PNG file to a bitmap: its rows read one at a time into the scratch file, then saved.
bool ConvertPngStreamed(const Filter& filter, const std::string& input, const std::string& output,
                        const ConversionSettings& settings, ConversionResult* result) {
  if (!IsBitmapFormat(settings.format)) return false;
  // Closed (with the reader) before the save, so that OUT may replace IN.
  auto file = std::make_unique<KernelFile>(input);
  std::unique_ptr<PngRowReader> reader = PngRowReader::Open(&ReadKernelFile, file.get());
  if (!reader) return false;
  const PngHeader& h = reader->Header();
  if (std::uint64_t{h.width} * h.height * 4 <= settings.streamAbove) return false;
  if (const Refusal refused = CheckPageSize(h.width, h.height, settings.maxPixels)) {
    *result = RefusedConversion(input, refused);
    return true;
  }
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(Path(input).Native(), ec);
  if (ec || !PngDataCanHold(h, size)) return false;  // a claim the data cannot back: the whole read refuses it
  // A palette of opaque entries written at 8 bits keeps its palette and indices; any other PNG
  // is opaque true colour here (one with transparency is composited or kept by the whole
  // conversion, which takes over when the rows show it).
  std::uint8_t rgb[256 * 3] = {};
  int entries = 0;
  const bool indices = (settings.bits == 0 || settings.bits == 8) && reader->OpaquePalette(rgb, &entries);
  const std::int32_t depth = ConversionDepth(settings, indices ? 8 : 24);
  if (!indices && depth <= 8) return false;  // the quantizer takes the whole picture
  const std::int32_t width = static_cast<std::int32_t>(h.width), height = static_cast<std::int32_t>(h.height);
  Bitmap bitmap;
  if (bitmap.Describe(width, height, indices ? 8 : 32) != SUCCESS) return false;
  void* record = bitmap.get();
  if (indices) {
    std::uint8_t palette[256 * 4] = {};
    for (int i = 0; i < entries; ++i) {
      palette[4 * i] = rgb[3 * i + 2];
      palette[4 * i + 1] = rgb[3 * i + 1];
      palette[4 * i + 2] = rgb[3 * i];
    }
    if (SetBitmapPalette(record, palette, entries) != SUCCESS) return false;
  } else {
    rec::Set<bm::PaletteCount>(record, 0);
    rec::Set<bm::Order>(record, ORDER_BGR);
  }
  std::optional<SpoolFile> spool;
  Spooler spooler;
  const auto keep = [&](const std::uint8_t* row) {
    if (indices) {
      for (std::int32_t x = 0; x < width; ++x)
        if (row[static_cast<std::size_t>(x)] >= entries) return false;  // an index without an entry
    } else {
      for (std::int32_t x = 0; x < width; ++x)
        if (row[4 * static_cast<std::size_t>(x) + 3] != 255) return false;  // transparency
    }
    return true;
  };
  if (const Spooled got = SpoolPngRows(*reader, record, indices, input, output, keep, &spool, &spooler, result);
      got != Spooled::kRows)
    return got == Spooled::kFailed;
  reader.reset();
  file.reset();
  *result = SaveFromSpool(filter, bitmap, *spool, spooler, output, settings, depth, ConversionResult{});
  return true;
}

// The bytes of one range of a file, read through the kernel: an icon page's PNG data.
struct FileRange {
  KernelFile file;
  std::uint64_t at = 0;
  std::uint64_t end = 0;
  explicit FileRange(const std::string& path) : file(path) {}
};

std::int32_t ReadFileRange(void* context, void* buffer, std::uint32_t count) {
  auto* range = static_cast<FileRange*>(context);
  const std::uint64_t left = range->end - range->at;
  const std::uint32_t step = static_cast<std::uint32_t>(std::min<std::uint64_t>({count, left, std::uint64_t{1} << 30}));
  if (step == 0 || !range->file.ReadAt(static_cast<std::int64_t>(range->at), buffer, step)) return 0;
  range->at += step;
  return static_cast<std::int32_t>(step);
}

// A page of an icon or cursor stored as PNG data, to PNG (its alpha kept) or, when it is opaque,
// to a bitmap: its rows read one at a time into the scratch file, then written from there, as
// the whole conversion writes the 32-bit picture the page decodes to.
bool ConvertIconPngPageStreamed(const Filter& filter, const std::string& input, const std::string& output,
                                const ConversionSettings& settings, ConversionResult* result) {
  // The page's own entry alone: each page of a large icon converted in turn reads one entry, not
  // the whole directory.
  IconPageDescriber* pages = settings.pages && settings.pages->SourcePath() == input ? settings.pages : nullptr;
  // The bytes the pages were described from, when they are held.
  const std::unique_ptr<KernelFile> held = pages ? pages->OpenHeld() : nullptr;
  const std::unique_ptr<KernelFile> opened = held ? nullptr : std::make_unique<KernelFile>(input);
  const KernelFile& file = held ? *held : *opened;
  std::uint8_t head[4] = {};
  if (!file.ReadAt(0, head, sizeof head) || !IsIconDirectoryHead(head, sizeof head)) return false;
  const std::int32_t page = settings.page ? settings.page : LargestPage(filter, input);
  const std::optional<IconDirectoryEntry> entry = IconDirectory::ReadEntry(file, page);
  if (!entry || !entry->png || !entry->read) return false;
  auto range = std::make_unique<FileRange>(input);
  range->at = entry->offset;
  range->end = std::uint64_t{entry->offset} + entry->bytes;
  std::unique_ptr<PngRowReader> reader = PngRowReader::Open(&ReadFileRange, range.get());
  if (!reader) return false;
  const PngHeader& h = reader->Header();
  if (std::uint64_t{h.width} * h.height * 4 <= settings.streamAbove || !PngDataCanHold(h, entry->bytes)) return false;
  // The filter's description of the page, as the whole load checks it.
  PageInfo described;
  const std::int32_t r = pages ? pages->Describe(page, &described) : Describe(filter, input, page, &described);
  if (r != SUCCESS || described.width != static_cast<std::int64_t>(h.width) ||
      described.height != static_cast<std::int64_t>(h.height))
    return false;
  if (const Refusal refused = CheckPageSize(h.width, h.height, settings.maxPixels, true)) {
    *result = RefusedConversion(input, refused);
    return true;
  }
  const std::int32_t depth = settings.format == 0 ? 32 : ConversionDepth(settings, 32);
  if (depth <= 8) return false;  // the quantizer takes the whole picture
  const std::int32_t width = static_cast<std::int32_t>(h.width), height = static_cast<std::int32_t>(h.height);
  LoadedPage loaded;
  loaded.bitmap = std::make_unique<Bitmap>();
  if (loaded.bitmap->Describe(width, height, 32) != SUCCESS) return false;
  void* record = loaded.bitmap->get();
  rec::Set<bm::PaletteCount>(record, 0);
  rec::Set<bm::Order>(record, ORDER_BGR);
  std::optional<SpoolFile> spool;
  Spooler spooler;
  const auto keep = [&](const std::uint8_t* row) {
    if (settings.format != 0)
      for (std::int32_t x = 0; x < width; ++x)
        if (row[4 * static_cast<std::size_t>(x) + 3] != 255) return false;  // transparency: composited whole
    return true;
  };
  if (const Spooled got = SpoolPngRows(*reader, record, false, input, output, keep, &spool, &spooler, result);
      got != Spooled::kRows)
    return got == Spooled::kFailed;
  reader.reset();
  range.reset();
  if (settings.format != 0) {
    *result = SaveFromSpool(filter, *loaded.bitmap, *spool, spooler, output, settings, depth, ConversionResult{});
    return true;
  }
  // A PNG page's fourth byte is alpha, whatever its values.
  spooler.facts.alphaNonZero = true;
  SpoolRows rows(*spool, spooler.height, spooler.bytesPerLine);
  const RowPump pump = [&](std::int32_t y, std::string* because) {
    const std::uint8_t* got = rows.Row(y);
    if (!got) *because = "cannot read the scratch file: " + SystemWords(spool->Error());
    return got;
  };
  std::string error;
  *result = WritePng(output, loaded, spooler.facts, pump, &error) ? ConversionResult{} : PngWriteFailed(output, error);
  return true;
}

}  // namespace

bool ConvertStreamed(const Filter& filter, const std::string& input, const std::string& output,
                     const ConversionSettings& settings, ConversionResult* result) {
  if (settings.raw || (settings.format != 0 && !IsBitmapFormat(settings.format))) return false;
  // An icon or cursor whose pages were described: only its PNG pages stream.
  if (settings.pages && settings.pages->Ready() && settings.pages->SourcePath() == input)
    return ConvertIconPngPageStreamed(filter, input, output, settings, result);
  const std::optional<Shape> shape = ReadShape(input);
  if (!shape) {
    return ConvertIconPngPageStreamed(filter, input, output, settings, result) ||
           (settings.page <= 1 && ConvertPngStreamed(filter, input, output, settings, result));
  }
  if (settings.page > 1) return false;  // a bitmap has one page: refused whole
  if (!Large(*shape, settings.streamAbove)) return false;
  if (settings.format == 0 && NarrowPlainAlpha(input, *shape)) return false;  // held whole
  if (settings.format != 0 && !SaveStreams(shape->bits, ConversionDepth(settings, shape->bits))) return false;
  if (PlainAndComplete(input, *shape)) {
    *result = ConvertInBands(filter, input, output, settings, *shape);
    return true;
  }

  std::string why;
  std::optional<SpoolFile> spool = SpoolFile::Create(output, &why);
  if (!spool) {
    *result = FailedConversion(ERR_CREATE, output, "cannot make a scratch file beside it: " + why);
    return true;
  }
  Spooler spooler;
  spooler.spool = &*spool;
  spooler.gather = settings.format == 0;
  LoadedPage loaded;
  LoadSettingsHost load;
  load.maxPixels = settings.maxPixels;
  load.streamRows = &SpoolRow;
  load.streamUserData = &spooler;
  std::int32_t r = LoadPage(filter, input, 1, nullptr, &loaded, load);
  if (r == SUCCESS && !spooler.Flush()) r = ERR_WRITE;
  if (loaded.refused) {
    *result = RefusedConversion(input, loaded.refused);
    return true;
  }
  if (r != SUCCESS) {
    *result = spooler.error ? FailedConversion(ERR_WRITE, output, "cannot write a scratch file beside it: " + SystemWords(spooler.error))
                            : FailedConversion(r, input, "");
    return true;
  }
  if (settings.strict && loaded.dataEnd) {
    *result = RefusedConversion(input, StrictDataEndRefusal(loaded.dataEnd));
    return true;
  }
  if (!spooler.started) {
    // The filter delivered no row: nothing here to stream from.
    *result = FailedConversion(ERR_FORMAT, input, "");
    return true;
  }
  ConversionResult done;
  if (loaded.dataEnd) done.dataEnds.push_back(DataEndWarning{input, 1, false, loaded.dataEnd});

  if (settings.format == 0) {
    std::string error;
    SpoolRows rows(*spool, spooler.height, spooler.bytesPerLine);
    const RowPump pump = [&](std::int32_t y, std::string* why) {
      const std::uint8_t* row = rows.Row(y);
      if (!row) *why = "cannot read the scratch file: " + SystemWords(spool->Error());
      return row;
    };
    *result = WritePng(output, loaded, spooler.facts, pump, &error) ? done : PngWriteFailed(output, error);
    return true;
  }
  // The rows the load described (16-bit bit fields may have become 32-bit rows).
  const std::int32_t sourceBits = loaded.bitmap->Bits();
  const std::int32_t depth = ConversionDepth(settings, sourceBits);
  if (!SaveStreams(sourceBits, depth)) return false;  // the whole conversion holds it
  // The scratch file holds the rows top first, as a loaded bitmap's storage does.
  rec::Set<bm::ViewPerspective>(loaded.bitmap->get(), VIEW_TOP_DOWN);
  *result = SaveFromSpool(filter, *loaded.bitmap, *spool, spooler, output, settings, depth, std::move(done));
  return true;
}

}  // namespace host
