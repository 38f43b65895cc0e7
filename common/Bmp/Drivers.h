// The bodies of the four exports. Each takes a request that is not null.
#pragma once

#include <cstdint>

namespace bmp {

std::int32_t QueryInfo(void* infoRequest);     // Info.cpp
std::int32_t LoadImage(void* loadRequest);     // Load.cpp
std::int32_t SaveImage(void* saveRequest);     // Save.cpp
std::int32_t DeletePage(void* deleteRequest);  // IconEdit.cpp

}  // namespace bmp
