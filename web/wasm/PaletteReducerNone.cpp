// No palette reducer in the WebAssembly build: a save whose picture has more colours than its
// palette holds is refused, and the module's calls say why (QuantizerWasAsked). Every other
// save, exact palettes included, needs none.
#include "PaletteReducer.h"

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

namespace host {

bool ReducePalette(const std::uint8_t*, std::int32_t, std::int32_t, const std::uint8_t*, std::int32_t, std::int32_t,
                   std::uint32_t, std::int32_t, Quantized*) {
  g_asked = true;
  return false;
}

}  // namespace host
