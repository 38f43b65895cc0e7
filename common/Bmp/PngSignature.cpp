/*
 * Compares the bytes with both accepted signatures, so eight of them must be readable.
 */
#include "PngPage.h"
#include "platform/Kernel.h"

namespace bmp {

int IsPngSignature(const std::uint8_t* bytes) {
  return MemCompare(bytes, kPngSignature, 8) == 0 || MemCompare(bytes, kPngSignatureSecondForm, 8) == 0
             ? 1
             : 0;
}

}  // namespace bmp
