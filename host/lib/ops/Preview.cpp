/*
 * Draws the pages of an icon or cursor file, with their labels, into one RGBA image. RenderPreview
 * works in two passes: the first loads every page, picks its magnification and adds up the sheet's
 * size, the second paints the rows from top to bottom. Both passes must count the same gaps and
 * label heights, or the rows would not fit the sheet. The caller's sheet is first touched after
 * every page has loaded, so a failure leaves it as it was.
 */
#include "Preview.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Codes.h"
#include "Colours.h"
#include "Load.h"
#include "Pages.h"
#include "Path.h"

namespace host {
namespace {

// 3 x 5 glyphs, a row in the low 3 bits of each number (the left cell the highest).
struct Glyph {
  char c;
  std::array<std::uint8_t, 5> rows;
};
// In '7', {7, 1, 2, 2, 2}, the 7 fills the top row, the 1 sets only its right cell and each 2 only
// the middle one.
constexpr Glyph kGlyphs[] = {
    {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}}, {'3', {7, 1, 7, 1, 7}},
    {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}}, {'7', {7, 1, 2, 2, 2}},
    {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}}, {'a', {2, 5, 7, 5, 5}}, {'b', {6, 5, 6, 5, 6}},
    {'c', {3, 4, 4, 4, 3}}, {'d', {6, 5, 5, 5, 6}}, {'e', {7, 4, 6, 4, 7}}, {'f', {7, 4, 6, 4, 4}},
    {'g', {3, 4, 5, 5, 3}}, {'h', {5, 5, 7, 5, 5}}, {'i', {7, 2, 2, 2, 7}}, {'j', {1, 1, 1, 5, 2}},
    {'k', {5, 5, 6, 5, 5}}, {'l', {4, 4, 4, 4, 7}}, {'m', {5, 7, 7, 5, 5}}, {'n', {6, 5, 5, 5, 5}},
    {'o', {2, 5, 5, 5, 2}}, {'p', {6, 5, 6, 4, 4}}, {'q', {2, 5, 5, 6, 3}}, {'r', {6, 5, 6, 5, 5}},
    {'s', {3, 4, 2, 1, 6}}, {'t', {7, 2, 2, 2, 2}}, {'u', {5, 5, 5, 5, 7}}, {'v', {5, 5, 5, 5, 2}},
    {'w', {5, 5, 7, 7, 5}}, {'x', {5, 5, 2, 5, 5}}, {'y', {5, 5, 2, 2, 2}}, {'z', {7, 1, 2, 4, 7}},
    {',', {0, 0, 0, 2, 4}}, {'.', {0, 0, 0, 0, 2}}, {':', {0, 2, 0, 2, 0}}, {'-', {0, 0, 7, 0, 0}},
};

// Capitals share the small letters' glyphs. Null means there is no glyph, as for a space.
const Glyph* GlyphOf(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Glyph& g : kGlyphs)
    if (g.c == c) return &g;
  return nullptr;
}

constexpr Rgba kSheet{200, 200, 200, 255};
constexpr Rgba kInk{20, 20, 20, 255};
constexpr Rgba kCross{255, 0, 160, 255};
constexpr std::int32_t kGap = 8;
constexpr std::int32_t kCell = 2;                       // label glyph cells, in pixels
// With 2-pixel cells this is 16: 10 for the glyphs and 6 below them.
constexpr std::int32_t kLabelHeight = 5 * kCell + 6;    // a line of text and room under it
constexpr std::int32_t kChecker = 8;                    // checkerboard squares, in pixels

enum class Ground { kChecker, kLight, kDark };

// Expects x and y from 0: division rounds toward zero, so negative values would make the squares
// at the edge double width. At (9, 0) the sum is 1 + 0, odd, which gives the grey square.
Rgba GroundAt(Ground g, std::int32_t x, std::int32_t y) {
  switch (g) {
    case Ground::kChecker: return ((x / kChecker + y / kChecker) % 2) ? Rgba{204, 204, 204, 255} : Rgba{255, 255, 255, 255};
    case Ground::kLight: return {255, 255, 255, 255};
    case Ground::kDark: return {40, 40, 40, 255};
  }
  return kSheet;
}

