// Icon editing on arbitrary existing files: the input (less its tail) is written as the file,
// then fltSave puts a page into it (insert, append or replace; bitmap or PNG page; the page
// number, the format, the depth and the source's size from the tail) or fltDeletePage removes
// a page, and finally fltInfo describes what is left. The save callbacks are small fakes over
// the kernel's bitmaps, as a kernel's would be: they convert nothing, they hand out pattern rows
// of the requested depth, and the PNG encoder hands out a block with the PNG signature. Two tail
// bytes may make one kernel or callback call fail during the edit. A file whose directory names
// pages is never taken for a missing one: when a deletion or a page edit (an option bit, or a
// page after the first; anything else writes a fresh file) answers that it could not read or
// position the file, the file must be as it was.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Exports.h"
#include "FuzzSupport.h"
#include "base/WinApi.h"

namespace {

// Everything PrepareCallback makes, freed again by FinishCallback.
int32_t Prepare(void* source, void** converted, int32_t bits, uint32_t*, void** rowBuffer, int32_t,
                void*, void*, void** paletteBlock) {
  const int32_t w = rec::Get<rec::bitmap::Width>(source), h = rec::Get<rec::bitmap::Height>(source);
  auto* record = new std::byte[rec::bitmap::kSize]();
  if (InitBitmap(record, rec::bitmap::kSize, w, h, bits) != SUCCESS) {
    delete[] record;
    return ERR_NOMEM;
  }
  if (AllocateBitmap(record, 1) != SUCCESS) {
    FreeBitmap(record);
    delete[] record;
    return ERR_NOMEM;
  }
  rec::Set<rec::bitmap::ViewPerspective>(record, rec::Get<rec::bitmap::ViewPerspective>(source));
  *converted = record;
  const int32_t stride = rec::Get<rec::bitmap::BytesPerLine>(record);
  *rowBuffer = new uint8_t[static_cast<std::size_t>(stride > 0 ? stride : 1)]();
  auto* palette = new uint8_t[8 + 1024]();
  const int32_t entries = bits <= 8 ? 1 << bits : 0;
  std::memcpy(palette, &entries, 4);
  std::memcpy(palette + 4, &bits, 4);
  for (int i = 0; i < 1024; ++i) palette[8 + i] = static_cast<uint8_t>(i * 37);
  *paletteBlock = palette;
  return 1;
}

int32_t Finish(void*, void** converted, uint32_t*, void** rowBuffer, void** paletteBlock) {
  if (*converted) {
    FreeBitmap(*converted);
    delete[] static_cast<std::byte*>(*converted);
  }
  delete[] static_cast<uint8_t*>(*rowBuffer);
  delete[] static_cast<uint8_t*>(*paletteBlock);
  *converted = *rowBuffer = *paletteBlock = nullptr;
  return 1;
}

int32_t FetchRow(void*, void* converted, void* rowBuffer, int32_t row, int32_t, uint32_t, void*,
                 void*, void*) {
  const int32_t stride = rec::Get<rec::bitmap::BytesPerLine>(converted);
  auto* out = static_cast<uint8_t*>(rowBuffer);
  for (int32_t i = 0; i < stride; ++i) out[i] = static_cast<uint8_t>(row * 13 + i);
  return 1;
}

// A block that starts with the PNG signature; its length from the source's size.
int32_t EncodePng(void** handle, void* source, int32_t, int32_t, int32_t, uint64_t* length, void*) {
  const uint64_t n = 8 + static_cast<uint64_t>(rec::Get<rec::bitmap::Width>(source)) * 3;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, n);
  if (!block) return ERR_NOMEM;
  auto* p = static_cast<uint8_t*>(GlobalLock(block));
  if (!p) {
    GlobalFree(block);
    return ERR_NOMEM;
  }
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::memcpy(p, kSignature, 8);
  for (uint64_t i = 8; i < n; ++i) p[i] = static_cast<uint8_t>(i);
  GlobalUnlock(block);
  *handle = block;
  *length = n;
  return 1;
}

int32_t DescribePng(const void*, void* info, uint32_t, uint64_t, int32_t, void*) {
  rec::Set<rec::file_info::Width>(info, 16);
  rec::Set<rec::file_info::Height>(info, 16);
  rec::Set<rec::file_info::BitsPerPixel>(info, 32);
  return 1;
}

