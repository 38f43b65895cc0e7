/* thumbnail: any page of a bitmap, icon or cursor file as a PNG of at most SIZE pixels a side.
 *   thumbnail IN OUT.png [PAGE [SIZE]]
 * Describes the page for its size, loads it as RGBA, scales it down (nearest pixel, aspect kept)
 * and writes the PNG. */
#include <bmpf.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: bmpf-example-thumbnail IN OUT.png [PAGE [SIZE]]\n");
    return 2;
  }
  int page = argc > 3 ? atoi(argv[3]) : 1;
  int size = argc > 4 ? atoi(argv[4]) : 64;
  bmpf_context* ctx = bmpf_context_new(NULL);
  bmpf_info info;
  uint8_t* pixels = NULL;
  uint8_t* thumb = NULL;
  int status = 1;
  if (!ctx) return 1;
  if (bmpf_describe(ctx, argv[1], page, &info) != BMPF_OK) goto done;
  size_t stride = (size_t)info.width * 4;
  pixels = malloc(stride * (size_t)info.height);
  if (!pixels) goto done;
  if (bmpf_load_rgba(ctx, argv[1], page, pixels, stride, stride * (size_t)info.height) != BMPF_OK) goto done;

  int longest = info.width > info.height ? info.width : info.height;
  int w = longest > size ? (int)((long long)info.width * size / longest) : info.width;
  int h = longest > size ? (int)((long long)info.height * size / longest) : info.height;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  thumb = malloc((size_t)w * (size_t)h * 4);
  if (!thumb) goto done;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* from = pixels + (size_t)((long long)y * info.height / h) * stride +
                            (size_t)((long long)x * info.width / w) * 4;
      uint8_t* to = thumb + ((size_t)y * (size_t)w + (size_t)x) * 4;
      for (int c = 0; c < 4; ++c) to[c] = from[c];
    }
  if (bmpf_save_rgba(ctx, argv[2], "png", 0, thumb, w, h, (size_t)w * 4, NULL) != BMPF_OK) goto done;
  printf("%s: page %d of %d, %dx%d %s -> %s %dx%d\n", argv[1], info.page, info.pages, info.width, info.height,
         info.format, argv[2], w, h);
  status = 0;
done:
  if (status) fprintf(stderr, "thumbnail: %s\n", bmpf_last_error(ctx));
  free(thumb);
  free(pixels);
  bmpf_context_free(ctx);
  return status;
}
