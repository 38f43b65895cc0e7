#include "KernelFile.h"

#include "Path.h"

namespace host {

KernelFile::KernelFile(const std::string& utf8Path) : KernelFile(Path(utf8Path).Kernel()) {}

}  // namespace host
