/*
 * Converts one bitmap row at a time between the stored pixel layouts and 8-bit RGBA. Depth picks
 * the loop in both directions; unpacking reads 1, 4 and 8 bits through a palette, while packing
 * handles direct colour alone. Both walk the RGBA side four bytes a pixel, and the caller supplies
 * buffers large enough for width.
 */
#include "Pack.h"

#include <cstring>

namespace host {
namespace {

// The mask keeps the lookup inside 256 four-byte entries; an entry's fourth byte is ignored.
void PaletteEntry(const std::uint8_t* palette, std::uint32_t index, std::uint8_t* out) noexcept {
  const std::uint8_t* e = palette + 4 * (index & 0xFF);
  out[0] = e[2];
  out[1] = e[1];
  out[2] = e[0];
  out[3] = 0xFF;
}

}  // namespace

void UnpackRow(const std::uint8_t* row, std::int32_t width, std::int32_t bits, bool is565,
               const std::uint8_t* palette, std::uint8_t* out) noexcept {
  switch (bits) {
    case 1:
    case 4:
    case 8:
      for (std::int32_t x = 0; x < width; ++x, out += 4) PaletteEntry(palette, IndexAt(row, x, bits), out);
      return;
    case 16:
      for (std::int32_t x = 0; x < width; ++x, out += 4) {
        // The low byte comes first: bytes 00 F8 give 0xF800, whose 5-6-5 red is 31 and expands to
        // 255.
        const std::uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
        if (is565) {
          out[0] = Expand5((v >> 11) & 0x1F);
          out[1] = Expand6((v >> 5) & 0x3F);
        } else {
          out[0] = Expand5((v >> 10) & 0x1F);
          out[1] = Expand5((v >> 5) & 0x1F);
        }
        out[2] = Expand5(v & 0x1F);
        out[3] = 0xFF;
      }
      return;
    case 24:
      for (std::int32_t x = 0; x < width; ++x, out += 4) {
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
        out[3] = 0xFF;
      }
      return;
    case 32:
      for (std::int32_t x = 0; x < width; ++x, out += 4) {
        out[0] = row[4 * x + 2];
        out[1] = row[4 * x + 1];
        out[2] = row[4 * x];
        out[3] = row[4 * x + 3];
      }
      return;
    default:
      // Without the test a negative width would turn into a huge byte count.
      if (width > 0) std::memset(out, 0, static_cast<std::size_t>(width) * 4);
  }
}

void PackRow(const std::uint8_t* in, std::int32_t width, std::int32_t bits, bool is565,
             std::uint8_t* row) noexcept {
  switch (bits) {
    case 16:
      for (std::int32_t x = 0; x < width; ++x, in += 4) {
        // For 255, 128, 0 as 5-6-5 the channels become 31, 32, 0, so v is 0xFC00, stored as 00 FC.
        const std::uint32_t v = is565 ? (Reduce5(in[0]) << 11) | (Reduce6(in[1]) << 5) | Reduce5(in[2])
                                      : (Reduce5(in[0]) << 10) | (Reduce5(in[1]) << 5) | Reduce5(in[2]);
        row[2 * x] = static_cast<std::uint8_t>(v);
        row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8);
      }
      return;
    case 24:
      for (std::int32_t x = 0; x < width; ++x, in += 4) {
        row[3 * x] = in[2];
        row[3 * x + 1] = in[1];
        row[3 * x + 2] = in[0];
      }
      return;
    // Any depth but 16 and 24 writes four bytes a pixel.
    default:
      for (std::int32_t x = 0; x < width; ++x, in += 4) {
        row[4 * x] = in[2];
        row[4 * x + 1] = in[1];
        row[4 * x + 2] = in[0];
        row[4 * x + 3] = in[3];
      }
  }
}

}  // namespace host
