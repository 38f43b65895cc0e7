#include "PngDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <exception>
#include <mutex>
#include <thread>

#include "Cpus.h"
#include "PngChunks.h"
#include "PngRowFilter.h"

namespace host {
namespace {

using Image = PngRows;
using RowFilter = PngRowFilter;

// Deflate reaches back at most this far: a strip is primed with this much of the one before.
constexpr std::size_t kWindow = 32768;
// Row data per strip when the caller does not choose: large enough that the seams cost little
// (each one a sync flush and a window primed afresh), small enough to share the work out.
constexpr std::size_t kStripBytes = std::size_t{1} << 20;
// Chunk data is limited to 2^31 - 1 bytes; a strip's output is cut well below that.
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;
// zlib counts its input and output in 32 bits; it is fed in pieces no larger than this.
constexpr std::size_t kMaxZlibStep = std::size_t{1} << 30;

// The cores that compressions may still take, beyond the threads that call them: a compression
// alone uses the whole machine, several at once (a batch's workers) share it.
std::atomic<int>& SpareCores() {
  static std::atomic<int> spare{
      static_cast<int>(files::UsableCpus()) - 1};
  return spare;
}

int TakeSpareCores(int wanted) {
  std::atomic<int>& spare = SpareCores();
  int have = spare.load();
  int take = 0;
  do {
    take = std::clamp(have, 0, wanted);
  } while (take > 0 && !spare.compare_exchange_weak(have, have - take));
  return take;
}

// zlib's state (about 270 KiB for a 32 KiB window), made once for each compression running at a
// time and settings, and reset for each use: a batch of small pictures would otherwise spend
// more time allocating and clearing it than compressing. One pool for the process (a state
// per thread would be freed at thread exit, which not every system's threads do safely).
class ZlibStates {
 public:
  ~ZlibStates() {
    for (Entry& e : entries_) deflateEnd(&e.z);
  }
  // A reset stream for settings, or null when zlib cannot make one.
  z_stream* Take(const PngSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_)
      if (!e.busy && e.level == settings.level && e.filtered == settings.filtered) {
        if (deflateReset(&e.z) != Z_OK) return nullptr;
        e.busy = true;
        return &e.z;
      }
    entries_.emplace_back();
    Entry& e = entries_.back();
    std::memset(&e.z, 0, sizeof e.z);
    // Raw deflate: the zlib header and trailer are written around the joined strips.
    if (deflateInit2(&e.z, settings.level, Z_DEFLATED, -15, 8,
                     settings.filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK) {
      entries_.pop_back();
      return nullptr;
    }
    e.level = settings.level;
    e.filtered = settings.filtered;
    e.busy = true;
    return &e.z;
  }
  void Give(z_stream* z) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_)
      if (&e.z == z) e.busy = false;
  }

