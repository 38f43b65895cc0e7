// The bit-field conversions on arbitrary masks and pixels: the 16-bit re-packing into 5-5-5 and
// the 32-bit B, G, R, A rows of contiguous masks, the masks drawn from the input's first 16
// bytes and the pixels from the rest. Rows are heap blocks of exactly their length, so a store
// past the end is caught; every 8-bit channel of a field of 8 bits or more must be its top bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Bmp/Bitfields.h"

namespace {

std::uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 16 || size - 16 > (1u << 20)) return 0;
  const std::uint32_t masks[4] = {U32(data), U32(data + 4), U32(data + 8), U32(data + 12)};
  data += 16;
  size -= 16;

  // 16-bit re-packing, the trailing odd byte left alone.
  std::vector<uint8_t> row(data, data + size);
  const bmp::BitfieldLayout layout = bmp::ComputeBitfieldLayout(masks[0], masks[1], masks[2]);
  bmp::ConvertBitfieldRow(layout, row.data(), static_cast<std::int32_t>(row.size()));
  for (std::size_t i = 0; i + 1 < row.size(); i += 2)
    if (row[i + 1] & 0x80) std::abort();  // bit 15 stays clear
  if (size & 1 && row.back() != data[size - 1]) std::abort();

  bool contiguous = true;
  for (std::uint32_t m : masks) contiguous = contiguous && bmp::IsContiguousMask(m);
  if (!contiguous) return 0;
  const bmp::BgraLayout bgra = bmp::ComputeBgraLayout(masks[0], masks[1], masks[2], masks[3]);
  // 32-bit rows in place, 16-bit ones from their own bytes into a row of 4 bytes a pixel.
  const std::int32_t pixels32 = static_cast<std::int32_t>(size / 4);
  std::vector<uint8_t> in32(data, data + 4 * static_cast<std::size_t>(pixels32));
  std::vector<uint8_t> out32 = in32;
  bmp::ExpandBitfieldRow(bgra, out32.data(), out32.data(), pixels32, 32);
  const std::int32_t pixels16 = static_cast<std::int32_t>(size / 2);
  std::vector<uint8_t> out16(4 * static_cast<std::size_t>(pixels16));
  bmp::ExpandBitfieldRow(bgra, data, out16.data(), pixels16, 16);
  // Channel order blue, green, red, alpha; a wide field's value is its top 8 bits.
  const std::uint32_t order[4] = {masks[2], masks[1], masks[0], masks[3]};
  for (std::int32_t i = 0; i < pixels32; ++i) {
    const std::uint32_t p = U32(&in32[4 * static_cast<std::size_t>(i)]);
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t m = order[c];
      if (__builtin_popcount(m) < 8) continue;
      const int top = 31 - __builtin_clz(m);
      if (out32[4 * static_cast<std::size_t>(i) + c] != ((p >> (top - 7)) & 0xFF)) std::abort();
    }
  }
  return 0;
}
