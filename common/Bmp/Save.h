// The save driver's parts that live beside it: the icon page editing and the PNG icon writer it
// routes to. Both take the SaveRequest and clean up after themselves.
#pragma once

#include <cstdint>

namespace bmp {

// Puts the image into an existing icon or cursor file as an inserted, appended or replacing
// page. ERR_CREATE when there is no existing file to edit; the save driver then writes a fresh
// file.
std::int32_t UpdateIconFile(void* saveRequest);

// Writes a fresh one-page icon file whose page holds the kernel's PNG encoding of the source.
std::int32_t WritePngIcon(void* saveRequest);

// Pieces of the row writing that a fresh icon and an edited page share.

// Row number of the i-th row written: rows 0 up for a bottom-up source (ViewPerspective 4),
// Height - 1 down for any other, so that the bottom row of the picture goes first.
std::int32_t SaveRowAt(std::int32_t i, std::int32_t height, std::int32_t view);

// Turns a row of the mask bitmap (set bit: opaque) into the AND-mask row of the file (set bit:
// transparent): every byte of the row inverted, its padding bits included.
void InvertMaskRow(std::uint8_t* row, std::int32_t rowBytes);

}  // namespace bmp