 private:
  struct Entry {
    z_stream z;
    int level = 0;
    bool filtered = false;
    bool busy = false;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;  // stable addresses
};

ZlibStates& PooledStates() {
  static ZlibStates states;
  return states;
}

class Deflater {
 public:
  explicit Deflater(const PngSettings& settings) : z_(PooledStates().Take(settings)), ready_(z_ != nullptr) {}
  ~Deflater() {
    if (z_) PooledStates().Give(z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool Prime(const std::uint8_t* dictionary, std::size_t size) {
    return ready_ && (size == 0 || deflateSetDictionary(z_, dictionary, static_cast<uInt>(size)) == Z_OK);
  }

  // Compresses data onto out; the last strip finishes the stream, the others end on a byte
  // boundary with a sync flush.
  bool Compress(const std::uint8_t* data, std::size_t size, bool last, std::vector<std::uint8_t>* out) {
    if (!ready_) return false;
    std::size_t used = out->size();
    out->resize(used + deflateBound(z_, static_cast<uLong>(std::min(size, kMaxZlibStep))) + 64);
    std::size_t fed = 0;
    for (;;) {
      const std::size_t step = std::min(size - fed, kMaxZlibStep);
      z_->next_in = const_cast<Bytef*>(data + fed);
      z_->avail_in = static_cast<uInt>(step);
      const bool end = fed + step == size;
      const int flush = !end ? Z_NO_FLUSH : last ? Z_FINISH : Z_SYNC_FLUSH;
      int r = Z_OK;
      do {
        if (out->size() - used < 64) out->resize(out->size() + std::max<std::size_t>(out->size() / 2, 4096));
        const std::size_t room = std::min(out->size() - used, kMaxZlibStep);
        z_->next_out = out->data() + used;
        z_->avail_out = static_cast<uInt>(room);
        r = deflate(z_, flush);
        used += room - z_->avail_out;
        if (r == Z_STREAM_ERROR) return false;
      } while (z_->avail_out == 0 || z_->avail_in != 0 || (flush == Z_FINISH && r != Z_STREAM_END));
      fed += step;
      if (end) break;
    }
    out->resize(used);
    return true;
  }

 private:
  z_stream* z_;
  bool ready_ = false;
};

// Runs task(0) to task(count - 1) on the calling thread and up to `helpers` more; after each
// task the calling thread runs between(), and once all are taken, finish() (before it waits
// for the helpers). Tasks must not throw. A thread that cannot start leaves its share to the
// others.
template <class Task, class Between, class Finish>
void RunTasks(std::size_t count, int helpers, const Task& task, const Between& between,
              const Finish& finish) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < count;) task(i);
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int t = 0; t < helpers; ++t) threads.emplace_back(work);
  } catch (const std::exception&) {
  }
  for (std::size_t i; (i = next.fetch_add(1)) < count;) {
    task(i);
    between();
  }
  finish();
  for (std::thread& t : threads) t.join();
}

// Helper threads for `tasks` tasks beyond the calling thread, handed back when destroyed.
class Helpers {
 public:
  Helpers(const PngCompression& options, std::size_t tasks) {
    const unsigned limit = options.threads ? options.threads
                                           : files::UsableCpus();
    const int wanted = static_cast<int>(std::min<std::size_t>(limit, tasks)) - 1;
    pooled_ = options.threads == 0;
    count_ = pooled_ ? TakeSpareCores(wanted) : std::max(wanted, 0);
  }
  ~Helpers() {
    if (pooled_) SpareCores().fetch_add(count_);
  }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;
  int Count() const { return count_; }

 private:
  bool pooled_ = false;
  int count_ = 0;
};

// The settings tried on a sample of the image, cheapest first: rows unfiltered with zlib's
// quick matcher (images of few colours, from palettes or 16-bit pixels, shrink most so); each
// row's filter chosen, with zlib's strategy for filtered data and a short lazy search (true
// colour with noise: a longer search finds little more); unfiltered with lazy matching
// (two-colour images); each row's filter chosen with the longer search (smooth generated
// pictures, where it pays).
constexpr PngSettings kCandidates[] = {{3, false, false}, {4, true, true}, {6, false, false}, {6, true, true}};
// Pictures of less row data than this are compressed with one candidate alone: each row's
// filter chosen for true colour (small pictures are icons and thumbnails, rarely flat), rows
// unfiltered for palette indices.
constexpr std::uint64_t kFewCandidatesBelow = 64 << 10;
constexpr std::size_t kTinyTrueColour = 1;
constexpr std::size_t kTinyIndexed = 0;
// The cheapest candidate whose output is within this share of the smallest wins.
constexpr double kPreferCheaper = 1.01;
// The sample: bands of rows spread over the image, about this much row data each.
constexpr std::size_t kSampleBands = 8;
constexpr std::size_t kSampleBandBytes = std::size_t{32} << 10;

// What the trial made of a sample that was the whole image: the winner's stream itself, the one
// the image data would be compressed to again.
struct WholeTrial {
  std::vector<std::uint8_t> deflated;  // raw deflate, finished
  uLong adler = 1;                     // of the filtered bytes
};

