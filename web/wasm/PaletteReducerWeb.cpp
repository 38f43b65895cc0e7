// The palette reducer of the WebAssembly build: the module's reducePalette function (the
// JavaScript side's quantizer) chooses the palette and remaps the picture, at the speed and
// dithering the native reducer is given. Without that function a save whose picture has more
// colours than its palette holds is refused, and the module's calls say why
// (QuantizerWasAsked). Exact palettes never come here.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "PaletteReducer.h"

namespace {
bool g_asked = false;
}  // namespace

// Whether a save needed a palette reducer this module has none of since the last call (which
// clears it): the module's calls name that refusal instead of the host's code for it.
bool QuantizerWasAsked() noexcept {
  const bool asked = g_asked;
  g_asked = false;
  return asked;
}

// Calls reducePalette(chooser, picture, width, height, maxColours, dither, speed), where chooser
// and picture are { rgba, width, height }; it answers { indices, palette } (palette: RGBA
// entries, 4 bytes each). The indices go to out (width × height bytes), the palette to palette
// (at most maxColours entries) and its size to *count. 1 when done, 0 when the reducer failed or
// answered out of bounds, -1 when the module has none.
EM_JS(int, bmpf_reduce_palette, (const std::uint8_t* chooser, std::int32_t chooserWidth, std::int32_t chooserHeight,
                                  const std::uint8_t* picture, std::int32_t width, std::int32_t height,
                                  std::uint32_t maxColours, double dither, std::int32_t speed, std::uint8_t* out,
                                  std::uint8_t* palette, std::uint32_t* count), {
  var reduce = Module["reducePalette"];
  if (!reduce) return -1;
  try {
    var pixels = width * height;
    var chooserRgba = HEAPU8.slice(chooser, chooser + chooserWidth * chooserHeight * 4);
    var pictureRgba = picture === chooser ? chooserRgba : HEAPU8.slice(picture, picture + pixels * 4);
    var made = reduce({ rgba: chooserRgba, width: chooserWidth, height: chooserHeight },
                      { rgba: pictureRgba, width: width, height: height }, maxColours, dither, speed);
    var entries = made.palette.length / 4;
    if (made.indices.length !== pixels || entries < 1 || entries > maxColours || entries !== Math.floor(entries))
      return 0;
    for (var i = 0; i < pixels; ++i)
      if (made.indices[i] >= entries) return 0;
    HEAPU8.set(made.indices, out);
    HEAPU8.set(made.palette, palette);
    HEAPU32[count >> 2] = entries;
    return 1;
  } catch (e) {
    return 0;
  }
});

namespace host {

bool ReducePalette(const std::uint8_t* chooser, std::int32_t chooserWidth, std::int32_t chooserHeight,
                   const std::uint8_t* picture, std::int32_t width, std::int32_t height, std::uint32_t maxColours,
                   std::int32_t ditherPercent, Quantized* out) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  if (maxColours < 1 || maxColours > 256 || out->indices.size() != pixels) return false;
  std::array<std::uint8_t, 256 * 4> entries{};
  std::uint32_t count = 0;
  const int done = bmpf_reduce_palette(chooser, chooserWidth, chooserHeight, picture, width, height, maxColours,
                                       std::clamp(ditherPercent, 0, 100) / 100.0, QuantizerSpeed(pixels),
                                       out->indices.data(), entries.data(), &count);
  if (done < 0) g_asked = true;
  if (done != 1) return false;
  for (std::uint32_t i = 0; i < count; ++i)
    out->palette.push_back({entries[4 * i], entries[4 * i + 1], entries[4 * i + 2], entries[4 * i + 3]});
  return true;
}

}  // namespace host
