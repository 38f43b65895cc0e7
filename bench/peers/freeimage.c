/* FreeImage as a peer: FreeImage_Load into a FIBITMAP in the file's own depth, and
 * FreeImage_Save of a loaded bitmap as plain or RLE-compressed BMP.
 *   peer-freeimage decode FILE [ITERS]
 *   peer-freeimage encode FILE rle|plain|none [ITERS] [OUT] */
#include <FreeImage.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"

/* Sums a 24-bit copy, so the caller's bitmap is unchanged and still the caller's to unload. Row
   order and channel order do not affect the total. A failed conversion gives 0, the same as an
   all-black image. */
static uint64_t rgb_sum(FIBITMAP* dib) {
  FIBITMAP* rgb = FreeImage_ConvertTo24Bits(dib);
  uint64_t sum = 0;
  if (!rgb) return 0;
  unsigned w = FreeImage_GetWidth(rgb), h = FreeImage_GetHeight(rgb);
  for (unsigned y = 0; y < h; ++y) {
    const BYTE* row = FreeImage_GetScanLine(rgb, (int)y);
    /* Stops at the last pixel byte, leaving out the scanline's padding: 5 pixels give 15 bytes of
       a 16-byte line. */
    for (unsigned x = 0; x < 3 * w; ++x) sum += row[x];
  }
  FreeImage_Unload(rgb);
  return sum;
}

/* Needs iters from 1 to BENCH_MAX_ITERS, which bench_iters ensures: t cannot overflow, and dib is
   set when the loop ends. */
static int decode(const char* path, int iters) {
  double t[BENCH_MAX_ITERS], best;
  FIBITMAP* dib = NULL;
  for (int i = 0; i < iters; ++i) {
    /* Frees the previous image before the clock starts; the last one stays loaded for the size and
       sum below. */
    if (dib) FreeImage_Unload(dib);
    double start = bench_now();
    dib = FreeImage_Load(FIF_BMP, path, 0);
    t[i] = bench_now() - start;
    if (!dib) {
      fprintf(stderr, "peer-freeimage: cannot load %s\n", path);
      return 3;
    }
  }
  /* Kept out of the printf call because it also sets best, and the order in which arguments are
     evaluated is unspecified. */
  double median = bench_median(t, iters, &best);
  printf("peer=FreeImage w=%u h=%u out=%ubit iters=%d best_s=%.6f median_s=%.6f",
         FreeImage_GetWidth(dib), FreeImage_GetHeight(dib), FreeImage_GetBPP(dib), iters, best,
         median);
  if (bench_want_sum()) printf(" sum=%llu", (unsigned long long)rgb_sum(dib));
  printf("\n");
  FreeImage_Unload(dib);
  return 0;
}

/* Loads once, untimed, then saves the same bitmap iters times over the same target. */
static int encode(const char* path, const char* mode, int iters, const char* out) {
  FIBITMAP* dib = FreeImage_Load(FIF_BMP, path, 0);
  if (!dib) return 3;
  if (strcmp(mode, "none") == 0) {
    printf("peer=FreeImage mode=none median_s=0 out_bytes=0\n");
    FreeImage_Unload(dib);
    return 0;
  }
  /* Anything other than rle or none is saved as plain and printed under the name given. */
  int flags = strcmp(mode, "rle") == 0 ? BMP_SAVE_RLE : BMP_DEFAULT;
  char target[4096];
  /* Without OUT, the process id keeps concurrent runs from sharing a target. */
  if (out)
    snprintf(target, sizeof target, "%s", out);
  else
    snprintf(target, sizeof target, "/tmp/peer-freeimage-%d.bmp", (int)getpid());
  double t[BENCH_MAX_ITERS], best;
  for (int i = 0; i < iters; ++i) {
    double start = bench_now();
    BOOL ok = FreeImage_Save(FIF_BMP, dib, target, flags);
    t[i] = bench_now() - start;
    if (!ok) return 3;
  }
  struct stat st;
  /* The size has to be taken before the unlink, which removes only the default target and leaves a
     given OUT in place. */
  long long bytes = stat(target, &st) == 0 ? (long long)st.st_size : 0;
  if (!out) unlink(target);
  printf("peer=FreeImage mode=%s median_s=%.6f out_bytes=%lld\n", mode, bench_median(t, iters, &best),
         bytes);
  FreeImage_Unload(dib);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "decode") == 0) return decode(argv[2], bench_iters(argc, argv, 3));
  if (argc >= 4 && strcmp(argv[1], "encode") == 0)
    return encode(argv[2], argv[3], bench_iters(argc, argv, 4), argc >= 6 ? argv[5] : NULL);
  fprintf(stderr, "usage: peer-freeimage decode FILE [ITERS] | encode FILE rle|plain|none [ITERS] [OUT]\n");
  return 2;
}
