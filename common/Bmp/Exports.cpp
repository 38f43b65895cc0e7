// The four exports. Each turns a null request into ERR_BAD_PARAM and lets no exception out.
#include "Exports.h"

#include "Codes.h"
#include "common/Bmp/Drivers.h"

namespace {

template <std::int32_t (*Body)(void*)>
std::int32_t Guarded(void* request) noexcept {
  if (!request) return ERR_BAD_PARAM;
  try {
    return Body(request);
  } catch (...) {
    return ERR_NOMEM;  // the only exception the bodies can meet is an allocation failure
  }
}

}  // namespace

extern "C" {

FLT_EXPORT int32_t fltInfo(void* infoRequest) { return Guarded<bmp::QueryInfo>(infoRequest); }
FLT_EXPORT int32_t fltLoad(void* loadRequest) { return Guarded<bmp::LoadImage>(loadRequest); }
FLT_EXPORT int32_t fltSave(void* saveRequest) { return Guarded<bmp::SaveImage>(saveRequest); }
FLT_EXPORT int32_t fltDeletePage(void* deleteRequest) {
  return Guarded<bmp::DeletePage>(deleteRequest);
}

}
