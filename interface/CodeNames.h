// The names and words of the result and format codes of Codes.h, for a kernel's messages and
// for tests: "ERR_FORMAT" and "not a bitmap, icon or cursor file" for ERR_FORMAT, "BMP_RLE" for
// FMT_BMP_RLE. C++ only; Codes.h stays the C header.
#pragma once

#include <cstdint>

#include "Codes.h"

namespace codes {

// "SUCCESS", "DESCRIBED_ONLY", "ERR_FORMAT", ...; "result" for a code Codes.h does not name.
constexpr const char* ResultName(std::int32_t code) noexcept {
  switch (code) {
    case SUCCESS: return "SUCCESS";
    case DESCRIBED_ONLY: return "DESCRIBED_ONLY";
    case ERR_NOMEM: return "ERR_NOMEM";
    case ERR_SEEK: return "ERR_SEEK";
    case ERR_WRITE: return "ERR_WRITE";
    case ERR_READ: return "ERR_READ";
    case ERR_FORMAT: return "ERR_FORMAT";
    case ERR_OPEN: return "ERR_OPEN";
    case ERR_TOO_LARGE: return "ERR_TOO_LARGE";
    case ERR_BAD_PARAM: return "ERR_BAD_PARAM";
    case ERR_CREATE: return "ERR_CREATE";
    case ERR_SAVE_UNSUPPORTED: return "ERR_SAVE_UNSUPPORTED";
    case ERR_BAD_BPP: return "ERR_BAD_BPP";
    case ERR_DISPLAY_NOT_LOADED: return "ERR_DISPLAY_NOT_LOADED";
    case ERR_BAD_PAGE: return "ERR_BAD_PAGE";
    case ERR_ONLY_PAGE: return "ERR_ONLY_PAGE";
    default: return "result";
  }
}

// A few words for each result code; "failed" for a code Codes.h does not name.
constexpr const char* ResultText(std::int32_t code) noexcept {
  switch (code) {
    case SUCCESS: return "success";
    case DESCRIBED_ONLY: return "unsupported header in an icon page or an extended header";
    case ERR_NOMEM: return "out of memory";
    case ERR_SEEK: return "cannot position the file";
    case ERR_WRITE: return "cannot write the file";
    case ERR_READ: return "the file ends too early";
    case ERR_FORMAT: return "not a bitmap, icon or cursor file";
    case ERR_OPEN: return "cannot open the file";
    case ERR_TOO_LARGE: return "too large for the format";
    case ERR_BAD_PARAM: return "bad parameter";
    case ERR_CREATE: return "cannot create the file";
    case ERR_SAVE_UNSUPPORTED: return "this format cannot be saved";
    case ERR_BAD_BPP: return "unsupported bit depth";
    case ERR_DISPLAY_NOT_LOADED: return "the display library is not loaded";
    case ERR_BAD_PAGE: return "no such page";
    case ERR_ONLY_PAGE: return "cannot delete the only page";
    default: return "failed";
  }
}

// "BMP_RLE" for FMT_BMP_RLE; "unknown" for a code Codes.h does not name.
constexpr const char* FormatName(std::int32_t format) noexcept {
  switch (format) {
    case FMT_BMP: return "BMP";
    case FMT_OS2_CORE: return "OS2_CORE";
    case FMT_OS2: return "OS2";
    case FMT_PNG: return "PNG";
    case FMT_BMP_RLE: return "BMP_RLE";
    case FMT_ICO: return "ICO";
    case FMT_CUR: return "CUR";
    case FMT_RAW: return "RAW";
    case FMT_RAW_RLE4: return "RAW_RLE4";
    case FMT_RAW_RLE8: return "RAW_RLE8";
    case FMT_RAW_BITFIELDS: return "RAW_BITFIELDS";
    case FMT_ICO_PNG: return "ICO_PNG";
    default: return "unknown";
  }
}

}  // namespace codes