// True-colour pictures of less row data than this (one strip: icons' largest pages, thumbnails)
// whose rows shrink clearly better filtered are compressed once, whole, with each row's filter
// chosen and the longer search: the trial of every candidate would cost several times that one
// compression for at most a percent of its size.
constexpr std::uint64_t kOneFilteredBelow = kStripBytes;
// Rows unfiltered must come out larger than filtered ones by more than this share, on a band of
// the picture, for the trial to be left out.
constexpr double kClearlyFiltered = 1.10;
// A band deflated to at least this share of its filtered bytes holds noise.
constexpr double kIncompressible = 0.97;
constexpr std::size_t kUnfiltered = 0;
constexpr std::size_t kFilteredLonger = 3;

// Filters rows [first, first + rows) with candidate c and deflates them whole: the stream's size,
// or SIZE_MAX when zlib fails; the stream and its checksum go to *whole when it is given.
std::size_t TryCandidate(const Image& image, std::size_t c, std::uint32_t first, std::uint32_t rows,
                         WholeTrial* whole) {
  const std::size_t line = image.rowBytes + 1;
  RowFilter filter(image, kCandidates[c].adaptive);
  std::vector<std::uint8_t> filtered(static_cast<std::size_t>(rows) * line);
  FilterPngRows(filter, first, rows, filtered.data());
  Deflater deflater(kCandidates[c]);
  std::vector<std::uint8_t> z;
  if (!deflater.Compress(filtered.data(), filtered.size(), true, &z)) return SIZE_MAX;
  if (whole) {
    whole->adler = adler32_z(1, filtered.data(), filtered.size());
    whole->deflated = std::move(z);
    return whole->deflated.size();
  }
  return z.size();
}

// For a small true-colour picture whose band of rows shows filtering clearly pays: the picture
// compressed whole into *whole with the filtered candidate, and true. False (and *whole untouched)
// for the full trial to decide. *chosen: the candidate used.
bool FilteredAtOnce(const Image& image, WholeTrial* whole, std::size_t* chosen) {
  const std::size_t line = image.rowBytes + 1;
  const std::uint64_t total = std::uint64_t{image.height} * line;
  if (image.channels < 3 || total < kFewCandidatesBelow || total >= kOneFilteredBelow) return false;
  const std::uint32_t rows =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(kSampleBandBytes / line, 1, image.height));
  const std::uint32_t first = (image.height - rows) / 2;
  const std::size_t plain = TryCandidate(image, kUnfiltered, first, rows, nullptr);
  const std::size_t filtered = TryCandidate(image, kFilteredLonger, first, rows, nullptr);
  if (plain == SIZE_MAX || filtered == SIZE_MAX) return false;
  // Rows that neither way shrinks (noise) are deflated with the quickest candidate: no other one
  // would find more in them.
  const double band = static_cast<double>(rows) * static_cast<double>(line);
  const bool noise = static_cast<double>(std::min(plain, filtered)) >= band * kIncompressible;
  if (!noise && static_cast<double>(plain) <= static_cast<double>(filtered) * kClearlyFiltered) return false;
  const std::size_t c = noise ? kUnfiltered : kFilteredLonger;
  WholeTrial made;
  if (TryCandidate(image, c, 0, image.height, &made) == SIZE_MAX) return false;
  *whole = std::move(made);
  *chosen = c;
  return true;
}

