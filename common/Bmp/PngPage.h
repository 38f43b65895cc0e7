// Icon and cursor pages stored as PNG data.
#pragma once

#include <cstdint>

namespace bmp {

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
inline constexpr std::uint8_t kPngSignatureSecondForm[8] = {0x89, 0x50, 0x4E, 0x47,
                                                            0x0D, 0x0A, 0x0D, 0x05};

// 1 when the 8 bytes are either PNG signature, else 0.
int IsPngSignature(const std::uint8_t* bytes);

// Loads the PNG page described by the 16-byte directory entry through the kernel's decoder and
// delivers its rows.
std::int32_t LoadPngPage(void* loadRequest, std::int64_t file, const std::uint8_t* entry);

}  // namespace bmp
