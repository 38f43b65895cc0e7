// UTF-8 and UTF-16 for file names, in both directions, for every layer of the tree (the kernel,
// the filter's loader, the host and the tests). Standard library only.
//
// A file name on Linux is a string of bytes that need not be UTF-8. So that every name the
// system can hold survives the trip through the kernel's UTF-16 names, a byte that is not part
// of a valid UTF-8 sequence becomes the lone low surrogate U+DC80 + byte (0x80 to 0xFF, as
// Python's "surrogateescape" does), and turns back into that byte on the way out. Overlong
// forms, encoded surrogates and values past U+10FFFF are not valid UTF-8 and are carried byte by
// byte the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace utf16 {

// The first lone surrogate that carries a byte, and the byte below which none is needed.
inline constexpr char16_t kEscapeBase = 0xDC00;
inline constexpr unsigned char kFirstEscapedByte = 0x80;

namespace detail {

// The length of the valid UTF-8 sequence at text[i] and its code point; 0 when none starts there.
inline std::size_t DecodeOne(std::string_view text, std::size_t i, char32_t* cp) noexcept {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    *cp = c;
    return 1;
  }
  std::size_t len = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
  if (len == 0 || len > text.size() - i) return 0;
  char32_t v = c & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(text[i + k]);
    if ((t & 0xC0) != 0x80) return 0;
    v = (v << 6) | (t & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (v < kMin[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return len;
}

inline void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace detail

// UTF-8 (or any bytes) to UTF-16; never fails, and FromUtf8 then ToUtf8 gives the bytes back.
inline std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = detail::DecodeOne(text, i, &cp);
    if (len == 0) {
      // Bytes below 0x80 are always valid, so only 0x80 to 0xFF arrive here.
      out.push_back(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(text[i])));
      ++i;
      continue;
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// UTF-16 to UTF-8, an escaped byte (U+DC80 to U+DCFF alone) back to its byte. Any other lone
// surrogate names no byte string: it is written as U+FFFD and the answer is false.
inline bool ToUtf8(std::u16string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  bool exact = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= kEscapeBase + kFirstEscapedByte && cp <= kEscapeBase + 0xFF) {
      out->push_back(static_cast<char>(cp - kEscapeBase));
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
      exact = false;
    }
    detail::AppendUtf8(cp, out);
  }
  return exact;
}

// ToUtf8 where a name that cannot be carried exactly still wants words (messages, listings).
inline std::string ToUtf8(std::u16string_view text) {
  std::string out;
  ToUtf8(text, &out);
  return out;
}

}  // namespace utf16
