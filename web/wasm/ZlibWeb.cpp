// zlib's deflate interface for the host's PNG writer in the WebAssembly build (zlib/zlib.h): each
// stream is a deflater on the JavaScript side (the module's deflaterOpen, deflaterReset,
// deflaterPrime, deflaterPush and deflaterClose, over a port of zlib's deflate), fed the stream's input and drained into its
// output as zlib's deflate() is. The checksums are Adler-32 and the CRC-32 of PNG, computed here.
#include <emscripten.h>

#include <array>
#include <cstdint>

#include "zlib.h"

// A deflater with zlib's settings: a handle above 0, or 0 when the module has none.
EM_JS(int, bmpf_deflater_open, (int level, int windowBits, int memLevel, int strategy), {
  var open = Module["deflaterOpen"];
  if (!open) return 0;
  try {
    return open(level, windowBits, memLevel, strategy) | 0;
  } catch (e) {
    return 0;
  }
});

// Starts the stream again with the same settings; 1 when it did.
EM_JS(int, bmpf_deflater_reset, (int handle), {
  try {
    return Module["deflaterReset"](handle) ? 1 : 0;
  } catch (e) {
    return 0;
  }
});

// Sets the dictionary (before any input); 1 when it did.
EM_JS(int, bmpf_deflater_prime, (int handle, const Bytef* dictionary, uInt size), {
  try {
    return Module["deflaterPrime"](handle, HEAPU8.slice(dictionary, dictionary + size)) ? 1 : 0;
  } catch (e) {
    return 0;
  }
});

// Takes size bytes of input (0 for none), at flush; copies at most room bytes of what the stream
// has made to output. The bytes copied, with 2^30 added when more are waiting, or -1 when it failed.
EM_JS(int, bmpf_deflater_push, (int handle, const Bytef* input, uInt size, int flush, Bytef* output, uInt room), {
  try {
    var d = Module["deflaterPush"](handle, HEAPU8.subarray(input, input + size), flush);
    var n = Math.min(room, d.pending.length - d.taken);
    HEAPU8.set(d.pending.subarray(d.taken, d.taken + n), output);
    d.taken += n;
    var more = d.taken < d.pending.length;
    if (!more) {
      d.pending = new Uint8Array(0);
      d.taken = 0;
    }
    return n + (more ? 1073741824 : 0);
  } catch (e) {
    return -1;
  }
});

EM_JS(void, bmpf_deflater_close, (int handle), {
  try {
    Module["deflaterClose"](handle);
  } catch (e) {
  }
});

namespace {

int Handle(const z_stream* strm) { return strm && strm->handle > 0 ? strm->handle : 0; }

}  // namespace

extern "C" {

int deflateInit2(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy) {
  if (!strm || method != Z_DEFLATED) return Z_STREAM_ERROR;
  const int handle = bmpf_deflater_open(level, windowBits, memLevel, strategy);
  if (handle <= 0) return Z_MEM_ERROR;
  strm->handle = handle;
  strm->total_in = strm->total_out = 0;
  return Z_OK;
}

int deflateReset(z_streamp strm) {
  const int handle = Handle(strm);
  if (!handle || !bmpf_deflater_reset(handle)) return Z_STREAM_ERROR;
  strm->total_in = strm->total_out = 0;
  return Z_OK;
}

int deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength) {
  const int handle = Handle(strm);
  return handle && bmpf_deflater_prime(handle, dictionary, dictLength) ? Z_OK : Z_STREAM_ERROR;
}

int deflate(z_streamp strm, int flush) {
  const int handle = Handle(strm);
  if (!handle || (flush != Z_NO_FLUSH && flush != Z_SYNC_FLUSH && flush != Z_FINISH)) return Z_STREAM_ERROR;
  const int r = bmpf_deflater_push(handle, strm->next_in, strm->avail_in, flush, strm->next_out, strm->avail_out);
  if (r < 0) return Z_STREAM_ERROR;
  const bool more = (r & (1 << 30)) != 0;
  const uInt made = static_cast<uInt>(r & ((1 << 30) - 1));
  strm->total_in += strm->avail_in;
  strm->next_in += strm->avail_in;
  strm->avail_in = 0;
  strm->next_out += made;
  strm->avail_out -= made;
  strm->total_out += made;
  return flush == Z_FINISH && !more ? Z_STREAM_END : Z_OK;
}

int deflateEnd(z_streamp strm) {
  const int handle = Handle(strm);
  if (!handle) return Z_STREAM_ERROR;
  bmpf_deflater_close(handle);
  strm->handle = 0;
  return Z_OK;
}

// zlib's bound for a stream of stored blocks at worst, and room for the flush markers.
uLong deflateBound(z_streamp, uLong sourceLen) {
  return sourceLen + (sourceLen >> 12) + (sourceLen >> 14) + (sourceLen >> 25) + 13;
}

uLong adler32_z(uLong adler, const Bytef* buf, std::size_t len) {
  constexpr std::uint32_t kBase = 65521;
  std::uint32_t a = static_cast<std::uint32_t>(adler & 0xFFFF), b = static_cast<std::uint32_t>((adler >> 16) & 0xFFFF);
  while (len > 0) {
    // 5552 bytes at most between reductions: b stays below 2^32.
    const std::size_t n = len < 5552 ? len : 5552;
    for (std::size_t i = 0; i < n; ++i) {
      a += buf[i];
      b += a;
    }
    a %= kBase;
    b %= kBase;
    buf += n;
    len -= n;
  }
  return (uLong{b} << 16) | a;
}

// The Adler-32 of two pieces joined, from each one's and the second's length: the first's sum
// counts len2 more times into the second half.
uLong adler32_combine(uLong adler1, uLong adler2, z_off_t len2) {
  constexpr std::uint64_t kBase = 65521;
  if (len2 < 0) return 0xFFFFFFFFu;
  const std::uint64_t rem = static_cast<std::uint64_t>(len2) % kBase;
  const std::uint64_t a1 = adler1 & 0xFFFF, b1 = (adler1 >> 16) & 0xFFFF;
  const std::uint64_t a2 = adler2 & 0xFFFF, b2 = (adler2 >> 16) & 0xFFFF;
  const std::uint64_t a = (a1 + a2 + kBase - 1) % kBase;
  const std::uint64_t b = (b1 + b2 + rem * a1 + kBase * 2 - rem) % kBase;
  return static_cast<uLong>((b << 16) | a);
}

uLong crc32_z(uLong crc, const Bytef* buf, std::size_t len) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t c = static_cast<std::uint32_t>(crc) ^ 0xFFFFFFFFu;
  for (std::size_t i = 0; i < len; ++i) c = table[(c ^ buf[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // extern "C"