// Clips to the image, which DrawCross relies on: a page of 1 pixel is magnified 128 times, and its
// cross arms of 256 pixels run off the sheet.
void Put(RgbaImage& image, std::int32_t x, std::int32_t y, Rgba c) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return;
  std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                           static_cast<std::size_t>(x)) * 4;
  p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
}

Rgba Over(Rgba c, Rgba under) { return Composite(c, RgbKey(under)); }

// Unlike Put this has no bounds check, so the caller must keep x and y inside the image.
Rgba At(const RgbaImage& image, std::int32_t x, std::int32_t y) {
  const std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                                                 static_cast<std::size_t>(x)) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// The page at (x, y), each pixel `scale` times, over what the sheet shows there.
void DrawPage(RgbaImage& sheet, const RgbaImage& page, std::int32_t x, std::int32_t y, std::int32_t scale) {
  // Dividing by scale repeats each page pixel as a square block: at scale 4, px 0 to 3 all read
  // column 0. The whole area must lie on the sheet, because At reads the sheet before Put can
  // clip.
  for (std::int32_t py = 0; py < page.height * scale; ++py)
    for (std::int32_t px = 0; px < page.width * scale; ++px)
      Put(sheet, x + px, y + py, Over(At(page, px / scale, py / scale), At(sheet, x + px, y + py)));
}

// A cross through the centre of the hot spot's magnified pixel, reaching past it both ways.
void DrawCross(RgbaImage& sheet, std::int32_t x, std::int32_t y, std::int32_t scale, Hotspot h) {
  // For h.x = 3 at scale 4 the centre is x + 12 + 2; at scale 1 the half is 0 and the cross sits
  // on the pixel itself.
  const std::int32_t cx = x + h.x * scale + scale / 2, cy = y + h.y * scale + scale / 2;
  // At least 4 pixels, so that the cross still shows at scale 1.
  const std::int32_t arm = std::max(4, scale * 2);
  for (std::int32_t d = -arm; d <= arm; ++d) {
    Put(sheet, cx + d, cy, kCross);
    Put(sheet, cx, cy + d, kCross);
  }
}

// What the first pass learns about a page, kept so that the second can paint it without loading it
// again.
struct Row {
  PageEntry entry;
  RgbaImage image;
  std::int32_t scale = 1;
  std::string label;
};

std::string LabelOf(const PageEntry& e) {
  std::string label = std::to_string(e.number) + ": " + std::to_string(e.width) + "x" + std::to_string(e.height) +
                      ", " + std::to_string(e.bitsPerPixel) + " bits, " + (e.png ? "png" : "bitmap");
  if (e.hotspot) label += ", hot spot " + std::to_string(e.hotspot->x) + "," + std::to_string(e.hotspot->y);
  return label;
}

// A page at its size and, unless it is shown at its size already, magnified beside it.
std::int32_t PanelWidth(const Row& row) {
  // Both passes take the width from here, so the room measured is the room painted: a page 32
  // across at scale 4 needs 32 + 8 + 128 = 168.
  return row.scale == 1 ? row.image.width : row.image.width + kGap + row.image.width * row.scale;
}

// Must match the advance in DrawText: 3 cells of glyph and 1 blank for each character.
std::int32_t TextWidth(const std::string& text, std::int32_t cell) {
  return static_cast<std::int32_t>(text.size()) * 4 * cell;
}

}  // namespace

std::int32_t PreviewScale(std::int32_t size) noexcept {
  // 16 gives 8 times and 48 gives 4, since 128 / 48 is only 2. The inner max keeps a size of 0
  // from dividing by zero.
  if (size <= 64) return std::max(4, 128 / std::max(size, 1));
  return size <= 128 ? 2 : 1;
}

