#include "Drivers.h"

#include "Codes.h"

namespace bmp {

std::int32_t QueryInfo(void*) { return ERR_FORMAT; }

}  // namespace bmp
