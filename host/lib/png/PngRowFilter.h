// PNG's row filters (None, Sub, Up, Average, Paeth) over 8-bit RGB or RGBA rows, each row's
// filter chosen as libpng's default heuristic chooses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace host {

// The rows to filter: RGBA pixels (4 × width bytes a row, top row first), stored with
// `channels` samples (3 or 4; for 3 every fourth byte is left out); or, with a stride, rows
// already as stored (palette indices packed at their depth), `stride` bytes apart, filtered
// with `channels` (1) bytes a pixel.
struct PngRows {
  const std::uint8_t* rgba;
  std::uint32_t width;
  std::uint32_t height;
  std::size_t channels;
  std::size_t rowBytes;    // the row without its filter byte
  std::size_t stride = 0;  // 0: RGBA rows
};

// Filters rows of the image one after another (any row may start a run: the row above it is
// then taken again from the pixels). Owns its row buffers.
class PngRowFilter {
 public:
  PngRowFilter(const PngRows& image, bool adaptive)
      : image_(image),
        adaptive_(adaptive),
        rows_(2 * image.rowBytes),
        candidates_(4 * image.rowBytes),
        zeros_(image.rowBytes, 0) {}

  // Writes the filter type and the filtered bytes of row y: 1 + rowBytes bytes.
  void Filter(std::uint32_t y, std::uint8_t* out);
  std::size_t RowBytes() const noexcept { return image_.rowBytes; }

 private:
  static std::uint64_t Cost(const std::uint8_t* p, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
    return sum;
  }

  // Row y as stored: the RGBA row itself, or packed to RGB in one of two buffers (row y and
  // y - 1 are needed together, and go to different buffers by their parity).
  const std::uint8_t* Row(std::uint32_t y) {
    if (image_.stride) return image_.rgba + static_cast<std::size_t>(y) * image_.stride;
    const std::uint8_t* src = image_.rgba + static_cast<std::size_t>(y) * image_.width * 4;
    if (image_.channels == 4) return src;
    std::uint8_t* row = rows_.data() + (y & 1) * image_.rowBytes;
    if (packed_[y & 1] == y + 1) return row;  // packed already (stored as y + 1: 0 is none)
    for (std::size_t x = 0, o = 0; x < image_.width; ++x, o += 3) {
      row[o] = src[4 * x];
      row[o + 1] = src[4 * x + 1];
      row[o + 2] = src[4 * x + 2];
    }
    packed_[y & 1] = static_cast<std::uint64_t>(y) + 1;
    return row;
  }

  const PngRows& image_;
  bool adaptive_;
  std::vector<std::uint8_t> rows_;
  std::vector<std::uint8_t> candidates_;
  std::vector<std::uint8_t> zeros_;
  std::uint64_t packed_[2] = {0, 0};
};


// Filters `rows` rows from `first` into out, 1 + rowBytes bytes each.
void FilterPngRows(PngRowFilter& filter, std::uint32_t first, std::uint32_t rows, std::uint8_t* out);

}  // namespace host