// Compresses the sample with every candidate (in parallel) and answers the one to use; *whole
// gets the winner's output when the sample is the whole image.
PngSettings ChooseSettings(const Image& image, const PngCompression& options, WholeTrial* whole) {
  if (std::size_t chosen = 0; FilteredAtOnce(image, whole, &chosen)) return kCandidates[chosen];
  const std::size_t line = image.rowBytes + 1;
  std::uint32_t bandRows = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(kSampleBandBytes / line, 1, image.height));
  std::vector<std::uint32_t> bands;
  if (std::uint64_t{bandRows} * kSampleBands >= image.height) {
    bands.push_back(0);  // the whole image is the sample
    bandRows = image.height;
  } else {
    for (std::size_t b = 0; b < kSampleBands; ++b)
      bands.push_back(static_cast<std::uint32_t>((image.height - bandRows) * b / (kSampleBands - 1)));
  }
  const std::uint32_t rows = std::min(bandRows * static_cast<std::uint32_t>(bands.size()), image.height);
  constexpr std::size_t kCount = std::size(kCandidates);
  std::size_t sizes[kCount] = {};
  std::vector<std::uint8_t> outputs[kCount];
  const bool isWhole = bands.size() == 1 && bandRows == image.height;
  uLong adlers[kCount] = {};
  // A small sample is tried on the calling thread alone: starting threads would cost more.
  const bool small = std::uint64_t{rows} * line < kSampleBands * kSampleBandBytes;
  // A picture this small is compressed once, with the candidate that suits its kind of rows: a
  // second trial would cost more time than the bytes it might save.
  const bool tiny = isWhole && std::uint64_t{rows} * line < kFewCandidatesBelow;
  const std::size_t first = !tiny ? 0 : image.channels >= 3 ? kTinyTrueColour : kTinyIndexed;
  const std::size_t tried = tiny ? first + 1 : kCount;
  Helpers helpers(options, small ? 1 : tried - first);
  RunTasks(tried - first, helpers.Count(), [&, first](std::size_t task) noexcept {
    const std::size_t c = first + task;
    try {
      RowFilter filter(image, kCandidates[c].adaptive);
      std::vector<std::uint8_t> sample(static_cast<std::size_t>(rows) * line);
      for (std::size_t b = 0; b < bands.size(); ++b)
        FilterPngRows(filter, bands[b], std::min(bandRows, rows), sample.data() + b * bandRows * line);
      Deflater deflater(kCandidates[c]);
      std::vector<std::uint8_t> z;
      sizes[c] = deflater.Compress(sample.data(), sample.size(), true, &z) ? z.size() : SIZE_MAX;
      if (isWhole && sizes[c] != SIZE_MAX) {
        outputs[c] = std::move(z);
        adlers[c] = adler32_z(1, sample.data(), sample.size());
      }
    } catch (const std::exception&) {
      sizes[c] = SIZE_MAX;
    }
  }, [] {}, [] {});
  std::size_t smallest = first;
  for (std::size_t c = first + 1; c < tried; ++c)
    if (sizes[c] < sizes[smallest]) smallest = c;
  std::size_t best = smallest;
  for (std::size_t c = first; c < smallest; ++c)
    if (static_cast<double>(sizes[c]) <= static_cast<double>(sizes[smallest]) * kPreferCheaper) {
      best = c;
      break;
    }
  if (isWhole && sizes[best] != SIZE_MAX) {
    whole->deflated = std::move(outputs[best]);
    whole->adler = adlers[best];
  }
  return kCandidates[best];
}

struct Strip {
  std::uint32_t first = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> chunks;  // whole IDAT chunks
  uLong adler = 1;                   // Adler-32 of the strip's filtered bytes alone
  std::uint64_t filteredBytes = 0;
  bool ok = false;
};

// The strip's compressed bytes as whole IDAT chunks.
void ChunksOf(const std::vector<std::uint8_t>& z, Strip* strip) {
  strip->chunks.reserve(z.size() + 12 * (z.size() / kMaxChunkData + 2));
  for (std::size_t at = 0; at < z.size(); at += kMaxChunkData)
    AppendPngChunk("IDAT", z.data() + at, std::min(kMaxChunkData, z.size() - at), &strip->chunks);
  strip->ok = true;
}

