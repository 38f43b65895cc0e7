// No palette quantizer in the WebAssembly build: every call refuses (include/libimagequant.h).
#include <cstddef>

#include <libimagequant.h>

namespace {
bool g_asked = false;
}  // namespace

// Whether a save asked for a palette reduction since the last call (which clears it): the
// module's calls name that refusal instead of the host's code for it.
bool QuantizerWasAsked() noexcept {
  const bool asked = g_asked;
  g_asked = false;
  return asked;
}

extern "C" {

liq_attr* liq_attr_create(void) {
  g_asked = true;
  return nullptr;
}
void liq_attr_destroy(liq_attr*) {}
liq_error liq_set_max_colors(liq_attr*, int) { return LIQ_UNSUPPORTED; }
liq_error liq_set_speed(liq_attr*, int) { return LIQ_UNSUPPORTED; }
liq_image* liq_image_create_rgba(const liq_attr*, const void*, int, int, double) { return nullptr; }
void liq_image_destroy(liq_image*) {}
liq_error liq_image_quantize(liq_image*, liq_attr*, liq_result** result) {
  if (result) *result = nullptr;
  return LIQ_UNSUPPORTED;
}
liq_error liq_set_dithering_level(liq_result*, float) { return LIQ_UNSUPPORTED; }
liq_error liq_write_remapped_image(liq_result*, liq_image*, void*, size_t) { return LIQ_UNSUPPORTED; }
const liq_palette* liq_get_palette(liq_result*) { return nullptr; }
void liq_result_destroy(liq_result*) {}

}  // extern "C"