std::vector<uint8_t> ReadBack(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

std::string ExecutableDirectory() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<std::size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::u16string path = fuzzsupport::Widen(ExecutableDirectory() + "/libzelview.so");
  LoadLibraryW(path.c_str());
  zcDiagSetMemoryLimit(256u << 20);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzsupport::ScratchPath("icon");
  fuzzsupport::Tail tail(data, size, 10);
  const uint8_t mode = tail.Byte();
  const int32_t page = static_cast<int8_t>(tail.Byte());
  static const int32_t kFormats[] = {FMT_ICO, FMT_CUR, FMT_ICO_PNG, FMT_ICO};
  const int32_t format = kFormats[mode & 3];
  static const int32_t kBits[] = {1, 4, 8, 24, 32, 16, 2, 0};
  const int32_t bits = kBits[(mode >> 2) & 7];
  const uint32_t optionFlags = (mode & 0x20 ? OPT_INSERT_PAGE : 0u) | (mode & 0x40 ? OPT_REPLACE_PAGE : 0u);
  const bool remove = mode & 0x80;
  const int32_t width = 1 + tail.Byte() % 64, height = 1 + tail.Byte() % 64;
  const uint8_t sourcePick = tail.Byte();
  const int32_t sourceBits = kBits[sourcePick % 5];
  // 32-bit pages and entries with their depth, for a kernel that asks.
  const uint32_t additions = (sourcePick & 0x80) ? uint32_t{OPT_ADD_ICON_32 | OPT_ADD_ENTRY_DEPTH} : 0u;
  const uint8_t failPick = tail.Byte(), failNth = tail.Byte();
  fuzzsupport::WriteFile(path, data, size);
  const bool edit = remove || optionFlags != 0 || page > 1;
  const bool namesPages = size >= 6 && (data[4] | data[5]) != 0;
  int32_t result = SUCCESS;

  ZcDiagCounts before = fuzzsupport::Counts();
  std::u16string name = fuzzsupport::Widen(path);
  if (remove) {
    std::vector<std::byte> request(rec::delete_request::kSize);
    rec::Set<rec::delete_request::FileName>(request.data(), name.c_str());
    rec::Set<rec::delete_request::Page>(request.data(), page);
    fuzzsupport::InjectedFailure failure(failPick, failNth);
    result = fltDeletePage(request.data());
  } else {
    std::vector<std::byte> source(rec::bitmap::kSize), request(rec::save_request::kSize),
        options(rec::file_options::kSize);
    if (InitBitmap(source.data(), rec::bitmap::kSize, width, height, sourceBits) == SUCCESS) {
      if (AllocateBitmap(source.data(), 1) == SUCCESS) {
        rec::Set<rec::bitmap::ViewPerspective>(source.data(), (mode & 1) ? 1 : 4);
        rec::Set<rec::save_request::FileName>(request.data(), name.c_str());
        rec::Set<rec::save_request::Bitmap>(request.data(), source.data());
        rec::Set<rec::save_request::BitsPerPixel>(request.data(), bits);
        rec::Set<rec::save_request::Format>(request.data(), format);
        rec::Set<rec::save_request::Options>(request.data(), options.data());
        rec::Set<rec::save_request::PrepareCallback>(request.data(), &Prepare);
        rec::Set<rec::save_request::FinishCallback>(request.data(), &Finish);
        rec::Set<rec::save_request::FetchRowCallback>(request.data(), &FetchRow);
        rec::Set<rec::save_request::MemorySaveCallback>(request.data(), &EncodePng);
        rec::Set<rec::file_options::Page>(options.data(), page);
        rec::Set<rec::file_options::Flags>(options.data(), optionFlags | additions);
        fuzzsupport::InjectedFailure failure(failPick, failNth);
        result = fltSave(request.data());
      }
      FreeBitmap(source.data());
    }
  }
  fuzzsupport::CheckNothingOutstanding(before);
  if (edit && namesPages && (result == ERR_READ || result == ERR_SEEK) &&
      ReadBack(path) != std::vector<uint8_t>(data, data + size))
    std::abort();

  // Whatever the edit left must still be described without harm.
  int64_t file = FileOpen(name.c_str(), 0, 0x100);
  if (file != -1) {
    std::vector<std::byte> request(rec::info_request::kSize), info(rec::file_info::kSize),
        options(rec::file_options::kSize);
    rec::Set<rec::info_request::File>(request.data(), file);
    rec::Set<rec::info_request::FileInfo>(request.data(), info.data());
    rec::Set<rec::info_request::Options>(request.data(), options.data());
    rec::Set<rec::info_request::MemoryInfoCallback>(request.data(), &DescribePng);
    rec::Set<rec::file_options::Page>(options.data(), page);
    fltInfo(request.data());
    FileClose(file);
  }
  fuzzsupport::CheckNothingOutstanding(before);
  return 0;
}
