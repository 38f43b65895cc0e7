#include <bmpfilter/Codes.h>
#include <bmpfilter/Exports.h>
#include <bmpfilter/Records.h>
#include <bmpfilter/Zelcore.h>

#include <cstdio>

int main() {
  // A null request is refused without touching anything.
  if (fltInfo(nullptr) != ERR_BAD_PARAM) return 1;
  void* block = MemAlloc(4, 4, __LINE__, "consumer");
  if (!block) return 2;
  MemFree(block, __LINE__, "consumer");
  std::puts("consumer ok");
  return 0;
}
