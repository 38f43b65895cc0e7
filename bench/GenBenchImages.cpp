// bmpf-benchgen OUTDIR SIZE: writes deterministic SIZE × SIZE bitmaps of every kind the filter
// reads, for the benchmark runs of scripts/bench:
//
//   bpp1.bmp bpp4.bmp bpp8.bmp   palette images, uncompressed
//   rle4.bmp rle8.bmp            BI_RLE4 / BI_RLE8 streams with encoded runs and absolute runs
//                                of every length from 1 to 255 and row-crossing runs split at 255
//   bf555.bmp bf565.bmp          16-bit BI_BITFIELDS with the 5-5-5 and 5-6-5 masks
//   bpp24.bmp bpp32.bmp          uncompressed true colour
//   bf32-888.bmp                 32-bit BI_BITFIELDS with the masks 0xFF0000, 0xFF00, 0xFF
//   bf32-101010.bmp bf32-bgr.bmp 32-bit BI_BITFIELDS with 10-bit fields, and with red and blue
//                                swapped (0xFF, 0xFF00, 0xFF0000)
//   bf16-231.bmp                 16-bit BI_BITFIELDS with fields of 2, 3 and 1 bits
//   v4-8888.bmp v4-4444.bmp      108-byte headers whose masks include alpha: 8-8-8-8 in 32
//                                bits, 4-4-4-4 in 16 bits
//
// The RLE streams carry only encoded runs, absolute runs, end of line and one end of bitmap, so
// every reader that handles RLE sees the same pixels. The same seed gives the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rng {
  std::uint64_t s;
  std::uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<std::uint32_t>(s >> 33);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// File header, information header, masks (bitfields), palette. A 40-byte header is followed
// by the masks; a 108-byte one holds red, green, blue and alpha masks itself, then sRGB.
Bytes Headers(std::int32_t w, std::int32_t h, int bpp, std::uint32_t compression,
              const std::vector<std::uint32_t>& masks, int paletteEntries, std::uint64_t imageSize,
              std::uint32_t headerSize = 40) {
  const bool v4 = headerSize == 108;
  const std::uint32_t offset = 14 + headerSize +
                               static_cast<std::uint32_t>(v4 ? 0 : 4 * masks.size()) +
                               static_cast<std::uint32_t>(4 * paletteEntries);
  Bytes b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, static_cast<std::uint32_t>(offset + imageSize));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, headerSize);
  Put32(b, static_cast<std::uint32_t>(w));
  Put32(b, static_cast<std::uint32_t>(h));
  Put16(b, 1);
  Put16(b, static_cast<std::uint32_t>(bpp));
  Put32(b, compression);
  Put32(b, static_cast<std::uint32_t>(imageSize));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, static_cast<std::uint32_t>(paletteEntries));
  Put32(b, 0);
  if (v4) {
    for (std::size_t i = 0; i < 4; ++i) Put32(b, i < masks.size() ? masks[i] : 0);
    Put32(b, 0x73524742);                     // 'sRGB'
    for (int i = 0; i < 12; ++i) Put32(b, 0);  // end points and gamma, unused for sRGB
  } else {
    for (std::uint32_t m : masks) Put32(b, m);
  }
  for (int i = 0; i < paletteEntries; ++i) {
    // A spread of colours, every entry distinct.
    const std::uint32_t r = static_cast<std::uint32_t>(i * 37 + 11) & 0xFF;
    const std::uint32_t g = static_cast<std::uint32_t>(i * 91 + 53) & 0xFF;
    const std::uint32_t bl = static_cast<std::uint32_t>(i * 13 + 200) & 0xFF;
    b.push_back(static_cast<std::uint8_t>(bl));
    b.push_back(static_cast<std::uint8_t>(g));
    b.push_back(static_cast<std::uint8_t>(r));
    b.push_back(0);
  }
  return b;
}

std::int64_t Stride(std::int32_t w, int bpp) {
  return (std::int64_t{w} * bpp + 31) / 32 * 4;
}

bool WriteAll(std::FILE* f, const Bytes& b) {
  return b.empty() || std::fwrite(b.data(), 1, b.size(), f) == b.size();
}

