// The save driver's parts that live beside it: the icon page editing and the PNG icon writer it
// routes to. Both take the SaveRequest and clean up after themselves.
#pragma once

#include <cstdint>

#include "Callbacks.h"

namespace bmp {

// Puts the image into an existing icon or cursor file as an inserted, appended or replacing
// page. ERR_CREATE when there is no existing file to edit; the save driver then writes a fresh
// file.
std::int32_t UpdateIconFile(void* saveRequest);

// Writes a fresh one-page icon file whose page holds the kernel's PNG encoding of the source.
std::int32_t WritePngIcon(void* saveRequest);

// Pieces of the row writing that a fresh icon and an edited page share.

// The kernel's conversion for one save: PrepareCallback fills the converted bitmap, row buffer
// and palette block; FetchRowCallback fills the row buffer one row at a time; FinishCallback
// runs exactly once, when the object goes, after every Prepare whatever it answered.
class Conversion {
 public:
  explicit Conversion(void* saveRequest) noexcept;
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
  ~Conversion();

  // The three callbacks are all there.
  bool HasCallbacks() const noexcept;
  // PrepareCallback, then the checks every writer needs of what it made: the slots filled (the
  // palette block too at 8 bits or less) and a converted bitmap of the source's size. SUCCESS,
  // the callback's answer below 1, or ERR_BAD_PARAM.
  std::int32_t Prepare(std::int32_t width, std::int32_t height);
  // FetchRowCallback for source row `row`: its answer.
  std::int32_t FetchRow(std::int32_t row);

  void* converted() const noexcept { return converted_; }
  std::uint8_t* row() const noexcept { return static_cast<std::uint8_t*>(rowBuffer_); }
  void* paletteBlock() const noexcept { return paletteBlock_; }

 private:
  void* request_;
  void* source_;
  std::int32_t depth_;
  PrepareCallbackFn prepare_;
  FinishCallbackFn finish_;
  FetchRowCallbackFn fetchRow_;
  bool prepared_ = false;
  void* converted_ = nullptr;
  void* rowBuffer_ = nullptr;
  void* paletteBlock_ = nullptr;
};

// Row number of the i-th row written: rows 0 up for a bottom-up source (ViewPerspective 4),
// Height - 1 down for any other, so that the bottom row of the picture goes first.
std::int32_t SaveRowAt(std::int32_t i, std::int32_t height, std::int32_t view);

// Turns a row of the mask bitmap (set bit: opaque) into the AND-mask row of the file (set bit:
// transparent): every byte of the row inverted, its padding bits included.
void InvertMaskRow(std::uint8_t* row, std::int32_t rowBytes);

}  // namespace bmp