// Filters and compresses one strip into whole IDAT chunks; the first strip's data begins with
// the zlib header.
void CompressStrip(const Image& image, const PngSettings& settings, bool last,
                   const std::uint8_t zlibHeader[2], Strip* strip) {
  const std::size_t line = image.rowBytes + 1;
  RowFilter filter(image, settings.adaptive);
  Deflater deflater(settings);
  if (strip->first > 0) {
    // The rows before the strip, filtered again here, so that strips need not wait for each
    // other: the window the decoder holds at the seam.
    const std::uint32_t back = static_cast<std::uint32_t>(
        std::min<std::size_t>(strip->first, (kWindow + line - 1) / line));
    std::vector<std::uint8_t> before(back * line);
    FilterPngRows(filter, strip->first - back, back, before.data());
    const std::size_t keep = std::min(kWindow, before.size());
    if (!deflater.Prime(before.data() + before.size() - keep, keep)) return;
  }
  std::vector<std::uint8_t> filtered(static_cast<std::size_t>(strip->rows) * line);
  FilterPngRows(filter, strip->first, strip->rows, filtered.data());
  strip->filteredBytes = filtered.size();
  strip->adler = adler32_z(1, filtered.data(), filtered.size());
  std::vector<std::uint8_t> z;
  if (strip->first == 0) z.assign(zlibHeader, zlibHeader + 2);
  if (!deflater.Compress(filtered.data(), filtered.size(), last, &z)) return;
  filtered = {};
  ChunksOf(z, strip);
}

// The zlib header (RFC 1950) for a 32 KiB window, its level field from the zlib level.
void ZlibHeader(int level, std::uint8_t header[2]) {
  const int flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  header[0] = 0x78;
  header[1] = static_cast<std::uint8_t>(flevel << 6);
  header[1] = static_cast<std::uint8_t>(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
}

}  // namespace

namespace {
bool WriteRows(const Image& image, const PngCompression& options, const PngSink& sink) noexcept;
}  // namespace

bool WritePngImageData(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                       int channels, const PngCompression& options, const PngSink& sink) noexcept {
  if (!rgba || width == 0 || height == 0 || (channels != 3 && channels != 4)) return false;
  // A strip holds at least one filtered row, and zlib sums a strip's length in a signed long,
  // 32 bits on Windows: rows above 1 GiB are refused.
  if (width > (kMaxZlibStep - 1) / static_cast<unsigned>(channels)) return false;
  const Image image{rgba, width, height, static_cast<std::size_t>(channels),
                    static_cast<std::size_t>(width) * static_cast<std::size_t>(channels)};
  return WriteRows(image, options, sink);
}

bool WritePngIndexData(const std::uint8_t* rows, std::size_t stride, std::uint32_t width, std::uint32_t height,
                       int depth, const PngCompression& options, const PngSink& sink) noexcept {
  if (!rows || width == 0 || height == 0 || (depth != 1 && depth != 2 && depth != 4 && depth != 8)) return false;
  const std::size_t rowBytes = (std::size_t{width} * static_cast<std::size_t>(depth) + 7) / 8;
  if (rowBytes > kMaxZlibStep - 1 || stride < rowBytes) return false;
  const Image image{rows, width, height, 1, rowBytes, stride};
  return WriteRows(image, options, sink);
}

