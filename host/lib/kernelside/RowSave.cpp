/*
 * Writes a picture through the filter without holding its pixels in a bitmap. SaveRows describes
 * the picture in a source record and hands the filter three callbacks that share one RowSaveState
 * through CallerData. PrepareRows fixes the row layout and sets up the converted record and row
 * buffer, FetchRows has the caller's RowMaker fill that buffer for each row asked for, and
 * FinishRows empties the filter's slots. The state lives in SaveRows' frame, so it outlasts the
 * filter call that uses it.
 */
#include "RowSave.h"

#include <cstring>
#include <new>
#include <vector>

#include "Bitmap.h"
#include "Codes.h"
#include "Records.h"
#include "Requests.h"
#include "ZelcoreHostServices.h"

namespace host {
namespace {

namespace bm = rec::bitmap;

// What the callbacks of one save share, reached through the request's CallerData: the caller's
// rows, and the converted bitmap (a description of the rows, without storage) and row buffer
// that the preparation sets up.
struct RowSaveState {
  // Borrowed from SaveRows' argument and set before the filter runs; FetchRows calls through it
  // without a null check.
  const RowMaker* rows = nullptr;
  RowLayout layout;
  Record converted{bm::kSize};
  bool convertedInitialised = false;
  std::vector<std::uint8_t> row;

  RowSaveState() = default;
  RowSaveState(const RowSaveState&) = delete;
  RowSaveState& operator=(const RowSaveState&) = delete;
  ~RowSaveState() { Release(); }

