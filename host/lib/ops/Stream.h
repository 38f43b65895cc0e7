// Conversions of bitmap files too large to hold whole. A file of plain rows whose data is all
// there is read through the filter's row window: a band of rows at a time, each band
// a load of its own, top first for a PNG (after one pass over every row when the PNG needs to
// know the palette entries used or the alpha first), as the filter's save asks for them for a
// bitmap (the load then runs inside the save's row callback). Otherwise the filter's load hands its rows, in
// the file's order (bottom row first for a bottom-up file; every row of run-length data), to a
// scratch file beside the output (SpoolFile); the output is then written from that file in
// bands: top row first for PNG, in the order the filter's save asks for them for bitmaps. Memory
// holds a band of rows and the PNG writer's strips, whatever the picture's size, and no copy of
// the picture limits its size.
//
// What streams: one bitmap file ("BM") whose stored rows take more than
// ConversionSettings::streamAbove bytes, or that has more than twice as many pixels, converted
// - to PNG: the palette PNG of the entries used for 1, 4 and 8 bits, RGB or RGBA above, as the
//   whole conversion writes them (the same pixels; the compressed bytes may differ);
// - to a bitmap (FMT_BMP, FMT_BMP_RLE, FMT_OS2_CORE, FMT_OS2) at the source's own depth or at
//   any depth above 8.
// And one PNG file (not interlaced) whose decoded picture takes more than streamAbove bytes at 4
// bytes a pixel, read a row at a time, to a bitmap: a palette of opaque entries at 8 bits (its
// palette and indices kept), other pictures opaque throughout at any depth above 8.
// And a page of an icon or cursor stored as PNG data of as many pixels: to PNG (its alpha kept)
// and, opaque, to a bitmap above 8 bits.
// A palette output of more colours than it holds (quantizing) or of another palette depth, a PNG
// with transparency to a bitmap (composited or kept), an icon or cursor output, a page in bitmap
// form, a PNG output of a PNG file and headerless data hold the whole picture.
#pragma once

#include <string>

#include "Filter.h"
#include "Options.h"

namespace host {

// Whether the conversion of input to output streams; when it does, *result is its end (success,
// data-end warnings, refusals and failures as ConvertFile gives them). A scratch file is gone on
// every exit path; a failure leaves no output.
bool ConvertStreamed(const Filter& filter, const std::string& input, const std::string& output,
                     const ConversionSettings& settings, ConversionResult* result);

}  // namespace host
