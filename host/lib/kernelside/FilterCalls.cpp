#include "FilterCalls.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "BitmapHeader.h"
#include "HostCallbacks.h"
#include "IconDirectory.h"
#include "KernelFile.h"
#include "KernelCallbacks.h"
#include "Codes.h"
#include "AtomicFile.h"
#include "PinnedFile.h"
#include "Path.h"
#include "Png.h"
#include "Records.h"
#include "Requests.h"
#include "IconPages.h"
#include "SaveCallbacks.h"
#include "ZelcoreHostServices.h"

namespace host {
namespace {

// A BitmapRecord.Order preset that asks the load for the order of the data it reads.
constexpr std::int32_t kOrderFromLoad = -1;

void ReadPageInfo(const FileInfo& record, PageInfo* info) {
  namespace f = rec::file_info;
  const void* r = record.get();
  info->format = rec::Get<f::Format>(r);
  info->width = rec::Get<f::Width>(r);
  info->height = rec::Get<f::Height>(r);
  // The file's own depth where the filter delivers its bit fields as 32-bit rows, and the bytes
  // of its rows at that depth.
  const bool expanded = (rec::Get<f::Additions>(r) & FILEINFO_EXPANDED) != 0;
  info->bitsPerPixel = expanded ? rec::Get<f::StoredBitsPerPixel>(r) : rec::Get<f::BitsPerPixel>(r);
  info->compression = record.CompressionName();
  info->viewPerspective = rec::Get<f::ViewPerspective>(r);
  info->order = rec::Get<f::Order>(r);
  info->xDpi = rec::Get<f::XResolution>(r);
  info->yDpi = rec::Get<f::YResolution>(r);
  info->imageSize = rec::Get<f::ImageSize>(r);
  if (expanded && info->width > 0 && info->height > 0 && info->bitsPerPixel > 0)
    info->imageSize = (static_cast<std::uint64_t>(info->width) * static_cast<std::uint64_t>(info->bitsPerPixel) + 31) /
                      32 * 4 * static_cast<std::uint64_t>(info->height);
  info->page = rec::Get<f::PageNumber>(r);
  info->pages = rec::Get<f::TotalPages>(r);
  info->flags = rec::Get<f::Flags>(r);
  info->additions = rec::Get<f::Additions>(r);
  info->headerSize = rec::Get<f::HeaderSize>(r);
  info->masks = {rec::Get<f::RedMask>(r), rec::Get<f::GreenMask>(r), rec::Get<f::BlueMask>(r),
                 rec::Get<f::AlphaMask>(r)};
}

// fltInfo on a file named for the kernel: the description of page in *record.
std::int32_t DescribeInto(const Filter& filter, const std::u16string& name, std::int32_t page,
                          FileInfo* record, std::int32_t* clampedPage) {
  KernelFile file(name);
  if (file.get() == -1) return ERR_OPEN;
  return DescribeOpenFile(filter, file.get(), page, record, clampedPage);
}

// The directory entry of page (from 1, already clamped) of an icon or cursor file: whether it is
// stored as PNG data (the kernel sets the bitmap up for the PNG decode's 32-bit rows then), and
// a cursor's hot spot. ERR_OPEN or ERR_READ when the file cannot be looked at (a guess would set
// the bitmap up wrong).
std::int32_t ReadPageEntry(const KernelFile& file, std::int32_t page, IconDirectoryEntry* entry) {
  if (page < 1 || page > 65535) return SUCCESS;
  if (!file.IsOpen()) return ERR_OPEN;
  const std::optional<IconDirectoryEntry> read = IconDirectory::ReadEntry(file, page);
  if (!read || !read->dataRead) return ERR_READ;
  *entry = *read;
  return SUCCESS;
}

// Re-attaches the bitmap's AND mask with its rows in reverse order.
std::int32_t FlipMask(Bitmap& bitmap) {
  const std::int32_t height = bitmap.Height();
  Bitmap flipped;
  std::int32_t r = flipped.Create(bitmap.Width(), height, 1);
  if (r != SUCCESS) return r;
  std::vector<std::uint8_t> row(static_cast<std::size_t>(flipped.BytesPerLine()));
  for (std::int32_t y = 0; y < height; ++y) {
    if (!zcGetMaskRow(bitmap.get(), y, row.data(), flipped.BytesPerLine())) return ERR_BAD_PARAM;
    r = PutBitmapRow(flipped.get(), row.data(), height - 1 - y, flipped.BytesPerLine());
    if (r != SUCCESS) return r;
  }
  return zcAttachMask(bitmap.get(), flipped.get());
}

// The load's report of where the data ended (DataEndRow, which OPT_ADD_DATA_END asks for). A row
// outside the page would be the filter's fault: the page is then taken as ended at its first row
// rather than called complete.
// With it the faults of the data (DataFaults and after, which OPT_ADD_DATA_FAULTS asks for), their
// rows likewise kept inside the page (height for RLE codes past the last row).
DataEnd ReadDataEnd(LoadRequest& request, std::int32_t height, bool rle) {
  namespace lr = rec::load_request;
  const std::int32_t row = rec::Get<lr::DataEndRow>(request.get());
  DataEnd end;
  end.height = height;
  end.rle = rle;
  if (row != DATA_COMPLETE) end.row = row >= 0 && row < height ? row : 0;
  end.faults = rec::Get<lr::DataFaults>(request.get()) &
               (DATA_FAULT_PAST_ROW_END | DATA_FAULT_PAST_LAST_ROW | DATA_FAULT_INDEX_PAST_PALETTE);
  auto inside = [&](std::int32_t r, std::int32_t last) { return r >= 0 && r <= last ? r : 0; };
  if (end.faults & (DATA_FAULT_PAST_ROW_END | DATA_FAULT_PAST_LAST_ROW))
    end.faultRow = inside(rec::Get<lr::DataFaultRow>(request.get()), height);
  if (end.faults & DATA_FAULT_INDEX_PAST_PALETTE) {
    end.indexRow = inside(rec::Get<lr::IndexFaultRow>(request.get()), height - 1);
    end.colours = rec::Get<lr::StoredColours>(request.get());
  }
  return end;
}

bool TooLarge(std::int32_t width, std::int32_t height, std::int32_t bits, std::uint64_t limit) {
  if (width <= 0 || height <= 0 || bits <= 0) return false;  // the kernel answers these
  std::uint64_t stride = (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(bits) + 31) / 32 * 4;
  return stride > limit / static_cast<std::uint64_t>(height);
}

std::int32_t LoadRaw(const Filter& filter, const std::u16string& name, const RawGeometry& raw,
                     LoadedPage* out, const LoadSettingsHost& settings) {
  if (raw.format < FMT_RAW || raw.format > FMT_RAW_BITFIELDS) return ERR_BAD_PARAM;
  if (raw.height == INT32_MIN) return ERR_BAD_PARAM;
  std::int32_t height = raw.height < 0 ? -raw.height : raw.height;
  FileInfo info;
  namespace f = rec::file_info;
  rec::Set<f::Format>(info.get(), raw.format);
  rec::Set<f::Width>(info.get(), raw.width);
  rec::Set<f::Height>(info.get(), height);
  rec::Set<f::BitsPerPixel>(info.get(), raw.bitsPerPixel);
  if ((out->refused = CheckPageSize(raw.width, height, settings.maxPixels))) {
    ReadPageInfo(info, &out->info);
    return out->refused.code;
  }
  if (TooLarge(raw.width, height, raw.bitsPerPixel, settings.maxBitmapBytes)) return ERR_NOMEM;

  auto bitmap = std::make_unique<Bitmap>();
  std::int32_t r = bitmap->Create(raw.width, height, raw.bitsPerPixel);
  if (r != SUCCESS) return r;
  bool is565 = raw.masks && (*raw.masks)[0] == 0xF800 && (*raw.masks)[1] == 0x7E0 &&
               (*raw.masks)[2] == 0x1F;
  std::int32_t order = raw.bitsPerPixel <= 8 ? ORDER_PALETTE : is565 ? ORDER_565 : ORDER_BGR;
  std::int32_t view = raw.height < 0 ? VIEW_TOP_DOWN : VIEW_BOTTOM_UP;
  namespace b = rec::bitmap;
  rec::Set<b::PaletteCount>(bitmap->get(), raw.bitsPerPixel <= 8 ? 1 << raw.bitsPerPixel : 0);
  rec::Set<b::Order>(bitmap->get(), order);
  rec::Set<b::ViewPerspective>(bitmap->get(), view);

  LoadSettings load;
  load.rowCallback = CurrentCallbacks().row;
  load.decodePng = CurrentCallbacks().decodePng;
  load.readBufferSize = settings.readBufferSize;
  load.optionFlags = OPT_ADDITIONS;
  LoadRequest request(name, bitmap->get(), info.get(), load);
  if (raw.offset) request.SetRawOffset(*raw.offset);
  if (!raw.palette.empty()) request.SetRawPalette(raw.palette.data(), raw.palette.size() / 4);
  if (raw.masks) request.SetRawMasks((*raw.masks)[0], (*raw.masks)[1], (*raw.masks)[2]);

  if (AccessBitmap(bitmap->get(), 0) != SUCCESS) return ERR_NOMEM;
  r = filter.Load(request.get());
  r = ReleaseBitmap(bitmap->get(), 1, r);
  if (r != SUCCESS) return r;
  out->fileViewPerspective = view;
  out->dataEnd = ReadDataEnd(request, height, raw.format == FMT_RAW_RLE4 || raw.format == FMT_RAW_RLE8);
  rec::Set<b::ViewPerspective>(bitmap->get(), VIEW_TOP_DOWN);
  ReadPageInfo(info, &out->info);
  out->info.viewPerspective = view;
  out->info.order = order;
  out->bitmap = std::move(bitmap);
  out->iconPage = false;
  out->pngPage = false;
  return SUCCESS;
}

}  // namespace

std::int32_t DescribeOpenFile(const Filter& filter, std::int64_t file, std::int32_t page, FileInfo* record,
                              std::int32_t* clampedPage) {
  InfoRequest request(file, page, CurrentCallbacks().describePng);
  rec::Set<rec::file_options::Flags>(request.Options().get(), OPT_ADDITIONS);  // the filter's additions
  std::int32_t r = filter.Info(request.get());
  std::memcpy(record->get(), request.Info().get(), rec::file_info::kSize);
  if (clampedPage) *clampedPage = request.Options().Page();
  return r;
}

void ReadPageInfoOf(const FileInfo& record, PageInfo* info) { ReadPageInfo(record, info); }

bool IsIconFormat(std::int32_t format) noexcept {
  return format == FMT_ICO || format == FMT_CUR || format == FMT_ICO_PNG;
}

std::int32_t Describe(const Filter& filter, const std::string& path, std::int32_t page,
                      PageInfo* info) {
  FileInfo record;
  std::int32_t r = DescribeInto(filter, Path(path).Kernel(), page, &record, nullptr);
  ReadPageInfo(record, info);
  return r;
}

HeldSource HeldSource::Of(const PinnedFile& file) {
  return HeldSource{file.KernelName(), &file, file.Held() ? file.Size() : 0, file.Held()};
}

std::int32_t LoadPage(const Filter& filter, const std::string& path, std::int32_t page,
                      const RawGeometry* raw, LoadedPage* out, const LoadSettingsHost& settings,
                      IconPageDescriber* pages) {
  // The description and the load read one file, even when another program replaces it between.
  // An icon whose pages were described from its bytes held in memory is loaded from those bytes,
  // which cannot change under the load; another file is pinned.
  const std::u16string* held = pages && !raw && pages->SourcePath() == path ? pages->HeldName() : nullptr;
  if (held) {
    const KernelFile file(*held);
    const HeldSource source{*held, nullptr, static_cast<std::uint64_t>(pages->FileSize()), true};
    return LoadHeldPage(filter, source, file, page, out, settings, pages);
  }
  const PinnedFile pinned{Path(path)};
  if (raw) return LoadRaw(filter, pinned.KernelName(), *raw, out, settings);
  const KernelFile file(pinned.KernelName());
  return LoadHeldPage(filter, HeldSource::Of(pinned), file, page, out, settings, pages);
}

std::int32_t LoadHeldPage(const Filter& filter, const HeldSource& source, const KernelFile& file, std::int32_t page,
                          LoadedPage* out, const LoadSettingsHost& settings, IconPageDescriber* pages) {
  const std::u16string& name = source.name;
  FileInfo info;
  std::int32_t clamped = page;
  std::int32_t r = pages           ? pages->DescribeRecord(page, &info, &clamped)
                   : file.IsOpen() ? DescribeOpenFile(filter, file.get(), page, &info, &clamped)
                                   : ERR_OPEN;
  // A bitmap the filter does not recognise may be one of a layout it does not decode: say which.
  if (r == ERR_FORMAT) out->refused = CheckBitmapFileLayout(file);
  if (r == DESCRIBED_ONLY) out->refused = DescribedOnlyRefusal(file, clamped);
  if (r != SUCCESS) return r;
  PageInfo described;
  ReadPageInfo(info, &described);
  // An icon's information header may leave its size to the directory entry; a bitmap file of
  // no pixels would only have its rows walked.
  const bool icon = IsIconFormat(described.format);
  // The filter describes the nearest page for one outside the file: refused here instead.
  if ((out->refused = CheckPageNumber(page, icon ? described.pages : 1))) {
    out->info = described;
    return out->refused.code;
  }
  // The filter hands a kernel rows for any compression code, read or not: a depth and
  // compression it does not decode are refused before it is asked for pixels.
  if (!icon) {
    bool unreadable = false;
    const std::optional<BitmapHeader> header = ReadBitmapHeader(file, nullptr, &unreadable);
    if (unreadable) return file.IsOpen() ? ERR_READ : ERR_OPEN;
    if (header) out->plainAlphaMask = header->plainAlphaMask;
    if (header && (out->refused = CheckBitmapLayout(*header))) {
      out->info = described;
      return out->refused.code;
    }
  }
  if ((out->refused = CheckPageSize(described.width, described.height, settings.maxPixels, icon))) {
    out->info = described;
    return out->refused.code;
  }

  // Far more pixels than the file has bytes: no encoding stores a picture that densely (an empty
  // run-length row still takes 2 bytes), so the page is refused before a picture of its claimed
  // size is built. A lifted pixel limit lifts this too.
  constexpr std::uint64_t kPixelsPerFileByte = 16384, kAnyPage = std::uint64_t{1} << 20;
  const std::uint64_t pixels = static_cast<std::uint64_t>(std::max(described.width, 0)) *
                               static_cast<std::uint64_t>(std::max(described.height, 0));
  if (settings.maxPixels != 0 && source.sized && pixels > kAnyPage && pixels / kPixelsPerFileByte > source.size) {
    out->refused.what = Refused::kTooLittleData;
    out->refused.code = ERR_TOO_LARGE;
    out->refused.width = described.width;
    out->refused.height = described.height;
    out->refused.actual = static_cast<std::int64_t>(source.size);
    out->info = described;
    return ERR_TOO_LARGE;
  }

  const bool streamed = settings.streamRows != nullptr;
  if (streamed && icon) return ERR_BAD_PARAM;
  IconDirectoryEntry entry;
  if (icon && (r = ReadPageEntry(file, clamped, &entry)) != SUCCESS) return r;
  const bool png = entry.png;
  const std::int32_t bits = png ? 32 : rec::Get<rec::file_info::BitsPerPixel>(info.get());  // of the rows
  if (!streamed && TooLarge(described.width, described.height, bits, settings.maxBitmapBytes)) return ERR_NOMEM;

  auto bitmap = std::make_unique<Bitmap>();
  r = streamed ? bitmap->Describe(described.width, described.height, bits)
               : bitmap->Create(described.width, described.height, bits);
  if (r != SUCCESS) return r;
  // The order the description gives, except for 16-bit pages that it does not call 5-6-5: the
  // description reports Order 1 for 5-6-5 masks in an extended header or a bitmap array, so the
  // kernel leaves those to the load (a preset outside 0, 1 and 7 takes the order of the masks
  // the load actually reads).
  std::int32_t order = described.order;
  if (png) {
    order = ORDER_BGR;
  } else if (described.bitsPerPixel == 16 && described.order != ORDER_565) {
    order = kOrderFromLoad;
  }
  rec::Set<rec::bitmap::Order>(bitmap->get(), order);
  rec::Set<rec::bitmap::ViewPerspective>(bitmap->get(), described.viewPerspective);

  LoadSettings load;
  load.rowCallback = streamed ? settings.streamRows : CurrentCallbacks().row;
  load.userData = settings.streamUserData;
  if (streamed && settings.window) {
    load.window = true;
    load.windowStartTop = settings.windowStartTop;
    load.windowRows = settings.windowRows;
  }
  load.decodePng = CurrentCallbacks().decodePng;
  load.readBufferSize = settings.readBufferSize;
  load.optionFlags = OPT_ADDITIONS;
  load.page = clamped;
  LoadRequest request(name, bitmap->get(), info.get(), load);
  if (AccessBitmap(bitmap->get(), 0) != SUCCESS) return ERR_NOMEM;
  r = filter.Load(request.get());
  r = ReleaseBitmap(bitmap->get(), 1, r);
  // An icon page that its own header leaves without rows or columns, and that the load could not
  // size from elsewhere either: said as what it is, not as a file of an unknown kind.
  if (r == ERR_FORMAT && icon && (described.width <= 0 || described.height <= 0)) {
    out->refused = CheckPageSize(described.width, described.height, settings.maxPixels);
    out->info = described;
    return r;
  }
  if (r != SUCCESS) return r;
  if (source.pinned && !source.pinned->Unchanged()) {
    out->refused.what = Refused::kFileChanged;
    out->refused.code = ERR_READ;
    return ERR_READ;
  }

  out->fileViewPerspective = bitmap->ViewPerspective();
  if (!streamed) rec::Set<rec::bitmap::ViewPerspective>(bitmap->get(), VIEW_TOP_DOWN);
  // The AND mask arrives in the file's row order; the host's rows are top first.
  if (out->fileViewPerspective != VIEW_TOP_DOWN && zcHasMask(bitmap->get())) {
    r = FlipMask(*bitmap);
    if (r != SUCCESS) return r;
  }
  out->info = described;
  // The description names a compression only for run-length data (and PNG pages, which the
  // filter always reports complete).
  out->dataEnd = ReadDataEnd(request, described.height, !described.compression.empty());
  out->iconPage = icon;
  if (icon && entry.cursor) out->hotspot = Hotspot{entry.planes, entry.bitCount};
  out->pngPage = (rec::Get<rec::file_info::Flags>(info.get()) & FILEINFO_PNG_PAGE) != 0;
  out->bitmap = std::move(bitmap);
  return SUCCESS;
}

namespace {

ConvertOptions RgbaOptionsOf(const LoadedPage& page) {
  ConvertOptions options;
  options.transparency = page.pngPage    ? Transparency::kAlpha
                         : page.iconPage ? Transparency::kIconPage
                                         : Transparency::kBitmap;
  options.alphaChannel = (page.info.additions & FILEINFO_ALPHA) != 0;
  options.plainAlphaMask = page.plainAlphaMask;
  options.maskBottomUp = false;  // LoadPage keeps the mask in the host's row order
  return options;
}

}  // namespace

std::int32_t PageToRgba(LoadedPage& page, RgbaImage* out) {
  if (!page.bitmap) return ERR_BAD_PARAM;
  return ConvertToRgba(*page.bitmap, RgbaOptionsOf(page), out);
}

std::int32_t PageToRgbaAt(LoadedPage& page, std::uint8_t* pixels, std::size_t size) {
  if (!page.bitmap || !page.bitmap->Initialised()) return ERR_BAD_PARAM;
  return ConvertRecordToRgbaAt(page.bitmap->get(), RgbaOptionsOf(page), pixels, size);
}

SaveSettings SaveSettingsOf(const SaveOptions& options) {
  SaveSettings settings;
  settings.format = options.format;
  settings.bitsPerPixel = options.bitsPerPixel;
  settings.page = options.page;
  settings.optionFlags = options.optionFlags | OPT_ADDITIONS;
  return settings;
}

std::int32_t SaveBitmap(const Filter& filter, Bitmap& source, const std::string& path,
                        const SaveOptions& options, std::string* why) {
  if (!source.Initialised()) return ERR_BAD_PARAM;
  SaveSettings settings = SaveSettingsOf(options);
  const HostCallbacks& callbacks = CurrentCallbacks();
  settings.prepare = callbacks.prepare;
  settings.finish = callbacks.finish;
  settings.fetchRow = callbacks.fetchRow;
  settings.encodePng = callbacks.encodePng;
  SaveTuning tuning;
  tuning.ditherPercent = options.ditherPercent;
  const ScopedSaveTuning scoped(tuning);
  const bool edit = (options.optionFlags & (OPT_INSERT_PAGE | OPT_REPLACE_PAGE)) != 0;
  // An edit of a file that is not there yet makes it: the filter saves a fresh file then.
  bool exists = false;
  if (edit && !options.inPlace) RefusedTarget(path, &exists);
  const WriteMode mode = options.inPlace ? WriteMode::kEditInPlace : exists ? WriteMode::kEdit : WriteMode::kFresh;
  return WriteFile(path, mode, ERR_CREATE, why, [&](const std::u16string& name) {
    SaveRequest request(name, source.get(), settings);
    return filter.Save(request.get());
  });
}

Refusal CheckPageSize(std::int64_t width, std::int64_t height, std::uint64_t maxPixels, bool empty) {
  Refusal r;
  r.width = static_cast<std::int32_t>(width);
  r.height = static_cast<std::int32_t>(height);
  if (!empty && (width <= 0 || height <= 0)) {
    r.what = Refused::kNoPixels;
    r.code = ERR_FORMAT;
  } else if (maxPixels != 0 && width > 0 && height > 0 &&
             static_cast<std::uint64_t>(width) > maxPixels / static_cast<std::uint64_t>(height)) {
    // More pixels than the host takes: refused whatever the header claims the data holds.
    r.what = Refused::kTooManyPixels;
    r.code = ERR_TOO_LARGE;
    r.limit = static_cast<std::int64_t>(maxPixels);
    r.actual = width * height;
  }
  return r;
}

Refusal CheckPageNumber(std::int64_t page, std::int32_t count, bool orNext) {
  Refusal r;
  if (page >= 1 && page <= std::int64_t{count} + (orNext ? 1 : 0)) return r;
  r.what = Refused::kBadPage;
  r.code = ERR_BAD_PAGE;
  r.actual = page;
  r.limit = count;
  return r;
}

Refusal CheckIconPage(const std::string& path, std::int64_t page, bool orNext) {
  const std::optional<IconDirectory> directory = IconDirectory::Read(path);
  return directory ? CheckPageNumber(page, directory->Count(), orNext) : Refusal{};
}

namespace {

// The kernel's write-behind for the files this thread opens inside the scope.
class ScopedWriteBehind {
 public:
  explicit ScopedWriteBehind(bool on) noexcept : before_(zcSetWriteBehind(on ? 1 : 0)) {}
  ~ScopedWriteBehind() { zcSetWriteBehind(before_); }
  ScopedWriteBehind(const ScopedWriteBehind&) = delete;
  ScopedWriteBehind& operator=(const ScopedWriteBehind&) = delete;