  // Runs after the filter returns and again from the destructor; the flag makes the second call do
  // nothing.
  void Release() noexcept {
    if (convertedInitialised) FreeBitmap(converted.get());
    convertedInitialised = false;
  }
};

extern "C" {

std::int32_t PrepareRows(void* source, void** converted, std::int32_t bitsPerPixel, std::uint32_t* flags,
                         void** rowBuffer, std::int32_t, void* callerData, void*, void** paletteBlock) {
  if (!source || !converted || !rowBuffer || !paletteBlock || !callerData) return ERR_BAD_PARAM;
  auto* state = static_cast<RowSaveState*>(callerData);
  if (bitsPerPixel != 16 && bitsPerPixel != 24 && bitsPerPixel != 32) return ERR_BAD_BPP;
  state->layout.depth = bitsPerPixel;
  // The 5-6-5 order applies to 16 bits alone: the same flag at 24 bits, or a null flags pointer,
  // leaves is565 false.
  state->layout.is565 = bitsPerPixel == 16 && flags && (*flags & SAVE_ORDER_565) != 0;
  void* const record = state->converted.get();
  if (InitBitmap(record, bm::kSize, rec::Get<bm::Width>(source), rec::Get<bm::Height>(source), bitsPerPixel) !=
      SUCCESS)
    return ERR_NOMEM;
  // Set straight after the record is initialised, so a failure further down still gets it freed by
  // Release.
  state->convertedInitialised = true;
  rec::Set<bm::Order>(record, state->layout.is565 ? ORDER_565 : ORDER_BGR);
  rec::Set<bm::ViewPerspective>(record, rec::Get<bm::ViewPerspective>(source));
  const std::int32_t bytesPerLine = rec::Get<bm::BytesPerLine>(record);
  // Checked before the cast below, which would turn a negative length into a huge size.
  if (bytesPerLine < 0) return ERR_BAD_PARAM;
  try {
    // The extra byte keeps the vector non-empty, so data() is not null even for a line of 0 bytes.
    state->row.assign(static_cast<std::size_t>(bytesPerLine) + 1, 0);
  } catch (const std::bad_alloc&) {
    return ERR_NOMEM;
  }
  *converted = record;
  *rowBuffer = state->row.data();
  *paletteBlock = nullptr;  // no palette above 8 bits
  return SUCCESS;
}

std::int32_t FetchRows(void*, void* converted, void* rowBuffer, std::int32_t row, std::int32_t, std::uint32_t,
                       void* callerData, void*, void*) {
  if (!converted || !rowBuffer || !callerData) return 0;
  auto* state = static_cast<RowSaveState*>(callerData);
  const std::int32_t width = rec::Get<bm::Width>(converted);
  const std::int32_t bytesPerLine = rec::Get<bm::BytesPerLine>(converted);
  if (row < 0 || row >= rec::Get<bm::Height>(converted) || bytesPerLine < 0) return 0;
  auto* out = static_cast<std::uint8_t*>(rowBuffer);
  try {
    // The row number goes through unchanged: the source is marked top-down and PrepareRows copies
    // that to the converted record, so row 0 is the top one.
    if (!(*state->rows)(row, state->layout, out)) return ERR_NOMEM;
  } catch (...) {
    return ERR_NOMEM;
  }
  // Five pixels at 24 bits take 15 bytes, so in a 16-byte line the last byte is cleared.
  const std::size_t pixelBytes = static_cast<std::size_t>(state->layout.depth / 8) * static_cast<std::size_t>(width);
  std::memset(out + pixelBytes, 0, static_cast<std::size_t>(bytesPerLine) - pixelBytes);
  return 1;
}

std::int32_t FinishRows(void*, void** converted, std::uint32_t*, void** rowBuffer, void** paletteBlock) {
  if (converted && *converted) {
    // The state owns what the slots point to; it is released with the save's frame.
    *converted = nullptr;
  }
  // The buffer is the vector's storage, so the slot is emptied and nothing is freed here.
  if (rowBuffer) *rowBuffer = nullptr;
  if (paletteBlock) *paletteBlock = nullptr;
  return 1;
}

}  // extern "C"

}  // namespace

bool SavesRows(std::int32_t format, std::int32_t bits) noexcept {
  // PrepareRows accepts the same three depths, and FetchRows counts whole bytes a pixel, so a new
  // depth has to suit both.
  const bool maskless = format == FMT_BMP || format == FMT_BMP_RLE || format == FMT_OS2_CORE || format == FMT_OS2;
  return maskless && (bits == 16 || bits == 24 || bits == 32);
}

std::int32_t SaveRows(const Filter& filter, std::int32_t width, std::int32_t height, const RowMaker& rows,
                      const std::string& path, const SaveOptions& options, std::string* why) {
  if (!SavesRows(options.format, options.bitsPerPixel) || width <= 0 || height <= 0 ||
      (options.optionFlags & (OPT_INSERT_PAGE | OPT_REPLACE_PAGE)) != 0)
    return ERR_BAD_PARAM;
  // The source the filter reads the size and row order from: a record without storage, rows top
  // first, which the preparation describes again at the depth saved.
  Bitmap source;
  if (InitBitmap(source.get(), bm::kSize, width, height, 32) != SUCCESS) return ERR_NOMEM;
  source.Adopt();
  rec::Set<bm::Order>(source.get(), ORDER_BGR);
  rec::Set<bm::ViewPerspective>(source.get(), VIEW_TOP_DOWN);

  RowSaveState state;
  state.rows = &rows;
  // The options fill the whole struct first; the row-save fields then replace whatever they put
  // there, so this order matters.
  SaveSettings settings = SaveSettingsOf(options);
  settings.callerData = &state;
  settings.prepare = PrepareRows;
  settings.fetchRow = FetchRows;
  settings.finish = FinishRows;
  const WriteMode mode = options.inPlace ? WriteMode::kEditInPlace : WriteMode::kFresh;
  return WriteFile(path, mode, ERR_CREATE, why, [&](const std::u16string& name) {
    // Built inside the callback because the name to write is the one WriteFile passes in, not path
    // itself.
    SaveRequest request(name, source.get(), settings);
    const std::int32_t r = filter.Save(request.get());
    // Frees the converted record whether or not the save succeeded; if Save throws, the destructor
    // does it instead.
    state.Release();
    return r;
  });
}

}  // namespace host
