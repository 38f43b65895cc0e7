/*
 * Loads page 1 of the input file as RGBA and saves it as an 8-bit "bmp-rle" file.
 */
#include <bmpf.h>
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  bmpf_context* ctx = bmpf_context_new(NULL);
  bmpf_info i;
  uint8_t* px = NULL;
  /* The && chain stops at the first failure, so i is read only after a successful describe, and px
     may still be NULL at free. */
  int ok = argc == 3 && bmpf_describe(ctx, argv[1], 1, &i) == BMPF_OK &&
           (px = malloc((size_t)i.width * i.height * 4)) != NULL &&
           bmpf_load_rgba(ctx, argv[1], 1, px, (size_t)i.width * 4, (size_t)i.width * i.height * 4) == BMPF_OK &&
           bmpf_save_rgba(ctx, argv[2], "bmp-rle", 8, px, i.width, i.height, (size_t)i.width * 4, NULL) == BMPF_OK;
  if (!ok) fprintf(stderr, "%s\n", bmpf_last_error(ctx));
  free(px);
  bmpf_context_free(ctx);
  return ok ? 0 : 1;
}
