// fltInfo on arbitrary bytes, with a page drawn from the input and a MemoryInfoCallback that
// accepts any data.
#include <cstdint>
#include <vector>

#include "Exports.h"
#include "FuzzSupport.h"

namespace {

int32_t DescribePng(const void*, void* info, uint32_t, uint64_t length, int32_t, void*) {
  rec::Set<rec::file_info::Width>(info, static_cast<int32_t>(length % 300));
  rec::Set<rec::file_info::Height>(info, 16);
  rec::Set<rec::file_info::BitsPerPixel>(info, 32);
  // A name longer than the field and without a terminator: the copy must stay bounded.
  for (std::size_t i = 0; i < rec::file_info::kCompressionNameChars; ++i)
    rec::SetCompressionChar(info, i, u'x');
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::ScratchPath("info");
  fuzzsupport::Tail tail(data, size, 4);
  int32_t page = tail.I32() % 70000;
  fuzzsupport::WriteFile(path, data, size);

  ZcDiagCounts before = fuzzsupport::Counts();
  std::u16string name = fuzzsupport::Widen(path);
  int64_t file = FileOpen(name.c_str(), 0, 0x100);
  if (file == -1) return 0;
  std::vector<std::byte> request(rec::info_request::kSize), info(rec::file_info::kSize),
      options(rec::file_options::kSize);
  rec::Set<rec::info_request::File>(request.data(), file);
  rec::Set<rec::info_request::FileInfo>(request.data(), info.data());
  rec::Set<rec::info_request::Options>(request.data(), options.data());
  rec::Set<rec::info_request::MemoryInfoCallback>(request.data(), &DescribePng);
  rec::Set<rec::file_options::Page>(options.data(), page);
  // Odd pages ask for every addition.
  rec::Set<rec::file_options::Flags>(options.data(), (page & 1) ? uint32_t{OPT_ADDITIONS} : 0u);
  fltInfo(request.data());
  FileClose(file);
  fuzzsupport::CheckNothingOutstanding(before);
  return 0;
}
