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

}  // namespace bmp
