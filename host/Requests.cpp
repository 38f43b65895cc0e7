/*
 * Converts text between UTF-8 and UTF-16 and builds the binary records that describe an info,
 * load, save or delete request. Each request object owns its record and, where it has them, the
 * file name and options record the main record points to. The constructors put the addresses of
 * those members into the record, so a request object has to stay alive and in place while its
 * record is in use. Callbacks, bitmaps and user data are stored as the caller gave them.
 */
#include "Requests.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace host {

// Malformed input does not fail: a bad byte becomes U+FFFD and decoding resumes at the next byte.
// A euro sign cut short to E2 82 therefore gives two U+FFFD.
std::u16string Utf16FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // These defaults serve the bytes that cannot start a character: 80 to C1 and F5 to FF match no
    // branch below.
    char32_t cp = 0xFFFD;
    std::size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c < 0xE0) {
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0) {
      len = 3;
    } else if (c >= 0xF0 && c < 0xF5) {
      len = 4;
    }
    if (len > 1) {
      if (len > text.size() - i) {
        len = 1;
      } else {
        // The shift leaves the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
        // and 4. For E2 82 AC, v goes from 2 to 0x82 to 0x20AC.
        char32_t v = c & (0x7F >> len);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
          unsigned char t = static_cast<unsigned char>(text[i + k]);
          if ((t & 0xC0) != 0x80) {
            ok = false;
            break;
          }
          v = (v << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not characters.
        static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (ok && v >= kMin[len] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
          cp = v;
        } else {
          // Only the lead byte is consumed, so a valid character that starts inside the broken
          // sequence is still found.
          len = 1;
        }
      }
    }
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits 0x3D give D83D and lower ten bits 0x200 give
      // DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// A surrogate without its partner becomes U+FFFD, written as EF BF BD, so the output is valid
// UTF-8 for any input.
std::string Utf8FromUtf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    // The test on i + 1 comes before the next unit is read, so a high surrogate at the end of the
    // text falls to the lone case.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra ++i skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

FileOptions::FileOptions(std::int32_t page, std::uint32_t flags) {
  rec::Set<rec::file_options::Page>(rec_.get(), page);
  rec::Set<rec::file_options::Flags>(rec_.get(), flags);
}

FileInfo::FileInfo() {
  rec::Set<rec::file_info::StructSize>(rec_.get(), static_cast<std::uint32_t>(rec::file_info::kSize));
}

// Stops at the first zero or at the field's full length, so a name that fills the field needs no
// terminator.
std::string FileInfo::CompressionName() const {
  std::u16string name;
  for (std::size_t i = 0; i < rec::file_info::kCompressionNameChars; ++i) {
    char16_t c = rec::GetCompressionChar(rec_.get(), i);
    if (c == 0) break;
    name.push_back(c);
  }
  return Utf8FromUtf16(name);
}

InfoRequest::InfoRequest(std::int64_t file, std::int32_t page, MemoryInfoCallbackFn describePng)
    : options_(page) {
  namespace r = rec::info_request;
  rec::Set<r::File>(rec_.get(), file);
  rec::Set<r::FileInfo>(rec_.get(), info_.get());
  rec::Set<r::Options>(rec_.get(), options_.get());
  rec::Set<r::MemoryInfoCallback>(rec_.get(), describePng);
}

LoadRequest::LoadRequest(std::u16string fileName, void* bitmap, void* fileInfo,
                         const LoadSettings& settings)
    : fileName_(std::move(fileName)), options_(settings.page, settings.optionFlags) {
  namespace r = rec::load_request;
  // The pointer is taken from the member, after the move; one into the parameter would dangle once
  // the constructor returns.
  rec::Set<r::FileName>(rec_.get(), fileName_.c_str());
  rec::Set<r::Bitmap>(rec_.get(), bitmap);
  rec::Set<r::RowCallback>(rec_.get(), settings.rowCallback);
  rec::Set<r::UserData>(rec_.get(), settings.userData);
  rec::Set<r::ReadBufferSize>(rec_.get(), settings.readBufferSize);
  rec::Set<r::FileInfo>(rec_.get(), fileInfo);
  rec::Set<r::Options>(rec_.get(), options_.get());
  rec::Set<r::MemoryLoadCallback>(rec_.get(), settings.decodePng);
}

void LoadRequest::SetRawOffset(std::int64_t offset) {
  // The separate valid mark lets an offset of 0 count as given.
  rec::Set<rec::load_request::RawOffsetValid>(rec_.get(), 1);
  rec::Set<rec::load_request::RawOffset>(rec_.get(), offset);
}

void LoadRequest::SetRawPalette(const std::uint8_t* bgrx, std::size_t entries) {
  namespace r = rec::load_request;
  // Entries past 256 are dropped. 16 entries copy 64 bytes, and the rest of the table stays zero
  // from the memset.
  std::size_t bytes = std::min<std::size_t>(entries, 256) * 4;
  auto* base = static_cast<std::uint8_t*>(rec_.get());
  std::memset(base + r::kRawPaletteOffset, 0, r::kRawPaletteBytes);
  // With no entries the copy is skipped, so bgrx may then be null.
  if (bytes) std::memcpy(base + r::kRawPaletteOffset, bgrx, bytes);
  rec::Set<r::RawFlags>(rec_.get(), rec::Get<r::RawFlags>(rec_.get()) | r::kRawHasPalette);
}

void LoadRequest::SetRawMasks(std::uint32_t red, std::uint32_t green, std::uint32_t blue) {
  namespace r = rec::load_request;
  rec::Set<r::RedMask>(rec_.get(), red);
  rec::Set<r::GreenMask>(rec_.get(), green);
  rec::Set<r::BlueMask>(rec_.get(), blue);
  // The flag is added to those already there, so masks and palette can be set in either order
  // without one undoing the other.
  rec::Set<r::RawFlags>(rec_.get(), rec::Get<r::RawFlags>(rec_.get()) | r::kRawHasMasks);
}

SaveRequest::SaveRequest(std::u16string fileName, void* bitmap, const SaveSettings& s)
    : fileName_(std::move(fileName)), options_(s.page, s.optionFlags) {
  namespace r = rec::save_request;
  // As in LoadRequest, the name and options pointers lead into this object's own members.
  rec::Set<r::FileName>(rec_.get(), fileName_.c_str());
  rec::Set<r::Bitmap>(rec_.get(), bitmap);
  rec::Set<r::BitsPerPixel>(rec_.get(), s.bitsPerPixel);
  rec::Set<r::Format>(rec_.get(), s.format);
  rec::Set<r::Flags>(rec_.get(), s.flags);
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
  // The page goes straight into the record; this request has no options record.
  rec::Set<rec::delete_request::Page>(rec_.get(), page);
}

}  // namespace host
