// Hosting the filter in the WebAssembly build: there is no loader there, so the filter's objects
// are linked into the program and Open binds the four exports of this very program, looked up by
// the same names as a loaded library's. The path is kept only to be reported back.
#if defined(__EMSCRIPTEN__)
#include <cstring>
#include <string>

#include "Filter.h"

namespace host {

std::string ExecutableDirectory() { return "/"; }

Filter::~Filter() = default;

bool Filter::Open(const std::string& path, std::string* error) {
  if (library_) {
    if (error) *error = "the filter is already open";
    return false;
  }
  const auto linked = [](void*, const char* name) -> void* {
    const struct {
      const char* name;
      FilterExportFn function;
    } exports[] = {{"fltInfo", &fltInfo}, {"fltLoad", &fltLoad}, {"fltSave", &fltSave},
                   {"fltDeletePage", &fltDeletePage}};
    for (const auto& e : exports)
      if (std::strcmp(e.name, name) == 0) return reinterpret_cast<void*>(e.function);
    return nullptr;
  };
  std::string missing;
  if (!BindExports(nullptr, linked, &missing)) {
    if (error) *error = "the program does not link " + missing;
    return false;
  }
  library_ = reinterpret_cast<void*>(&fltInfo);  // open: the program itself
  path_ = path;
  return true;
}

}  // namespace host
#endif
