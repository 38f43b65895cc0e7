// The part of zlib's interface the host's PNG writer uses (PngDeflate.cpp, PngChunks.cpp), for
// the WebAssembly build, which links no zlib: raw deflate streams are made by the page's
// JavaScript port of zlib's deflate (the module's deflater functions, ZlibWeb.cpp), which gives
// the same bytes as the native library for the same settings, input and flushes; the checksums
// are computed here. Only what the writer calls is declared.
#pragma once

#include <cstddef>

extern "C" {

typedef unsigned char Bytef;
typedef unsigned int uInt;
typedef unsigned long uLong;
typedef long z_off_t;

struct z_stream_s {
  const Bytef* next_in;
  uInt avail_in;
  uLong total_in;
  Bytef* next_out;
  uInt avail_out;
  uLong total_out;
  int handle;  // the JavaScript deflater's; 0 before deflateInit2
};
typedef struct z_stream_s z_stream;
typedef z_stream* z_streamp;

#define Z_NO_FLUSH 0
#define Z_SYNC_FLUSH 2
#define Z_FINISH 4
#define Z_OK 0
#define Z_STREAM_END 1
#define Z_STREAM_ERROR (-2)
#define Z_MEM_ERROR (-4)
#define Z_DEFLATED 8
#define Z_FILTERED 1
#define Z_DEFAULT_STRATEGY 0

int deflateInit2(z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy);
int deflateReset(z_streamp strm);
int deflateSetDictionary(z_streamp strm, const Bytef* dictionary, uInt dictLength);
int deflate(z_streamp strm, int flush);
int deflateEnd(z_streamp strm);
uLong deflateBound(z_streamp strm, uLong sourceLen);

uLong adler32_z(uLong adler, const Bytef* buf, std::size_t len);
uLong adler32_combine(uLong adler1, uLong adler2, z_off_t len2);
uLong crc32_z(uLong crc, const Bytef* buf, std::size_t len);

}  // extern "C"
