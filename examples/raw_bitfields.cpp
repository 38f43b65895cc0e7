// raw_bitfields: headerless 16-bit pixel data (a frame grabber's dump, say) read with its colour
// masks and written as a bitmap.
//   raw_bitfields IN.raw WIDTH HEIGHT OUT.bmp   the data: rows of 5-6-5 pixels, top row first
//   raw_bitfields --demo OUT.raw OUT.bmp        writes a 5-6-5 test frame first, then converts it
#include <bmpf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The context, freed on every way out.
using Context = std::unique_ptr<bmpf_context, decltype(&bmpf_context_free)>;

int Fail(const Context& ctx) {
  std::fprintf(stderr, "raw_bitfields: %s\n", bmpf_last_error(ctx.get()));
  return 1;
}

// A 5-6-5 frame: red across, green down, blue where both are high.
bool WriteDemo(const std::string& path, int width, int height) {
  std::ofstream out(path, std::ios::binary);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint16_t r = static_cast<std::uint16_t>(x * 31 / (width - 1));
      const std::uint16_t g = static_cast<std::uint16_t>(y * 63 / (height - 1));
      const std::uint16_t b = (r > 15 && g > 31) ? 31 : 0;
      const std::uint16_t v = static_cast<std::uint16_t>(r << 11 | g << 5 | b);
      const char bytes[2] = {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
      out.write(bytes, 2);
    }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out;
  int width = 0, height = 0;
  if (argc == 4 && std::string(argv[1]) == "--demo") {
    in = argv[2], out = argv[3], width = 40, height = 30;
    if (!WriteDemo(in, width, height)) return 1;
  } else if (argc == 5) {
    in = argv[1], width = std::atoi(argv[2]), height = std::atoi(argv[3]), out = argv[4];
  } else {
    std::fprintf(stderr, "usage: bmpf-example-raw_bitfields IN.raw WIDTH HEIGHT OUT.bmp | --demo OUT.raw OUT.bmp\n");
    return 2;
  }
  Context ctx(bmpf_context_new(nullptr), &bmpf_context_free);
  if (!ctx) return 1;

  const std::uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
  // Rows of 16-bit pixels padded to 4 bytes; a negative height: the first row is the top row.
  const bmpf_raw_geometry geometry = {width, -height, 16, 0, "raw-bitfields", nullptr, 0, masks};
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> rgba(stride * static_cast<std::size_t>(height));
  if (bmpf_load_raw_rgba(ctx.get(), in.c_str(), &geometry, rgba.data(), stride, rgba.size()) != BMPF_OK)
    return Fail(ctx);
  if (bmpf_save_rgba(ctx.get(), out.c_str(), "bmp", 24, rgba.data(), width, height, stride, nullptr) != BMPF_OK)
    return Fail(ctx);
  // The top-right pixel is full red with no green: 5-6-5 expands 31 to 255.
  const std::uint8_t* topRight = rgba.data() + stride - 4;
  std::printf("%s: %dx%d 5-6-5 -> %s; top right %u,%u,%u\n", in.c_str(), width, height, out.c_str(), topRight[0],
              topRight[1], topRight[2]);
  return 0;
}
