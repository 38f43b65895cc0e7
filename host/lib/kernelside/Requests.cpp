/*
 * Builds the request records that a filter call receives. Each constructor first stores the file
 * name and options as members, then writes their addresses into its zero-filled record, so the
 * block behind get() points back into the same object. Bitmap, file-info and user-data pointers
 * are stored as given and stay the caller's. Fields nobody sets keep the value zero, and the
 * raw-data setters of LoadRequest add theirs after construction.
 */
#include "Requests.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/Utf16.h"

namespace host {

FileOptions::FileOptions(std::int32_t page, std::uint32_t flags) {
  rec::Set<rec::file_options::Page>(rec_.get(), page);
  rec::Set<rec::file_options::Flags>(rec_.get(), flags);
}

FileInfo::FileInfo() {
  rec::Set<rec::file_info::StructSize>(rec_.get(), static_cast<std::uint32_t>(rec::file_info::kSize));
}

std::string FileInfo::CompressionName() const {
  std::u16string name;
  // A name that fills the whole field has no terminator, so the index bound ends the loop in that
  // case.
  for (std::size_t i = 0; i < rec::file_info::kCompressionNameChars; ++i) {
    char16_t c = rec::GetCompressionChar(rec_.get(), i);
    if (c == 0) break;
    name.push_back(c);
  }
  return utf16::ToUtf8(name);
}

InfoRequest::InfoRequest(std::int64_t file, std::int32_t page, MemoryInfoCallbackFn describePng)
    : options_(page) {
  namespace r = rec::info_request;
  rec::Set<r::File>(rec_.get(), file);
  // Members are built before this body runs, so info_ already carries its StructSize here.
  rec::Set<r::FileInfo>(rec_.get(), info_.get());
  rec::Set<r::Options>(rec_.get(), options_.get());
  rec::Set<r::MemoryInfoCallback>(rec_.get(), describePng);
}

LoadRequest::LoadRequest(std::u16string fileName, void* bitmap, void* fileInfo,
                         const LoadSettings& settings)
    : fileName_(std::move(fileName)), options_(settings.page, settings.optionFlags) {
  namespace r = rec::load_request;
  // Taken from the member, since the parameter has been moved from. A short string may keep its
  // characters inside the object, so this pointer holds only while the request stays where it is.
  rec::Set<r::FileName>(rec_.get(), fileName_.c_str());
  rec::Set<r::Bitmap>(rec_.get(), bitmap);
  rec::Set<r::RowCallback>(rec_.get(), settings.rowCallback);
  rec::Set<r::UserData>(rec_.get(), settings.userData);
  rec::Set<r::ReadBufferSize>(rec_.get(), settings.readBufferSize);
  rec::Set<r::FileInfo>(rec_.get(), fileInfo);
  rec::Set<r::Options>(rec_.get(), options_.get());
  rec::Set<r::MemoryLoadCallback>(rec_.get(), settings.decodePng);
  if (settings.window) {
    rec::Set<r::WindowEnabled>(rec_.get(), 1);
    // The rows above the band, whichever way the file stores them.
    rec::Set<r::WindowStart>(rec_.get(), settings.windowStartTop);
    rec::Set<r::WindowStartTop>(rec_.get(), settings.windowStartTop);
    rec::Set<r::WindowRows>(rec_.get(), settings.windowRows);
  }
}

void LoadRequest::SetRawOffset(std::int64_t offset) {
  // The record starts zeroed, so an offset of 0 would look like none given without this flag.
  rec::Set<rec::load_request::RawOffsetValid>(rec_.get(), 1);
  rec::Set<rec::load_request::RawOffset>(rec_.get(), offset);
}

void LoadRequest::SetRawPalette(const std::uint8_t* bgrx, std::size_t entries) {
  namespace r = rec::load_request;
  // Four bytes an entry: 16 entries give 64 bytes, and 300 are cut to 256, giving 1024.
  std::size_t bytes = std::min<std::size_t>(entries, 256) * 4;
  auto* base = static_cast<std::uint8_t*>(rec_.get());
  // Clearing the whole area first keeps a shorter palette from leaving entries of an earlier call
  // behind it.
  std::memset(base + r::kRawPaletteOffset, 0, r::kRawPaletteBytes);
  // With no entries bgrx is not read and may be null; the palette flag below is set all the same.
  if (bytes) std::memcpy(base + r::kRawPaletteOffset, bgrx, bytes);
  rec::Set<r::RawFlags>(rec_.get(), rec::Get<r::RawFlags>(rec_.get()) | r::kRawHasPalette);
}

void LoadRequest::SetRawMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  namespace r = rec::load_request;
  rec::Set<r::RedMask>(rec_.get(), red);
  rec::Set<r::GreenMask>(rec_.get(), green);
  rec::Set<r::BlueMask>(rec_.get(), blue);
  // Or-ing keeps a palette flag set earlier, so masks and palette can be given in either order.
  rec::Set<r::RawFlags>(rec_.get(), rec::Get<r::RawFlags>(rec_.get()) | r::kRawHasMasks);
}

SaveRequest::SaveRequest(std::u16string fileName, void* bitmap, const SaveSettings& s)
    : fileName_(std::move(fileName)), options_(s.page, s.optionFlags) {
  namespace r = rec::save_request;
  rec::Set<r::FileName>(rec_.get(), fileName_.c_str());
  rec::Set<r::Bitmap>(rec_.get(), bitmap);
  rec::Set<r::BitsPerPixel>(rec_.get(), s.bitsPerPixel);
  rec::Set<r::Format>(rec_.get(), s.format);
  rec::Set<r::Flags>(rec_.get(), s.flags);
  // Only the pointer is stored, so what it leads to must live until the filter has finished with
  // the request.
  rec::Set<r::CallerData>(rec_.get(), s.callerData);
  rec::Set<r::CallerData2>(rec_.get(), s.callerData2);
  rec::Set<r::Options>(rec_.get(), options_.get());
  rec::Set<r::PrepareCallback>(rec_.get(), s.prepare);
  rec::Set<r::FinishCallback>(rec_.get(), s.finish);
  rec::Set<r::FetchRowCallback>(rec_.get(), s.fetchRow);
  rec::Set<r::MemorySaveCallback>(rec_.get(), s.encodePng);
}

DeleteRequest::DeleteRequest(std::u16string fileName, std::int32_t page)
    : fileName_(std::move(fileName)) {
  rec::Set<rec::delete_request::FileName>(rec_.get(), fileName_.c_str());
  rec::Set<rec::delete_request::Page>(rec_.get(), page);
}

}  // namespace host
