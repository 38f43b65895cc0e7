/* A program outside the tree, built against an installed prefix (CMake's find_package(bmpf), or
 * plain cc with pkg-config): loads a bitmap, converts it to RLE8 and back, builds and edits a
 * cursor, and checks the pixels at each step. Strict C99: the header must compile so.
 *   consumer SAMPLE.bmp WORKDIR */
#include <bmpf.h>
#include <bmpf_records.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char* what, bmpf_context* ctx) {
  if (!ok) {
    fprintf(stderr, "consumer: %s failed: %s\n", what, bmpf_last_error(ctx));
    ++failures;
  }
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char rle[4096], cur[4096];
  snprintf(rle, sizeof rle, "%s/converted.bmp", argv[2]);
  snprintf(cur, sizeof cur, "%s/made.cur", argv[2]);
  bmpf_context* ctx = bmpf_context_new(NULL);
  if (!ctx) return 1;

  bmpf_info info;
  check(bmpf_describe(ctx, argv[1], 1, &info) == BMPF_OK, "describe", ctx);
  if (failures) return 1;
  const size_t stride = (size_t)info.width * 4, size = stride * (size_t)info.height;
  uint8_t* a = malloc(size);
  uint8_t* b = malloc(size);
  if (!a || !b) return 1;
  check(bmpf_load_rgba(ctx, argv[1], 1, a, stride, size) == BMPF_OK, "load", ctx);

  /* To RLE8 and back: the sample has at most 256 colours, so every pixel survives. */
  check(bmpf_save_rgba(ctx, rle, "bmp-rle", 8, a, info.width, info.height, stride, NULL) == BMPF_OK, "save", ctx);
  bmpf_info back;
  check(bmpf_describe(ctx, rle, 1, &back) == BMPF_OK && strcmp(back.compression, "rle8") == 0, "rle8", ctx);
  check(bmpf_load_rgba(ctx, rle, 1, b, stride, size) == BMPF_OK && memcmp(a, b, size) == 0, "pixels", ctx);

  /* A cursor with its hot spot, a second page, then the first page deleted. */
  bmpf_save_options options;
  bmpf_save_options_init(&options);
  options.hotspot_x = 2;
  options.hotspot_y = 3;
  check(bmpf_save_rgba(ctx, cur, "cur", 24, a, info.width, info.height, stride, &options) == BMPF_OK, "cur", ctx);
  check(bmpf_page_insert(ctx, cur, -1, a, 8, 8, stride, 8, NULL) == BMPF_OK, "insert", ctx);
  check(bmpf_page_delete(ctx, cur, 1) == BMPF_OK, "delete", ctx);
  check(bmpf_describe(ctx, cur, 1, &back) == BMPF_OK && back.pages == 1 && back.width == 8, "edited", ctx);
  uint8_t page[8 * 8 * 4];
  check(bmpf_load_rgba(ctx, cur, 1, page, 32, sizeof page) == BMPF_OK, "load page", ctx);
  for (int y = 0; y < 8; ++y) check(memcmp(page + y * 32, a + (size_t)y * stride, 32) == 0, "page pixels", ctx);

  /* The records header is usable from C: a bitmap record's width field. */
  unsigned char record[BMPF_REC_BITMAP_SIZE] = {0};
  bmpf_rec_set_i32(record, BMPF_REC_BITMAP_WIDTH, 77);
  check(bmpf_rec_get_i32(record, BMPF_REC_BITMAP_WIDTH) == 77 && record[BMPF_REC_BITMAP_WIDTH] == 77, "records", ctx);

  free(a);
  free(b);
  bmpf_context_free(ctx);
  if (!failures) printf("consumer: ok\n");
  return failures ? 1 : 0;
}
