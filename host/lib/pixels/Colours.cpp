#include "Colours.h"

namespace host {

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
  // Transparent entries first: the numbers in order met become their places in the palette.
  const std::uint32_t count = table.Count();
  std::uint8_t place[ColourTable::kMaxColours] = {};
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
  for (std::size_t i = 0; i < pixels; ++i) out[i] = place[out[i]];
  return true;
}

}  // namespace host