namespace {

bool WriteRows(const Image& image, const PngCompression& options, const PngSink& sink) noexcept {
  const std::uint32_t height = image.height;
  if (!options.trial && (options.settings.level < 0 || options.settings.level > 9)) return false;
  try {
    WholeTrial whole;
    const PngSettings settings = options.trial ? ChooseSettings(image, options, &whole) : options.settings;
    std::uint32_t perStrip = options.rowsPerStrip;
    const std::size_t line = image.rowBytes + 1;
    if (perStrip == 0) perStrip = static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / line, 1, height));
    // Every strip is fed to zlib and summed whole: at most 1 GiB of it.
    perStrip = static_cast<std::uint32_t>(std::clamp<std::size_t>(kMaxZlibStep / line, 1, perStrip));
    const std::size_t count = (height - 1) / perStrip + 1;
    std::vector<Strip> strips(count);
    for (std::size_t i = 0; i < count; ++i) {
      strips[i].first = static_cast<std::uint32_t>(i * perStrip);
      strips[i].rows = std::min(perStrip, height - strips[i].first);
    }
    std::uint8_t header[2];
    ZlibHeader(settings.level, header);
    if (count == 1 && !whole.deflated.empty()) {
      // The trial compressed the whole image with these settings already.
      Strip& s = strips[0];
      std::vector<std::uint8_t> z(header, header + 2);
      z.insert(z.end(), whole.deflated.begin(), whole.deflated.end());
      whole.deflated = {};
      ChunksOf(z, &s);
      // The stream's checksum in a chunk of its own, as below.
      std::uint8_t trailer[4];
      PutPngUint32(trailer, static_cast<std::uint32_t>(whole.adler));
      AppendPngChunk("IDAT", trailer, sizeof trailer, &s.chunks);
      return sink(s.chunks.data(), s.chunks.size());
    }
    // Strips are compressed in any order and written in order, by the calling thread alone, as
    // soon as each one and all before it are done; a failed strip or write stops the rest.
    std::vector<std::atomic<bool>> done(count);
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t written = 0;
    uLong adler = 1;
    auto writeReady = [&](bool wait) {
      for (; written < count && !failed.load(); ++written) {
        if (!done[written].load()) {
          if (!wait) return;
          std::unique_lock<std::mutex> lock(mutex);
          finished.wait(lock, [&] { return done[written].load() || failed.load(); });
          if (failed.load()) return;
        }
        Strip& s = strips[written];
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.filteredBytes));
        bool accepted = false;
        try {
          accepted = sink(s.chunks.data(), s.chunks.size());
        } catch (const std::exception&) {
        }
        if (!accepted) failed = true;
        s.chunks = {};
      }
    };
    Helpers helpers(options, count);
    RunTasks(count, helpers.Count(), [&](std::size_t i) noexcept {
      if (!failed.load()) {
        try {
          CompressStrip(image, settings, i + 1 == count, header, &strips[i]);
        } catch (const std::exception&) {
          strips[i].ok = false;
        }
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (strips[i].ok) done[i] = true;
        else failed = true;
      }
      finished.notify_all();
    }, [&] { writeReady(false); }, [&] { writeReady(true); });
    if (failed.load()) return false;
    // The stream's checksum goes in a small chunk of its own: IDAT boundaries carry no meaning.
    std::uint8_t trailer[4];
    PutPngUint32(trailer, static_cast<std::uint32_t>(adler));
    std::vector<std::uint8_t> last;
    AppendPngChunk("IDAT", trailer, sizeof trailer, &last);
    return sink(last.data(), last.size());
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

bool AppendPngImageData(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
                        int channels, const PngCompression& options,
                        std::vector<std::uint8_t>* out) noexcept {
  const std::size_t before = out->size();
  const bool ok = WritePngImageData(rgba, width, height, channels, options,
                                    [out](const std::uint8_t* data, std::size_t size) {
                                      try {
                                        out->insert(out->end(), data, data + size);
                                        return true;
                                      } catch (const std::exception&) {
                                        return false;
                                      }
                                    });
  if (!ok) out->resize(before);
  return ok;
}

