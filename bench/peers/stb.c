/* stb_image as a peer: stbi_load of a whole file into its own pixel layout.
 *   peer-stb decode FILE [ITERS] */
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#include <stb/stb_image.h>

#include "common.h"

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "decode") != 0) {
    fprintf(stderr, "usage: peer-stb decode FILE [ITERS]\n");
    return 2;
  }
  int iters = bench_iters(argc, argv, 3), w = 0, h = 0, n = 0;
  double t[BENCH_MAX_ITERS], best;
  unsigned char* pixels = NULL;
  for (int i = 0; i < iters; ++i) {
    /* Released before the clock starts, so a lap times the load alone; the buffer of the last lap
       is kept for the sum. */
    if (pixels) stbi_image_free(pixels);
    double start = bench_now();
    /* The final 0 asks for no channel conversion: n receives the file's own channel count, which
       is also the byte step between pixels below. */
    pixels = stbi_load(argv[2], &w, &h, &n, 0);
    t[i] = bench_now() - start;
    if (!pixels) {
      fprintf(stderr, "peer-stb: %s\n", stbi_failure_reason());
      return 3;
    }
  }
  double median = bench_median(t, iters, &best);
  printf("peer=stb_image w=%d h=%d out=%s iters=%d best_s=%.6f median_s=%.6f", w, h,
         n == 4 ? "rgba" : n == 3 ? "rgb" : "grey", iters, best, median);
  if (bench_want_sum()) {
    uint64_t sum = 0;
    size_t count = (size_t)w * (size_t)h;
    for (size_t p = 0; p < count; ++p) {
      const unsigned char* q = pixels + p * (size_t)n;
      /* Alpha is left out, and a grey value counts three times as if it were expanded to RGB: grey
         10 adds 30, the same as the pixel (10, 10, 10). */
      sum += n >= 3 ? (uint64_t)q[0] + q[1] + q[2] : 3u * (uint64_t)q[0];
    }
    printf(" sum=%llu", (unsigned long long)sum);
  }
  printf("\n");
  stbi_image_free(pixels);
  return 0;
}
