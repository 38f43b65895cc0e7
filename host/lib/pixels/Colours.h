// Colours of a picture: one pixel laid over a background, and the distinct colours counted (up to
// a palette's 256) in the order they are first met.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Picture.h"

namespace host {

// c over the background (0xRRGGBB), rounded; the result is opaque.
inline Rgba Composite(Rgba c, std::uint32_t background) noexcept {
  auto mix = [&](std::uint8_t v, std::uint32_t under) {
    return static_cast<std::uint8_t>((v * c.a + under * (255u - c.a) + 127u) / 255u);
  };
  return {mix(c.r, (background >> 16) & 0xFF), mix(c.g, (background >> 8) & 0xFF), mix(c.b, background & 0xFF), 255};
}

// Red, green and blue as one number (alpha left out), and all four.
inline std::uint32_t RgbKey(Rgba c) noexcept {
  return static_cast<std::uint32_t>(c.r) << 16 | static_cast<std::uint32_t>(c.g) << 8 | c.b;
}
inline std::uint32_t RgbaKey(Rgba c) noexcept { return RgbKey(c) | static_cast<std::uint32_t>(c.a) << 24; }

// At most `limit` (up to 256) distinct colour keys, numbered in the order they are first met.
class ColourTable {
 public:
  static constexpr std::uint32_t kMaxColours = 256;
  explicit ColourTable(std::uint32_t limit) noexcept : limit_(limit < kMaxColours ? limit : kMaxColours) {}

  // The key's number, the key added when it is new; -1 when it is new and the table is full.
  std::int32_t IndexOf(std::uint32_t key) noexcept {
    std::uint32_t slot = (key * 2654435761u) >> 22;
    while (used_[slot] && keys_[slot] != key) slot = (slot + 1) & (kSlots - 1);
    if (!used_[slot]) {
      if (count_ == limit_) return -1;
      used_[slot] = true;
      keys_[slot] = key;
      index_[slot] = static_cast<std::uint8_t>(count_);
      order_[count_++] = key;
    }
    return index_[slot];
  }
  std::uint32_t Count() const noexcept { return count_; }
  // The key numbered i (below Count()).
  std::uint32_t KeyAt(std::uint32_t i) const noexcept { return order_[i]; }

 private:
  // 1024 open-addressed slots hold 256 keys with room.
  static constexpr std::uint32_t kSlots = 1024;
  std::uint32_t limit_;
  std::uint32_t count_ = 0;
  std::array<std::uint32_t, kSlots> keys_{};
  std::array<bool, kSlots> used_{};
  std::array<std::uint8_t, kSlots> index_{};
  std::array<std::uint32_t, kMaxColours> order_{};
};

// A picture of at most 256 distinct RGBA colours whose every alpha is 0 or 255, as a palette and
// one index a pixel: the palette as red, green, blue, alpha, its transparent entries first (so
// that the alphas a palette file stores stop early), then the opaque ones, each in the order
// first met. False, as soon as it shows, for any other picture; *indices and *palette are then
// unspecified.
bool FewColourIndices(const std::uint8_t* rgba, std::size_t pixels, std::vector<std::uint8_t>* indices,
                      std::vector<std::uint8_t>* palette);

// FewColourIndices for a picture met a row at a time, top row first: Add every row, then
// Palette() gives the palette FewColourIndices would give for the whole picture, and PlaceOf each
// pixel's index in it. The count gives up, allocating nothing, at the 257th colour or the first
// alpha other than 0 and 255: a photograph shows itself within its first rows.
class FewColourCounter {
 public:
  // false once the picture is not one of few colours (and for every row after).
  bool Add(const std::uint8_t* rgba, std::size_t pixels) noexcept;
  // After the last row: red, green, blue, alpha entries, transparent ones first.
  std::vector<std::uint8_t> Palette();
  // The palette index of a colour Add met (after Palette()).
  std::uint8_t PlaceOf(const std::uint8_t* pixel) noexcept {
    const std::uint32_t key = RgbaKey(Rgba{pixel[0], pixel[1], pixel[2], pixel[3]});
    if (key != lastKey_ || last_ < 0) {
      last_ = table_.IndexOf(key);
      lastKey_ = key;
    }
    return last_ < 0 ? 0 : place_[last_];
  }

 private:
  ColourTable table_{ColourTable::kMaxColours};
  bool few_ = true;
  std::uint32_t lastKey_ = 0;
  std::int32_t last_ = -1;
  std::uint8_t place_[ColourTable::kMaxColours] = {};
};

// Whether `pixels` RGBA pixels hold more than limit (up to 256) distinct colours: by red, green
// and blue, or by all four channels when withAlpha.
bool MoreColoursThan(const std::uint8_t* rgba, std::size_t pixels, std::uint32_t limit, bool withAlpha = false);

}  // namespace host
