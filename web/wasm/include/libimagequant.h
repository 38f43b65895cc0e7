/* The WebAssembly build links no palette quantizer. This header declares the quantizer calls
   the host's saves make, as they make them, and QuantizerNone.cpp answers every one with a
   refusal: a save that would need a palette reduction (a picture of more colours than 1, 4 or
   8 bits hold) fails cleanly, and every other save, exact palettes included, needs none. */
#ifndef BMPF_WEB_LIBIMAGEQUANT_H
#define BMPF_WEB_LIBIMAGEQUANT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct liq_attr liq_attr;
typedef struct liq_image liq_image;
typedef struct liq_result liq_result;

typedef struct liq_color {
  unsigned char r, g, b, a;
} liq_color;

typedef struct liq_palette {
  unsigned int count;
  liq_color entries[256];
} liq_palette;

typedef enum liq_error {
  LIQ_OK = 0,
  LIQ_UNSUPPORTED = 107,
} liq_error;

liq_attr* liq_attr_create(void);
void liq_attr_destroy(liq_attr* attr);
liq_error liq_set_max_colors(liq_attr* attr, int colors);
liq_error liq_set_speed(liq_attr* attr, int speed);
liq_image* liq_image_create_rgba(const liq_attr* attr, const void* bitmap, int width, int height, double gamma);
void liq_image_destroy(liq_image* image);
liq_error liq_image_quantize(liq_image* image, liq_attr* attr, liq_result** result);
liq_error liq_set_dithering_level(liq_result* result, float level);
liq_error liq_write_remapped_image(liq_result* result, liq_image* image, void* buffer, size_t size);
const liq_palette* liq_get_palette(liq_result* result);
void liq_result_destroy(liq_result* result);

#ifdef __cplusplus
}
#endif

#endif