 private:
  std::int32_t before_;
};

}  // namespace

std::int32_t WriteFile(const Path& target, WriteMode mode, std::int32_t failCode, std::string* why,
                       const std::function<std::int32_t(const std::u16string& name)>& write) {
  std::string scratch;
  if (!why) why = &scratch;
  why->clear();
  zcTakeFileError();  // a refusal before this write is not this write's reason
  const auto withReason = [&](std::int32_t code) {
    if (const int error = zcTakeFileError(); error != 0 && why->empty()) *why = SystemWords(error);
    return code;
  };
  if (mode == WriteMode::kEditInPlace) {
    if (std::string refused = RefusedTarget(target); !refused.empty()) {
      *why = std::move(refused);
      return failCode;
    }
    return withReason(write(target.Kernel()));
  }
  std::optional<AtomicFile> file =
      AtomicFile::Create(target, mode == WriteMode::kEdit ? AtomicMode::kEdit : AtomicMode::kFresh, why);
  if (!file) return failCode;
  // A file that is flushed before the rename has its pages sent to the disk while the filter is
  // still writing it, so that the flush waits for less.
  std::int32_t r = 0;
  {
    const ScopedWriteBehind behind(file->Flushes());
    r = write(file->KernelName());
  }
  if (r != SUCCESS) return withReason(r);  // the temporary file goes with `file`
  return file->Commit(why) ? SUCCESS : failCode;
}

namespace {

// The format a new page is saved in: PNG pages as FMT_ICO_PNG, others in the file's own kind.
std::int32_t PageFormat(const std::string& path, bool png) {
  if (png) return FMT_ICO_PNG;
  const std::optional<IconDirectory> directory = IconDirectory::Read(path);
  return directory && directory->IsCursor() ? FMT_CUR : FMT_ICO;
}

}  // namespace

SaveOptions PageSaveOptions(const std::string& path, std::int32_t page, std::int32_t bits, bool png,
                     std::uint32_t flags, bool inPlace) {
  SaveOptions options;
  options.format = PageFormat(path, png);
  options.bitsPerPixel = bits;
  options.page = page;
  options.optionFlags = flags;
  options.inPlace = inPlace;
  return options;
}

std::int32_t AddPage(const Filter& filter, const std::string& path, Bitmap& image, std::int32_t at,
                     std::int32_t bits, bool png, bool inPlace, std::string* why) {
  return SaveBitmap(filter, image, path, PageSaveOptions(path, at, bits, png, OPT_INSERT_PAGE, inPlace), why);
}

std::int32_t ReplacePage(const Filter& filter, const std::string& path, std::int32_t page,
                         Bitmap& image, std::int32_t bits, bool png, bool inPlace, std::string* why) {
  return SaveBitmap(filter, image, path, PageSaveOptions(path, page, bits, png, OPT_REPLACE_PAGE, inPlace), why);
}

std::int32_t RemovePage(const Filter& filter, const std::string& path, std::int32_t page, bool inPlace,
                        std::string* why, Refusal* refused) {
  if (const Refusal bad = CheckIconPage(path, page)) {
    if (refused) *refused = bad;
    return bad.code;
  }
  return WriteFile(path, inPlace ? WriteMode::kEditInPlace : WriteMode::kEdit, ERR_OPEN, why,
                   [&](const std::u16string& name) {
                     DeleteRequest request(name, page);
                     return filter.DeletePage(request.get());
                   });
}

}  // namespace host
