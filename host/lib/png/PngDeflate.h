// The image data of a PNG (its IDAT chunks: one zlib stream over the filtered rows), made on
// several threads at once. The rows are cut into strips; every strip is filtered and deflated on
// its own, primed with the last 32 KiB of the strip before it so that matches still reach across
// the seam, and ends on a byte boundary (a sync flush, no final bit), so that the strips joined
// in order are one valid deflate stream. The stream's Adler-32 is combined from the strips'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace host {

// How rows are filtered and deflated.
struct PngSettings {
  int level = 6;         // zlib level, 0 to 9
  bool filtered = true;  // zlib's strategy for filtered data (else its default)
  bool adaptive = true;  // each row's filter chosen (else every row unfiltered)
};

struct PngCompression {
  // The settings chosen per image: a sample of rows compressed with each of a few candidates,
  // the smallest result wins. Else `settings` as given.
  bool trial = true;
  PngSettings settings;
  std::uint32_t rowsPerStrip = 0;  // 0: about 1 MiB of row data per strip
  unsigned threads = 0;            // 0: the cores not taken by other compressions
};

// Takes the encoded bytes in order; false (or an exception) stops the encoding.
using PngSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// Writes the IDAT chunks (length, type, data, CRC) of 8-bit rows of `channels` samples (3 or 4),
// taken from RGBA pixels (4 × width bytes a row, top row first; for 3 channels every fourth
// byte is left out), to sink, which is called on the calling thread only, strip by strip as the
// strips are done. An adaptive filter is the one libpng's default heuristic picks: the least
// sum of the filtered bytes' magnitudes. False when memory runs out, zlib fails or the sink
// refuses.
bool WritePngImageData(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                       int channels, const PngCompression& options, const PngSink& sink) noexcept;

// The same for rows as stored: palette indices of `depth` bits (1, 2, 4 or 8), packed, each row
// (width × depth + 7) / 8 bytes and `stride` bytes after the one before.
bool WritePngIndexData(const std::uint8_t* rows, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       int depth, const PngCompression& options, const PngSink& sink) noexcept;

// The same, appended to out; on failure out holds what it held before.
bool AppendPngImageData(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                        int channels, const PngCompression& options,
                        std::vector<std::uint8_t>* out) noexcept;


// The same image data made band by band, for pictures that are never held whole: rows are put
// in top first, into the stream's own band of rows; each full band is filtered, cut into strips
// and deflated on several threads as above, each strip primed with filtered data that comes
// before it (across bands too: a band keeps the rows before it). A band is compressed on a
// thread of its own while the next one is put in, and its strips are written to the sink before
// the band after it is handed over. Memory holds two bands (about 8 MiB of rows each), one
// band's filtered strips and their output. The settings are chosen from the first band.
class PngImageDataStream {
 public:
  // Rows of `channels` samples (3 or 4) from RGBA rows of 4 × width bytes, or (channels 1)
  // palette indices packed at `depth` bits (1, 2, 4 or 8). The sink is called on the calling
  // thread only.
  // bandBytes: the row data of a band (0: about 8 MiB).
  PngImageDataStream(std::uint32_t width, std::uint32_t height, int channels, int depth,
                     const PngCompression& options, PngSink sink, std::size_t bandBytes = 0);
  ~PngImageDataStream();
  PngImageDataStream(const PngImageDataStream&) = delete;
  PngImageDataStream& operator=(const PngImageDataStream&) = delete;

  // Where the next row goes (4 × width bytes for RGBA rows, else the packed row); the row is
  // taken when the next one is asked for or at Finish. Null once the encoding failed (memory,
  // zlib, the sink refused) or every row was given.
  std::uint8_t* NextRow() noexcept;
  // Every row given: the last band and the stream's checksum. False when anything failed or
  // rows are missing.
  bool Finish() noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace host
