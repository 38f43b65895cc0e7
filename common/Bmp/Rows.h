// The row pipeline: reads the rows of one image from a positioned file and hands them, in file
// order, to the kernel's row callback.
#pragma once

#include <cstdint>

#include "Callbacks.h"
#include "Codes.h"
#include "Layouts.h"

namespace bmp {

// Where the rows come from and how they are stored: what the load driver knows of the image
// when it hands over to the pipeline, and the load's read settings.
struct RowSource {
  std::int32_t width = 0;                    // the file's width in pixels: sets the bytes per line
  std::int32_t height = 0;                   // rows, made positive
  std::int32_t bitsPerPixel = 0;             // the file's depth
  std::uint32_t compression = lay::BI_RGB;   // the compression code as stored
  bool convertBitfields = false;             // 16-bit masks that are neither 5-5-5 nor 5-6-5
  bool expandBitfields = false;              // an addition: rows become 32-bit B, G, R, A
  lay::Masks masks{};                        // the masks of a converted or expanded image
  std::uint32_t alphaMask = 0;               // the alpha mask of an expanded image
  bool iconMaskFollows = false;              // an icon or cursor page: its AND mask follows
  // An addition: a 32-bit icon page whose colour rows hold a non-zero alpha is read with that
  // alpha when its AND mask is cut short.
  bool alphaOutweighsShortMask = false;
  // The colours the file's palette stores, when fewer than the depth can index (0: as many as it
  // can): indices past them are watched for when the kernel asks for the data's faults.
  std::uint32_t storedColours = 0;
  // The bytes the header gives the pixel data (0: not given): the codes looked for after the
  // last row of RLE data stop there, so that what follows the data (a colour profile, say) is
  // not read as codes.
  std::uint32_t dataBytes = 0;
  std::int32_t rowBufferWidth = 0;           // pixels the row buffer must hold; at least width
  std::int32_t readBufferSize = 0;           // the request's read-buffer size: the most it holds
  std::int32_t badSizeResult = ERR_FORMAT;   // the answer to a negative width or height
};

// The rows of the file a load asks for: all of them, or a window of them.
struct RowWindow {
  bool enabled = false;
  bool bottomUp = true;         // the bitmap's rows are stored bottom-up: startTop counts
  std::int32_t start = 0;       // first row, for a top-down bitmap
  std::int32_t startTop = 0;    // rows above the window, for a bottom-up bitmap
  std::int32_t rows = 0;
};

// Where the rows go: the kernel's callback with the records it is called with, the rows asked
// for, and whether rows cut short by the end of the data are delivered.
struct RowSink {
  RowCallbackFn callback = nullptr;
  void* fileInfo = nullptr;
  void* bitmap = nullptr;
  void* userData = nullptr;
  RowWindow window;
  bool acceptShortData = false;
  // An addition: the load request whose DataEndRow receives the file row inside which the
  // pixel data ended (DATA_COMPLETE when it held every row); null when the kernel did not ask.
  void* dataEndRecord = nullptr;
  // An addition: the load request whose DataFaults and the fields after it receive the faults
  // of the data the load read past (OPT_ADD_DATA_FAULTS); null when the kernel did not ask.
  void* faultRecord = nullptr;
};

// The faults a load found in data it read anyway (load_request::DataFaults): DATA_FAULT_ bits,
// the file rows of the first RLE code past the picture's edge and of the first index past the
// stored colours (-1: none).
struct DataFaultReport {
  std::uint32_t faults = 0;
  std::int64_t rleRow = -1;
  std::int64_t indexRow = -1;
};

// The sink of a load request, and the request's read settings (read-buffer size, masks) in a
// source. The sink names the request for DataEndRow when its options ask (OPT_ADD_DATA_END).
RowSink RowSinkOf(void* loadRequest) noexcept;
void TakeReadSettings(const void* loadRequest, RowSource& source) noexcept;

// Bytes of one file row: the row padded to a multiple of 4 bytes; 0 for a depth without a row
// size and for widths whose row would not fit in 31 bits.
std::int32_t ComputeBytesPerLine(std::int32_t bitsPerPixel, std::int32_t width);

// Reads and delivers every row of the image (or of the window); SUCCESS, an ERR_ code, or the
// callback's own answer.
std::int32_t ReadRows(std::int64_t file, const RowSource& source, const RowSink& sink);

}  // namespace bmp