std::int32_t DrawText(RgbaImage& image, std::int32_t x, std::int32_t y, const std::string& text, Rgba colour,
                      std::int32_t cell) {
  std::int32_t at = x;
  for (const char c : text) {
    // A character without a glyph draws nothing but still advances, so the later ones keep their
    // places.
    if (const Glyph* g = GlyphOf(c))
      for (std::int32_t row = 0; row < 5; ++row)
        for (std::int32_t col = 0; col < 3; ++col)
          if (g->rows[static_cast<std::size_t>(row)] & (4 >> col))
            for (std::int32_t dy = 0; dy < cell; ++dy)
              for (std::int32_t dx = 0; dx < cell; ++dx) Put(image, at + col * cell + dx, y + row * cell + dy, colour);
    at += 4 * cell;
  }
  return at - x;
}

std::int32_t RenderPreview(const Filter& filter, const std::string& path, RgbaImage* sheet) {
  std::vector<PageEntry> entries;
  std::int32_t r = ListPages(filter, path, &entries);
  if (r != SUCCESS) return r;
  std::vector<Row> rows;
  std::int32_t width = 0, height = kGap;
  for (const PageEntry& e : entries) {
    Row row;
    row.entry = e;
    LoadedPage loaded;
    if (r = LoadImageFile(filter, Path(path), e.number, &loaded); r != SUCCESS) return r;
    // A refusal is carried in the loaded page, apart from r, so it needs its own test before the
    // pixels are used.
    if (loaded.refused) return loaded.refused.code;
    if (r = PageToRgba(loaded, &row.image); r != SUCCESS) return r;
    // Icon and cursor pages are at most 256 pixels across and high.
    if (row.image.width > 256 || row.image.height > 256) return ERR_FORMAT;
    // The longer side decides, so neither side is magnified past 256 pixels.
    row.scale = PreviewScale(std::max(row.image.width, row.image.height));
    row.label = LabelOf(e);
    // Three grounds, each with the page at its size and magnified beside it.
    const std::int32_t panel = PanelWidth(row);
    // The widest row sets the sheet's width, be it by its panels or its label. A panel of 168
    // gives 8 + 3 * (168 + 16) = 560.
    width = std::max({width, kGap + 3 * (panel + 2 * kGap), kGap + TextWidth(row.label, kCell) + kGap});
    // The same amounts by which y advances in the painting loop; change them together.
    height += kLabelHeight + row.image.height * row.scale + 2 * kGap;
    rows.push_back(std::move(row));
  }
  sheet->width = width;
  sheet->height = height;
  sheet->xDpi = sheet->yDpi = 0;
  sheet->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  for (std::size_t i = 0; i < sheet->pixels.size(); i += 4)
    std::copy_n(&kSheet.r, 4, sheet->pixels.data() + i);
  std::int32_t y = kGap;
  for (const Row& row : rows) {
    DrawText(*sheet, kGap, y, row.label, kInk, kCell);
    y += kLabelHeight;
    std::int32_t x = kGap;
    const std::int32_t panel = PanelWidth(row);
    const std::int32_t tall = row.image.height * row.scale;
    for (const Ground g : {Ground::kChecker, Ground::kLight, Ground::kDark}) {
      // The ground, with a margin around both pictures.
      for (std::int32_t py = -kGap / 2; py < tall + kGap / 2; ++py)
        for (std::int32_t px = -kGap / 2; px < panel + kGap / 2; ++px)
          Put(*sheet, x + px, y + py, GroundAt(g, px + kGap / 2, py + kGap / 2));
      // The ground has to be there already, because the page is blended with what the sheet holds;
      // the cross comes last so the page cannot cover it.
      DrawPage(*sheet, row.image, x, y, 1);
      if (row.entry.hotspot) DrawCross(*sheet, x, y, 1, *row.entry.hotspot);
      // At scale 1 a second picture would equal the first, and PanelWidth has left no room for it.
      if (row.scale > 1) {
        const std::int32_t big = x + row.image.width + kGap;
        DrawPage(*sheet, row.image, big, y, row.scale);
        if (row.entry.hotspot) DrawCross(*sheet, big, y, row.scale, *row.entry.hotspot);
      }
      x += panel + 2 * kGap;
    }
    y += row.image.height * row.scale + 2 * kGap;
  }
  return SUCCESS;
}

}  // namespace host