// Uncompressed rows: a smooth gradient with noise, so that no reader can skip work.
bool WritePlain(const std::string& path, std::int32_t size, int bpp, std::uint32_t compression,
                const std::vector<std::uint32_t>& masks, std::uint32_t headerSize = 40) {
  const std::int64_t stride = Stride(size, bpp);
  const int palette = bpp <= 8 ? 1 << bpp : 0;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = WriteAll(f, Headers(size, size, bpp, compression, masks, palette,
                                static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(size),
                                headerSize));
  Rng rng{static_cast<std::uint64_t>(bpp) * 977 + compression};
  Bytes row(static_cast<std::size_t>(stride));
  for (std::int32_t y = 0; y < size && ok; ++y) {
    for (std::int64_t i = 0; i < stride; ++i) {
      const std::uint32_t noise = rng.Next();
      row[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>((i + y) / 16 + (noise & 0x0F));
    }
    // The row's padding stays 0.
    const std::int64_t used = (std::int64_t{size} * bpp + 7) / 8;
    for (std::int64_t i = used; i < stride; ++i) row[static_cast<std::size_t>(i)] = 0;
    ok = WriteAll(f, row);
  }
  return std::fclose(f) == 0 && ok;
}

// A run length with every value from 1 to 255 well represented, short runs the most common,
// and now and then a run longer than 255 (which the stream splits into pieces).
std::uint32_t RunLength(Rng& rng) {
  const std::uint32_t pick = rng.Below(100);
  if (pick < 45) return 1 + rng.Below(8);
  if (pick < 80) return 1 + rng.Below(64);
  if (pick < 97) return 1 + rng.Below(255);
  return 256 + rng.Below(1200);
}

// One RLE row of `pixels` pixels: segments of equal pixels (encoded runs) and of varied pixels
// (absolute runs of 3 to 255 pixels; a piece of 1 or 2 goes out as encoded runs of 1).
// nibbles: RLE4, where a value byte holds two pixels and counts are in pixels.
void RleRow(Bytes& out, std::int64_t pixels, bool nibbles, Rng& rng) {
  std::int64_t x = 0;
  while (x < pixels) {
    std::int64_t n = std::min<std::int64_t>(RunLength(rng), pixels - x);
    const bool flat = rng.Below(100) < 55;
    if (flat) {
      // RLE4 runs alternate the two nibbles of the value byte (a dither of two colours) or
      // repeat one colour.
      std::uint8_t v = static_cast<std::uint8_t>(rng.Next());
      if (nibbles && rng.Below(2)) v = static_cast<std::uint8_t>((v & 0x0F) * 0x11);
      while (n > 0) {
        const std::int64_t piece = std::min<std::int64_t>(n, 255);
        out.push_back(static_cast<std::uint8_t>(piece));
        out.push_back(v);
        n -= piece;
        x += piece;
      }
      continue;
    }
    while (n > 0) {
      std::int64_t piece = std::min<std::int64_t>(n, 255);
      if (piece < 3) {
        out.push_back(1);
        out.push_back(static_cast<std::uint8_t>(rng.Next()));
        n -= 1;
        x += 1;
        continue;
      }
      out.push_back(0);
      out.push_back(static_cast<std::uint8_t>(piece));
      const std::int64_t bytes = nibbles ? (piece + 1) / 2 : piece;
      for (std::int64_t i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(rng.Next()));
      if (bytes & 1) out.push_back(0);
      n -= piece;
      x += piece;
    }
  }
}

bool WriteRle(const std::string& path, std::int32_t size, int bpp) {
  const bool nibbles = bpp == 4;
  Rng rng{static_cast<std::uint64_t>(bpp) * 31337};
  Bytes stream;
  stream.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) / (nibbles ? 2 : 1));
  for (std::int32_t y = 0; y < size; ++y) {
    RleRow(stream, size, nibbles, rng);
    stream.push_back(0);
    stream.push_back(y + 1 == size ? 1 : 0);
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = WriteAll(f, Headers(size, size, bpp, nibbles ? 2 : 1, {}, 1 << bpp, stream.size()));
  ok = ok && WriteAll(f, stream);
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bmpf-benchgen OUTDIR SIZE\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long size = std::strtol(argv[2], nullptr, 10);
  if (size < 16 || size > 32768) {
    std::fprintf(stderr, "bmpf-benchgen: SIZE must be 16 to 32768\n");
    return 2;
  }
  const auto s = static_cast<std::int32_t>(size);
  bool ok = WritePlain(dir + "/bpp1.bmp", s, 1, 0, {}) && WritePlain(dir + "/bpp4.bmp", s, 4, 0, {}) &&
            WritePlain(dir + "/bpp8.bmp", s, 8, 0, {}) && WriteRle(dir + "/rle4.bmp", s, 4) &&
            WriteRle(dir + "/rle8.bmp", s, 8) &&
            WritePlain(dir + "/bf555.bmp", s, 16, 3, {0x7C00, 0x03E0, 0x001F}) &&
            WritePlain(dir + "/bf565.bmp", s, 16, 3, {0xF800, 0x07E0, 0x001F}) &&
            WritePlain(dir + "/bpp24.bmp", s, 24, 0, {}) && WritePlain(dir + "/bpp32.bmp", s, 32, 0, {}) &&
            WritePlain(dir + "/bf32-888.bmp", s, 32, 3, {0xFF0000, 0xFF00, 0xFF}) &&
            WritePlain(dir + "/bf32-101010.bmp", s, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF}) &&
            WritePlain(dir + "/bf32-bgr.bmp", s, 32, 3, {0xFF, 0xFF00, 0xFF0000}) &&
            WritePlain(dir + "/bf16-231.bmp", s, 16, 3, {0x0030, 0x000E, 0x0001}) &&
            WritePlain(dir + "/v4-8888.bmp", s, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 108) &&
            WritePlain(dir + "/v4-4444.bmp", s, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, 108);
  if (!ok) {
    std::fprintf(stderr, "bmpf-benchgen: cannot write the images in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
