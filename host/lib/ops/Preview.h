// A contact sheet of an icon or cursor: one row per page, its label (number, size, depth, form,
// a cursor's hot spot) above the page drawn at its real size and magnified, on a checkerboard,
// on a light and on a dark background. The hot spot is marked with a cross on the magnified
// page. The labels are drawn with a small built-in font.
#pragma once

#include <cstdint>
#include <string>

#include "Filter.h"
#include "Picture.h"

namespace host {

// How much a page `size` pixels across is magnified: at least 4 times up to 64 pixels (to
// about 128 pixels across), twice up to 128, else not.
std::int32_t PreviewScale(std::int32_t size) noexcept;

// The sheet of every page of the icon or cursor at path. SUCCESS, ERR_FORMAT when the file is
// no icon or cursor, or the first failing answer of listing or loading a page.
std::int32_t RenderPreview(const Filter& filter, const std::string& path, RgbaImage* sheet);

// Draws text (letters, digits, space and ",.:-x") at x, y in colour, each glyph 3 x 5 cells of
// `cell` pixels. Other characters are drawn as spaces. The width drawn, in pixels.
std::int32_t DrawText(RgbaImage& image, std::int32_t x, std::int32_t y, const std::string& text, Rgba colour,
                      std::int32_t cell);

}  // namespace host
