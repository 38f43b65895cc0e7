#include "Colours.h"

namespace host {
namespace {

// The palette of the table's colours, transparent entries first, each in the order met, and
// where each number of the table went in it.
void PlacesOf(const ColourTable& table, std::uint8_t place[ColourTable::kMaxColours], std::vector<std::uint8_t>* palette) {
  const std::uint32_t count = table.Count();
  std::uint32_t next = 0;
  for (int opaque = 0; opaque < 2; ++opaque)
    for (std::uint32_t i = 0; i < count; ++i)
      if ((table.KeyAt(i) >> 24 == 0xFF) == (opaque == 1)) place[i] = static_cast<std::uint8_t>(next++);
  palette->assign(std::size_t{4} * count, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t key = table.KeyAt(i);
    std::uint8_t* entry = palette->data() + 4 * std::size_t{place[i]};
    entry[0] = static_cast<std::uint8_t>(key >> 16);
    entry[1] = static_cast<std::uint8_t>(key >> 8);
    entry[2] = static_cast<std::uint8_t>(key);
    entry[3] = static_cast<std::uint8_t>(key >> 24);
  }
}

}  // namespace

bool FewColourCounter::Add(const std::uint8_t* px, std::size_t pixels) noexcept {
  for (std::size_t i = 0; few_ && i < pixels; ++i, px += 4) {
    const Rgba c{px[0], px[1], px[2], px[3]};
    const std::uint32_t key = RgbaKey(c);
    if (last_ >= 0 && key == lastKey_) continue;
    if (c.a != 0 && c.a != 0xFF) few_ = false;
    last_ = few_ ? table_.IndexOf(key) : -1;
    if (last_ < 0) few_ = false;
    lastKey_ = key;
  }
  return few_;
}

std::vector<std::uint8_t> FewColourCounter::Palette() {
  std::vector<std::uint8_t> palette;
  PlacesOf(table_, place_, &palette);
  last_ = -1;
  return palette;
}

bool MoreColoursThan(const std::uint8_t* rgba, std::size_t pixels, std::uint32_t limit, bool withAlpha) {
  ColourTable table(limit);
  for (std::size_t i = 0; i < pixels; ++i, rgba += 4) {
    const Rgba c{rgba[0], rgba[1], rgba[2], rgba[3]};
    if (table.IndexOf(withAlpha ? RgbaKey(c) : RgbKey(c)) < 0) return true;
  }
  return false;
}

bool FewColourIndices(const std::uint8_t* rgba, std::size_t pixels, std::vector<std::uint8_t>* indices,
                      std::vector<std::uint8_t>* palette) {
  ColourTable table(ColourTable::kMaxColours);
  // First the colours alone, which gives up as soon as the picture shows it has too many (a
  // photograph within its first rows), before the indices take memory; then the indices.
  std::uint8_t* out = nullptr;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) {
      indices->resize(pixels);
      out = indices->data();
    }
    const std::uint8_t* px = rgba;
    // Runs of one colour are common in such pictures: the last colour is kept beside the table.
    std::uint32_t lastKey = 0;
    std::int32_t last = -1;
    for (std::size_t i = 0; i < pixels; ++i, px += 4) {
      const Rgba c{px[0], px[1], px[2], px[3]};
      const std::uint32_t key = RgbaKey(c);
      if (last < 0 || key != lastKey) {
        if (c.a != 0 && c.a != 0xFF) return false;
        last = table.IndexOf(key);
        if (last < 0) return false;
        lastKey = key;
      }
      if (out) out[i] = static_cast<std::uint8_t>(last);
    }
  }
  std::uint8_t place[ColourTable::kMaxColours] = {};
  PlacesOf(table, place, palette);
  for (std::size_t i = 0; i < pixels; ++i) out[i] = place[out[i]];
  return true;
}

}  // namespace host
