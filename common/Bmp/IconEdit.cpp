#include "Drivers.h"

#include "Codes.h"

namespace bmp {

// Not built yet: answers a failure for every request rather than claim work it did not do.
std::int32_t DeletePage(void*) { return ERR_CREATE; }

}  // namespace bmp
