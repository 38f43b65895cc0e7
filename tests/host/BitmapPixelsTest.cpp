// The three readers of a palette bitmap (ConvertToRgba, BitmapIndices, ConvertToIndexed) over
// bitmaps built here: odd widths whose rows end in padding, every palette depth, and pixels that
// use every entry or only a few (which BitmapIndices numbers afresh at a smaller depth).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Bitmap.h"
#include "BitmapPixels.h"
#include "Codes.h"
#include "Pack.h"
#include "interface/Zelcore.h"

namespace {

struct Case {
  std::int32_t width, height, bits;
  std::uint32_t values;  // pixel bytes are taken modulo this
  std::int32_t named;    // the palette's entry count
};

TEST(BitmapPixels, IndexReadersAgreeWithTheRgbaConversion) {
  const Case kCases[] = {{13, 5, 1, 256, 2}, {9, 4, 4, 256, 16}, {7, 3, 8, 200, 200},
                         {33, 6, 8, 6, 0},   {17, 2, 4, 0x11, 0}, {61, 3, 1, 1, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bits << " bits");
    host::Bitmap bitmap;
    ASSERT_EQ(bitmap.Create(c.width, c.height, c.bits), 1);
    const std::int32_t bytesPerLine = bitmap.BytesPerLine();
    ASSERT_GT(bytesPerLine * 8, c.width * c.bits);  // padding after every row
    std::uint8_t palette[1024];
    for (int i = 0; i < 1024; ++i) palette[i] = static_cast<std::uint8_t>(i * 37 + 11);
    ASSERT_EQ(SetBitmapPalette(bitmap.get(), palette, c.named), SUCCESS);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(bytesPerLine));
    std::uint32_t seed = static_cast<std::uint32_t>(c.width * 131 + c.bits);
    for (std::int32_t y = 0; y < c.height; ++y) {
      for (auto& b : row) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>((seed >> 8) % c.values);
      }
      ASSERT_EQ(PutBitmapRow(bitmap.get(), row.data(), y, bytesPerLine), SUCCESS);
    }

    host::RgbaImage rgba;
    ASSERT_EQ(host::ConvertToRgba(bitmap, {}, &rgba), SUCCESS);
    host::IndexedImage indexed;
    ASSERT_EQ(host::ConvertToIndexed(bitmap, &indexed), SUCCESS);
    host::IndexedRows rows;
    ASSERT_EQ(host::BitmapIndices(bitmap, &rows), SUCCESS);
    ASSERT_EQ(indexed.indices.size(), static_cast<std::size_t>(c.width) * c.height);
    EXPECT_EQ(indexed.bits, c.bits);
    std::int32_t top = 0;
    for (std::int32_t y = 0; y < c.height; ++y)
      for (std::int32_t x = 0; x < c.width; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * c.width + x;
        const std::uint8_t* shown = &rgba.pixels[4 * i];
        const std::uint32_t index = indexed.indices[i];
        top = std::max<std::int32_t>(top, static_cast<std::int32_t>(index));
        ASSERT_LT(index, 1u << c.bits);
        const std::uint8_t* entry = &indexed.palette[3 * index];
        ASSERT_EQ(std::vector<std::uint8_t>(entry, entry + 3), std::vector<std::uint8_t>(shown, shown + 3))
            << "indexed pixel " << x << "," << y;
        const std::uint32_t packed = host::IndexAt(rows.rows.data() + y * rows.stride, x, rows.bits);
        ASSERT_LT(4 * packed + 3, rows.palette.size());
        const std::uint8_t* written = &rows.palette[4 * packed];
        ASSERT_EQ(std::vector<std::uint8_t>(written, written + 3),
                  std::vector<std::uint8_t>(shown, shown + 3))
            << "packed pixel " << x << "," << y;
      }
    EXPECT_EQ(indexed.colours, std::max(c.named > 0 ? c.named : 1 << c.bits, top + 1));
    // The few-colour cases come back packed smaller; the others keep their depth.
    if (c.values <= 16 && c.bits == 8) {
      EXPECT_LT(rows.bits, 8);
    }
  }
}

// ConvertToIndexed reads 1- and 4-bit rows aside in bands of about 1 MiB: pictures of several
// bands, with a last band that is short, come back as the rows hold them.
TEST(BitmapPixels, IndexedRowsAcrossBands) {
  const Case kCases[] = {{4097, 600, 4, 256, 16}, {8193, 1030, 1, 256, 2}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.bits << " bits");
    host::Bitmap bitmap;
    ASSERT_EQ(bitmap.Create(c.width, c.height, c.bits), 1);
    const std::int32_t bytesPerLine = bitmap.BytesPerLine();
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(bytesPerLine) * c.height);
    std::uint32_t seed = 7;
    for (auto& b : stored) {
      seed = seed * 1664525u + 1013904223u;
      b = static_cast<std::uint8_t>(seed >> 24);
    }
    for (std::int32_t y = 0; y < c.height; ++y)
      ASSERT_EQ(PutBitmapRow(bitmap.get(), stored.data() + static_cast<std::size_t>(y) * bytesPerLine, y, bytesPerLine),
                SUCCESS);
    host::IndexedImage indexed;
    ASSERT_EQ(host::ConvertToIndexed(bitmap, &indexed), SUCCESS);
    ASSERT_EQ(indexed.indices.size(), static_cast<std::size_t>(c.width) * c.height);
    std::size_t wrong = 0;
    for (std::int32_t y = 0; y < c.height; ++y)
      for (std::int32_t x = 0; x < c.width; ++x)
        wrong += indexed.indices[static_cast<std::size_t>(y) * c.width + x] !=
                 host::IndexAt(stored.data() + static_cast<std::size_t>(y) * bytesPerLine, x, c.bits);
    EXPECT_EQ(wrong, 0u);
  }
}

}  // namespace
