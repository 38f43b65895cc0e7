// A PNG stream read a row at a time, never whole: what a conversion that holds no picture reads
// (ops/Stream.h). The bytes come from the caller's source (the kernel's file reads, as every
// file the filter reads). Interlaced images, whose rows come in seven passes over the whole
// picture, are not read this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "Png.h"

namespace host {

// Reads up to `count` bytes into buffer: the bytes read, 0 or less at the end or on an error.
using PngByteSource = std::int32_t (*)(void* context, void* buffer, std::uint32_t count);

class PngRowReader {
 public:
  // Reads the signature and the chunks before the image data: null for data that is not PNG,
  // a corrupt header, an interlaced image or one wider or taller than 2^31 - 1.
  static std::unique_ptr<PngRowReader> Open(PngByteSource source, void* context);
  ~PngRowReader();
  PngRowReader(const PngRowReader&) = delete;
  PngRowReader& operator=(const PngRowReader&) = delete;

  const PngHeader& Header() const noexcept { return header_; }
  // A palette image whose entries are all opaque: its palette as red, green, blue triples
  // (*count entries, 1 to 256); false for any other image.
  bool OpaquePalette(std::uint8_t palette[256 * 3], int* count) const noexcept;
  // How rows come, chosen once before the first: palette indices one byte a pixel (palette images
  // only), or 8-bit blue, green, red, alpha (every colour type expanded as DecodePngBgra does).
  bool Start(bool indices) noexcept;
  // The next row, top first (width bytes of indices, or 4 × width); false on corrupt data.
  bool ReadRow(std::uint8_t* out) noexcept;

 private:
  PngRowReader() = default;
  struct State;
  std::unique_ptr<State> state_;
  PngHeader header_;
};

}  // namespace host
