/* SDL2_image as a peer: IMG_Load into an SDL_Surface in the file's own pixel format.
 *   peer-sdl2image decode FILE [ITERS] */
#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include "common.h"

int main(int argc, char** argv) {
  if (argc < 3 || strcmp(argv[1], "decode") != 0) {
    fprintf(stderr, "usage: peer-sdl2image decode FILE [ITERS]\n");
    return 2;
  }
  if (IMG_Init(0) < 0) return 1;
  int iters = bench_iters(argc, argv, 3);
  double t[BENCH_MAX_ITERS], best;
  SDL_Surface* surface = NULL;
  /* The clock starts only after the previous surface is released, so a lap times the load alone.
     The surface of the last lap stays alive for the report and the sum below. */
  for (int i = 0; i < iters; ++i) {
    if (surface) SDL_FreeSurface(surface);
    double start = bench_now();
    surface = IMG_Load(argv[2]);
    t[i] = bench_now() - start;
    if (!surface) {
      fprintf(stderr, "peer-sdl2image: %s\n", IMG_GetError());
      return 3;
    }
  }
  double median = bench_median(t, iters, &best);
  /* SDL's format names start with the 16 characters "SDL_PIXELFORMAT_"; adding 16 prints only what
     follows, such as RGB24. */
  printf("peer=SDL2_image w=%d h=%d out=%s iters=%d best_s=%.6f median_s=%.6f", surface->w,
         surface->h, SDL_GetPixelFormatName(surface->format->format) + 16, iters, best, median);
  if (bench_want_sum()) {
    /* A common three-byte format resolves palette indices to colours and leaves alpha out of the
       sum, whatever format the file loaded as. */
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGB24, 0);
    if (!rgb) return 1;
    uint64_t sum = 0;
    for (int y = 0; y < rgb->h; ++y) {
      /* Rows are found by pitch, which may exceed w * 3; the padding bytes are never added. */
      const unsigned char* row = (const unsigned char*)rgb->pixels + (size_t)y * (size_t)rgb->pitch;
      for (int x = 0; x < rgb->w * 3; ++x) sum += row[x];
    }
    printf(" sum=%llu", (unsigned long long)sum);
    SDL_FreeSurface(rgb);
  }
  printf("\n");
  SDL_FreeSurface(surface);
  IMG_Quit();
  return 0;
}
