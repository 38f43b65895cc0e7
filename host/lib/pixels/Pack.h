// Pixels as kernel bitmap rows store them, to and from 8-bit RGBA: palette indices of 1, 4 and 8
// bits (most significant first), 16 bits as 5-5-5 or 5-6-5, 24 and 32 bits as blue, green, red
// (and a fourth byte).
#pragma once

#include <cstdint>

namespace host {

// 5- and 6-bit channels to 8 bits by bit replication, and back. The rounding back recovers every
// expanded value, so 16-bit pixels survive a trip through 8-bit channels unchanged.
inline std::uint8_t Expand5(std::uint32_t v) noexcept { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); }
inline std::uint8_t Expand6(std::uint32_t v) noexcept { return static_cast<std::uint8_t>((v << 2) | (v >> 4)); }
inline std::uint32_t Reduce5(std::uint8_t v) noexcept { return (v * 31u + 127u) / 255u; }
inline std::uint32_t Reduce6(std::uint8_t v) noexcept { return (v * 63u + 127u) / 255u; }

// The palette index of pixel x in a row of 1, 4 or 8 bits.
inline std::uint32_t IndexAt(const std::uint8_t* row, std::int32_t x, std::int32_t bits) noexcept {
  switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    default: return row[x];
  }
}

// ORs index into pixel x of a zero-filled row of 1, 4 or 8 bits.
inline void PutIndex(std::uint8_t* row, std::int32_t x, std::int32_t bits, std::uint32_t index) noexcept {
  switch (bits) {
    case 1:
      row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] | ((index & 1u) << (7 - (x & 7))));
      break;
    case 4:
      row[x >> 1] = static_cast<std::uint8_t>(row[x >> 1] | ((index & 0xFu) << ((x & 1) ? 0 : 4)));
      break;
    default:
      row[x] = static_cast<std::uint8_t>(index);
  }
}

// width pixels of a row of `bits` (1, 4, 8, 16, 24 or 32) as RGBA: palette depths look their
// colour up in `palette` (256 blue-green-red-x entries), 16 bits are 5-6-5 when is565 and 5-5-5
// otherwise. Alpha is 255 except at 32 bits, where the fourth byte is kept. Another depth gives
// zeros.
void UnpackRow(const std::uint8_t* row, std::int32_t width, std::int32_t bits, bool is565,
               const std::uint8_t* palette, std::uint8_t* rgba) noexcept;

// width RGBA pixels as a row of 16 (5-6-5 when is565, else 5-5-5), 24 or 32 bits.
void PackRow(const std::uint8_t* rgba, std::int32_t width, std::int32_t bits, bool is565,
             std::uint8_t* row) noexcept;

}  // namespace host
