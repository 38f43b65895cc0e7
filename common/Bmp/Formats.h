// Questions about the kernel's format codes that more than one driver asks.
#pragma once

#include <cstdint>

#include "Codes.h"
#include "Records.h"

namespace bmp {

// The headerless formats, whose geometry, palette and masks the kernel supplies.
constexpr bool IsRawFormat(std::int32_t format) noexcept {
  return format == FMT_RAW || format == FMT_RAW_RLE4 || format == FMT_RAW_RLE8 ||
         format == FMT_RAW_BITFIELDS;
}

// The addition bits of a FileOptions record (null: none).
inline std::uint32_t AdditionsOf(const void* fileOptions) noexcept {
  return fileOptions ? rec::Get<rec::file_options::Flags>(fileOptions) & OPT_ADDITIONS : 0;
}

}  // namespace bmp
