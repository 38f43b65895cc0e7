/* make_icon: an icon of three sizes (48, 32 and 16 pixels) drawn here: a disc on a transparent
 * ground. The first page is a new file; the others are inserted after it.
 *   make_icon OUT.ico */
#include <bmpf.h>
#include <stdio.h>
#include <stdlib.h>

/* A blue disc with a yellow centre; outside the disc alpha is 0 (the icon's mask). */
static void draw(uint8_t* rgba, int n) {
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      uint8_t* p = rgba + ((size_t)y * (size_t)n + (size_t)x) * 4;
      long dx = 2 * x + 1 - n, dy = 2 * y + 1 - n, d = dx * dx + dy * dy, r = (long)n * n;
      int inside = d <= r, centre = 9 * d <= r;
      p[0] = centre ? 255 : 0;
      p[1] = centre ? 220 : 60;
      p[2] = centre ? 0 : 200;
      p[3] = inside ? 255 : 0;
    }
}

int main(int argc, char** argv) {
  static const int sizes[3] = {48, 32, 16};
  if (argc != 2) {
    fprintf(stderr, "usage: bmpf-example-make_icon OUT.ico\n");
    return 2;
  }
  bmpf_context* ctx = bmpf_context_new(NULL);
  if (!ctx) return 1;
  uint8_t* rgba = malloc(48 * 48 * 4);
  bmpf_status s = rgba ? BMPF_OK : BMPF_ERR_NOMEM;
  for (int i = 0; i < 3 && s == BMPF_OK; ++i) {
    const int n = sizes[i];
    draw(rgba, n);
    /* The large pages as PNG data (32 bits, the alpha kept); the smallest at 8 bits in bitmap
     * form, its AND mask from the alpha. */
    bmpf_save_options options;
    bmpf_save_options_init(&options);
    options.png_page = n != 16;
    const int bits = n == 16 ? 8 : 0;
    s = i == 0 ? bmpf_save_rgba(ctx, argv[1], "ico", bits, rgba, n, n, (size_t)n * 4, &options)
               : bmpf_page_insert(ctx, argv[1], -1, rgba, n, n, (size_t)n * 4, bits, &options);
  }
  bmpf_info info;
  if (s == BMPF_OK) s = bmpf_describe(ctx, argv[1], 1, &info);
  if (s == BMPF_OK)
    printf("%s: %d pages\n", argv[1], info.pages);
  else
    fprintf(stderr, "make_icon: %s\n", bmpf_last_error(ctx));
  free(rgba);
  bmpf_context_free(ctx);
  return s == BMPF_OK ? 0 : 1;
}