namespace {
// A band of the streamed image data: about this much row data.
constexpr std::size_t kBandBytes = std::size_t{8} << 20;

// One band's compressed strips, made on a thread of its own while the next band is put in.
struct BandResult {
  std::vector<Strip> strips;
  bool ok = false;
};

// Filters and deflates rows `from` to the image's end into strips; rows before `from` are the
// band's context (the rows before it in the picture, the first of them only as the row above):
// each strip is primed with the filtered bytes that come before it, re-filtered here, so that
// bands and strips need not wait for each other.
void CompressBand(const Image& image, std::uint32_t from, const PngSettings& settings, const PngCompression& options,
                  bool firstBand, bool lastBand, const std::uint8_t header[2], BandResult* out) noexcept {
  try {
    const std::size_t line = image.rowBytes + 1;
    const std::uint32_t rows = image.height - from;
    std::uint32_t perStrip = options.rowsPerStrip;
    if (perStrip == 0) perStrip = static_cast<std::uint32_t>(std::clamp<std::size_t>(kStripBytes / line, 1, rows));
    perStrip = static_cast<std::uint32_t>(std::clamp<std::size_t>(kMaxZlibStep / line, 1, perStrip));
    const std::size_t count = (rows - 1) / perStrip + 1;
    out->strips.assign(count, Strip{});
    for (std::size_t i = 0; i < count; ++i) {
      out->strips[i].first = from + static_cast<std::uint32_t>(i * perStrip);
      out->strips[i].rows = std::min<std::uint32_t>(perStrip, image.height - out->strips[i].first);
    }
    // The first row that can be filtered again: the context's first row has no row above here.
    const std::uint32_t earliest = from > 0 ? 1 : 0;
    std::atomic<bool> bad{false};
    Helpers helpers(options, count);
    RunTasks(count, helpers.Count(), [&](std::size_t i) noexcept {
      try {
        Strip& strip = out->strips[i];
        RowFilter filter(image, settings.adaptive);
        Deflater deflater(settings);
        const std::uint32_t back = static_cast<std::uint32_t>(
            std::min<std::size_t>(strip.first - earliest, (kWindow + line - 1) / line));
        if (back > 0) {
          std::vector<std::uint8_t> before(back * line);
          FilterPngRows(filter, strip.first - back, back, before.data());
          const std::size_t keep = std::min(kWindow, before.size());
          if (!deflater.Prime(before.data() + before.size() - keep, keep)) return bad.store(true);
        }
        std::vector<std::uint8_t> filtered(static_cast<std::size_t>(strip.rows) * line);
        FilterPngRows(filter, strip.first, strip.rows, filtered.data());
        strip.filteredBytes = filtered.size();
        strip.adler = adler32_z(1, filtered.data(), filtered.size());
        std::vector<std::uint8_t> z;
        if (firstBand && i == 0) z.assign(header, header + 2);
        if (!deflater.Compress(filtered.data(), filtered.size(), lastBand && i + 1 == count, &z))
          return bad.store(true);
        filtered = {};
        ChunksOf(z, &strip);
      } catch (const std::exception&) {
        bad.store(true);
      }
    }, [] {}, [] {});
    out->ok = !bad.load();
    for (const Strip& strip : out->strips) out->ok = out->ok && strip.ok;
  } catch (const std::exception&) {
    out->ok = false;
  }
}

}  // namespace

struct PngImageDataStream::State {
  std::uint32_t width = 0, height = 0;
  std::size_t channels = 0;  // as stored
  std::size_t rowBytes = 0;  // a row as stored, without its filter byte
  std::size_t slot = 0;      // a row in a band: 4 × width for RGBA rows, else rowBytes
  bool rgbaRows = true;
  PngCompression options;
  PngSink sink;
  std::uint32_t bandRows = 0;
  std::uint32_t contextSlots = 0;  // rows kept before a band: the row above and the window's rows
  // Two bands: one being put in while the other is compressed. Each holds its context rows, then
  // its own.
  std::vector<std::uint8_t> bands[2];
  std::uint32_t context[2] = {0, 0};  // context rows in front of each band
  int current = 0;
  std::uint32_t filled = 0;   // rows of the current band given
  std::uint32_t queued = 0;   // rows handed to compression so far
  bool handedOut = false;     // NextRow gave the slot after the filled ones
  bool failed = false;
  bool chosen = false;
  PngSettings settings;
  std::uint8_t header[2] = {};
  uLong adler = 1;
  // The band being compressed, and where its result goes.
  std::thread job;
  BandResult result;
  bool pending = false;

  ~State() {
    if (job.joinable()) job.join();
  }

  std::uint8_t* Slot(int band, std::uint32_t i) {
    return bands[band].data() + static_cast<std::size_t>(i) * slot;
  }

