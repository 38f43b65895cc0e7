// PNG through libpng, from memory and to files. libpng reports errors by longjmp; each
// function here keeps that jump inside a frame that holds no C++ object with a destructor, so
// corrupt data ends in a clean false, never a crash or a leak.
// This header is the host's one PNG codec seam: PngSize.cpp defines what needs no codec (the
// signature, the size, the data check, the resolution), Png.cpp the decoding over libpng and
// zlib, PngWrite.cpp the encoding over PngDeflate (zlib's deflate); a build without libpng (see
// Sources.cmake) defines the decoding itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Path.h"
#include "PngDeflate.h"

namespace host {

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 0;
  int colorType = 0;  // PNG_COLOR_TYPE_*
  int channels = 0;   // samples per pixel as stored (1 for palette)
  bool interlaced = false;
  bool hasTransparency = false;  // a tRNS chunk
  bool hasPhysMetres = false;    // pHYs in pixels per metre
  std::uint32_t xPixelsPerMetre = 0;
  std::uint32_t yPixelsPerMetre = 0;
};

bool HasPngSignature(const std::uint8_t* data, std::size_t size) noexcept;

// Reads the header chunks (IHDR, and pHYs / tRNS when they come before the image data).
bool ReadPngHeader(const std::uint8_t* data, std::size_t size, PngHeader* header) noexcept;

// The width and height of IHDR from the first 24 bytes of a PNG stream, before any decoder is
// set up: what a size limit is checked against.
bool ReadPngSize(const std::uint8_t* data, std::size_t size, std::uint32_t* width, std::uint32_t* height) noexcept;

// Whether `size` bytes of PNG stream can hold the image `header` describes: deflate expands at
// most 1032 times (a 258-byte match for each 2 bits of code), so an image whose rows need more
// is a claim the data cannot back, refused before a picture of that size is allocated.
bool PngDataCanHold(const PngHeader& header, std::uint64_t size) noexcept;

// Decodes the whole image as 8-bit blue, green, red, alpha, top row first, into out (which must
// hold stride × height bytes, stride ≥ 4 × width). Palette, grey, 16-bit, interlaced and tRNS
// data are all expanded; 16-bit samples keep their high byte.
bool DecodePngBgra(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                   std::size_t stride) noexcept;

// A palette PNG whose every entry is opaque (no tRNS entry below 255), decoded as it is stored:
// one palette index a byte (1, 2 and 4-bit indices widened), top row first, into out (which
// must hold stride × height bytes, stride ≥ width), and its palette as red, green, blue triples
// (*count entries, at most 256). False for any other PNG, or corrupt data.
bool DecodePngIndices(const std::uint8_t* data, std::size_t size, std::uint8_t* out, std::size_t stride,
                      std::uint8_t palette[256 * 3], int* count) noexcept;

// Dots per inch from a pHYs chunk's pixels per metre, as the bitmap files' fields convert
// (Layouts.h), values above PNG's 2^31 - 1 taken as that.
std::int32_t DpiFromPixelsPerMetre(std::uint32_t ppm) noexcept;

// Encodes 8-bit RGBA rows (top first) as PNG in memory: RGBA, or RGB when every alpha is 255;
// pHYs from the resolution when both are above 0. The image data is compressed on several
// threads (PngDeflate.h), with the default settings unless given others.
bool EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
               std::int32_t xDpi, std::int32_t yDpi, std::vector<std::uint8_t>* png,
               std::string* error);
bool EncodePng(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& rgba,
               std::int32_t xDpi, std::int32_t yDpi, const PngCompression& compression,
               std::vector<std::uint8_t>* png, std::string* error);

// The zlib level, strategy and strips the host writes PNG files with.
PngCompression DefaultPngCompression() noexcept;

// Writes 8-bit RGBA rows (top first) as a PNG file: a palette (colour type 3, 1 to 8-bit
// indices, tRNS for the transparent entries) when the picture has at most 256 colours and every
// alpha is 0 or 255; else RGBA, or RGB when every alpha is 255. Resolution in dpi is written as
// pHYs when both are above 0. inPlace: written straight into path, a scratch file of the
// host's own, without the atomic writer.
bool WritePngFile(const Path& path, std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint8_t>& rgba, std::int32_t xDpi, std::int32_t yDpi,
                  std::string* error, bool inPlace = false);

// A palette picture as PNG stores it (colour type 3): indices packed at `depth` bits, rows top
// first and `stride` bytes apart, and the palette as red, green, blue, alpha (at most 1 << depth
// entries; the alphas become tRNS when any is below 255).
struct PngPalettePicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int depth = 8;  // 1, 2, 4 or 8
  const std::uint8_t* rows = nullptr;
  std::size_t stride = 0;
  std::vector<std::uint8_t> palette;
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
};

// The palette picture as PNG in memory, and as a file (through the atomic writer).
bool EncodePalettePng(const PngPalettePicture& picture, std::vector<std::uint8_t>* png, std::string* error);
bool WritePalettePngFile(const Path& path, const PngPalettePicture& picture, std::string* error);

// A picture written band by band (PngImageDataStream), never held whole: RGB (channels 3) or
// RGBA (4) from RGBA rows, or palette indices (channels 1) packed at `depth` with `palette` as
// PngPalettePicture's.
struct PngStreamPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  int depth = 8;
  std::vector<std::uint8_t> palette;
  std::int32_t xDpi = 0;
  std::int32_t yDpi = 0;
};

// Puts every row of the picture into the stream, top first; false stops the write (with the
// reason in *error, or "" when the stream itself failed).
using PngRowProducer = std::function<bool(PngImageDataStream& stream, std::string* error)>;

// Writes the picture as a PNG file through the atomic writer, its rows from `rows`; false with
// the reason in *error ("cannot create the file: ...", "cannot write the file: ...", or the
// producer's reason), and no file left.
bool WritePngFileByRows(const Path& path, const PngStreamPicture& picture, const PngRowProducer& rows,
                        std::string* error);

// The code of a PNG write that failed with the reason `error` the writers here give: ERR_CREATE
// when the file could not be created, else ERR_WRITE.
std::int32_t PngWriteCode(const std::string& error) noexcept;

}  // namespace host
