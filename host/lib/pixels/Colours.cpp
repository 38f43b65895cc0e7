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

}  // namespace host