  // Waits for the band being compressed and writes its strips.
  bool Collect() {
    if (!pending) return true;
    job.join();
    pending = false;
    if (!result.ok) return false;
    for (Strip& strip : result.strips) {
      adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.filteredBytes));
      if (!sink(strip.chunks.data(), strip.chunks.size())) return false;
      strip.chunks = {};
    }
    result = BandResult{};
    return true;
  }

  // Hands the current band to compression and starts the next one behind its context.
  bool Flush() {
    if (filled == 0) return true;
    const int band = current;
    const std::uint32_t ctx = context[band];
    const std::size_t stride = rgbaRows ? 0 : slot;
    const Image image{Slot(band, 0), width, ctx + filled, channels, rowBytes, stride};
    if (!chosen) {
      WholeTrial unused;
      settings = options.trial ? ChooseSettings(image, options, &unused) : options.settings;
      ZlibHeader(settings.level, header);
      chosen = true;
    }
    const bool firstBand = queued == 0;
    const bool lastBand = queued + filled == height;
    // The band before must be written first: its strips come first in the stream.
    if (!Collect()) return false;
    // The next band's context: the last rows of this one (with its own context behind them).
    const int next = 1 - band;
    const std::uint32_t have = ctx + filled;
    const std::uint32_t keep = std::min(contextSlots, have);
    std::memcpy(Slot(next, 0), Slot(band, have - keep), static_cast<std::size_t>(keep) * slot);
    context[next] = keep;
    queued += filled;
    filled = 0;
    current = next;
    job = std::thread([this, image, ctx, firstBand, lastBand] {
      CompressBand(image, ctx, settings, options, firstBand, lastBand, header, &result);
    });
    pending = true;
    return true;
  }
};

PngImageDataStream::PngImageDataStream(std::uint32_t width, std::uint32_t height, int channels, int depth,
                                       const PngCompression& options, PngSink sink, std::size_t bandBytes)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.width = width;
  s.height = height;
  s.options = options;
  s.sink = std::move(sink);
  s.rgbaRows = channels != 1;
  s.channels = static_cast<std::size_t>(channels);
  const bool valid = width > 0 && height > 0 &&
                     (channels == 3 || channels == 4 || (channels == 1 && (depth == 1 || depth == 2 || depth == 4 || depth == 8))) &&
                     width <= (kMaxZlibStep - 1) / 4 &&
                     (options.trial || (options.settings.level >= 0 && options.settings.level <= 9));
  if (!valid) {
    s.failed = true;
    return;
  }
  s.rowBytes = s.rgbaRows ? std::size_t{width} * s.channels : (std::size_t{width} * static_cast<std::size_t>(depth) + 7) / 8;
  s.slot = s.rgbaRows ? std::size_t{width} * 4 : s.rowBytes;
  s.bandRows = static_cast<std::uint32_t>(std::clamp<std::size_t>((bandBytes ? bandBytes : kBandBytes) / s.slot, 1, height));
  // The rows whose filtered bytes fill the deflate window, and the one above them.
  s.contextSlots = static_cast<std::uint32_t>(std::min<std::size_t>((kWindow + s.rowBytes) / (s.rowBytes + 1) + 1, height));
  try {
    for (std::vector<std::uint8_t>& band : s.bands)
      band.assign((std::size_t{s.bandRows} + s.contextSlots) * s.slot, 0);
  } catch (const std::exception&) {
    s.failed = true;
  }
}

PngImageDataStream::~PngImageDataStream() = default;

std::uint8_t* PngImageDataStream::NextRow() noexcept {
  State& s = *state_;
  if (s.failed) return nullptr;
  if (s.handedOut) ++s.filled;
  s.handedOut = false;
  if (s.queued + s.filled >= s.height) return nullptr;
  if (s.filled == s.bandRows) {
    try {
      if (!s.Flush()) s.failed = true;
    } catch (const std::exception&) {
      s.failed = true;
    }
    if (s.failed) return nullptr;
  }
  s.handedOut = true;
  return s.Slot(s.current, s.context[s.current] + s.filled);
}

bool PngImageDataStream::Finish() noexcept {
  State& s = *state_;
  if (s.failed) return false;
  if (s.handedOut) ++s.filled;
  s.handedOut = false;
  s.failed = true;  // nothing more to give, whatever happens below
  if (s.queued + s.filled != s.height) return false;
  try {
    if (!s.Flush() || !s.Collect()) return false;
    // The stream's checksum in a small chunk of its own, as WriteRows writes it.
    std::uint8_t trailer[4];
    PutPngUint32(trailer, static_cast<std::uint32_t>(s.adler));
    std::vector<std::uint8_t> last;
    AppendPngChunk("IDAT", trailer, sizeof trailer, &last);
    return s.sink(last.data(), last.size());
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace host
