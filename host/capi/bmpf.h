/* bmpf: reading and writing Windows and OS/2 bitmaps, RLE bitmaps, icons and cursors from a
 * program, in a few calls. The library loads the filter and the kernel stand-in itself; a
 * program sees files, pages and 8-bit RGBA pixels (red, green, blue, alpha; rows top first).
 *
 * Plain C (C99 and later, C++11 and later). Every call but bmpf_context_new, bmpf_context_free,
 * bmpf_last_error, bmpf_save_options_init and bmpf_free answers BMPF_OK (0) or a negative
 * BMPF_ERR_ code, and on failure leaves a sentence in the context (bmpf_last_error).
 *
 * A context is used by one thread at a time; contexts on different threads work in parallel.
 * Every file the library writes is written beside its target and moved over it only when
 * complete: a failed call leaves an existing file as it was.
 *
 * The layouts of bmpf_info, bmpf_save_options, bmpf_raw_geometry, bmpf_picture and
 * bmpf_indexed_info are part of the library's interface: a change of one changes the library's
 * major version (libbmpf.so.N). bmpf_page_entry may grow at its end: its size is passed. */
#ifndef BMPF_H
#define BMPF_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(BMPF_BUILDING_LIBRARY)
#define BMPF_API __declspec(dllexport)
#else
#define BMPF_API __declspec(dllimport)
#endif
#else
#define BMPF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* BMPF_VERSION_MAJOR, BMPF_VERSION_MINOR, BMPF_VERSION_PATCH and BMPF_VERSION_STRING ("2.2.0"):
 * the version this header came with; bmpf_version() is the library's. */
#include "bmpf_version.h"

/* Result codes. The negative codes from -1 to -311 are the filter's own (same numbers, same
 * meaning); the codes from -1000 on are the library's. */
typedef int bmpf_status;
enum {
  BMPF_OK = 0,
  BMPF_ERR_NOMEM = -1,             /* out of memory, or an image larger than the library takes */
  BMPF_ERR_SEEK = -4,
  BMPF_ERR_WRITE = -5,             /* a file could not be written */
  BMPF_ERR_READ = -7,              /* the file ends too early */
  BMPF_ERR_FORMAT = -9,            /* not a bitmap, icon or cursor file */
  BMPF_ERR_OPEN = -10,             /* the file cannot be opened */
  BMPF_ERR_TOO_LARGE = -11,        /* too large for the format */
  BMPF_ERR_BAD_PARAM = -13,        /* an argument the filter refuses */
  BMPF_ERR_CREATE = -14,           /* the output cannot be created */
  BMPF_ERR_SAVE_UNSUPPORTED = -16, /* the format cannot be saved this way */
  BMPF_ERR_BAD_BPP = -27,          /* a depth the format does not take */
  BMPF_ERR_DISPLAY_NOT_LOADED = -30,
  BMPF_ERR_BAD_PAGE = -310,        /* no such page */
  BMPF_ERR_ONLY_PAGE = -311,       /* the last page of a file cannot be deleted */
  BMPF_ERR_ARGUMENT = -1000,       /* a null pointer, a bad size or stride, an unknown format name */
  BMPF_ERR_BUFFER = -1001,         /* the caller's buffer is too small for the image */
  BMPF_ERR_UNSUPPORTED = -1002,    /* the file is described but its pixels cannot be read */
  BMPF_ERR_LIBRARY = -1003,        /* the filter or the display library could not be loaded */
  BMPF_ERR_DESCRIBED_ONLY = -1004  /* bmpf_describe: the page is described only as far as its
                                    * header goes (the fields it gives are filled, the others 0)
                                    * and cannot be loaded */
};

typedef struct bmpf_context bmpf_context; /* opaque; one thread at a time */

/* The description of one page, the fields `bmpf info --json` shows, under the same names.
 * format: the page's own form: "bmp" (also for 52- to 124-byte Windows headers), "bmp-rle",
 * "os2" (16- to 64-byte OS/2 headers), "os2-core", "ico", "cur", "ico-png" (a page stored as
 * PNG data; the icon's other pages are "ico"), "png"; compression: "none", "rle4", "rle8",
 * "bitfields" or "png" (and "jpeg", "huffman1d", "rle24", "unknown" for data the library does
 * not load); orientation: "bottom-up" or
 * "top-down". page and pages are 1 for bitmap files; hotspot_x and hotspot_y are a cursor
 * page's hot spot, 0 for other files. */
typedef struct bmpf_info {
  int32_t width, height, bits_per_pixel, page, pages, hotspot_x, hotspot_y, x_dpi, y_dpi;
  char format[16], compression[16], orientation[16];
  /* format_code: the filter's format code (bmpf info's format_code; 74 for every extended
   * header); header_size: the information header's bytes, 0 for PNG data. */
  int32_t format_code, header_size;
} bmpf_info;

/* How RGBA pixels are written. A null pointer to options means the defaults, which
 * bmpf_save_options_init also sets:
 *   alpha_threshold 128   icon and cursor pages: alpha below it is transparent in the AND mask
 *   hotspot_x/y     -1    cursors: the hot spot written into the page's directory entry;
 *                         -1 keeps the filter's (0, 0)
 *   dither_percent  100   palette outputs with more colours than the palette holds: the
 *                         quantizer's dithering, 0 (none) to 100 (full)
 *   background_rgb  0xFFFFFF  outputs without a mask (bitmaps, OS/2 bitmaps): pixels are
 *                         composited over this colour (0xRRGGBB)
 *   png_page        0     icon pages: 1 stores the page as PNG data (32 bits, alpha kept) */
typedef struct bmpf_save_options {
  int alpha_threshold, hotspot_x, hotspot_y, dither_percent;
  uint32_t background_rgb;
  int png_page;
} bmpf_save_options;

/* A static initialiser with the defaults: bmpf_save_options o = BMPF_SAVE_OPTIONS_DEFAULT; */
#define BMPF_SAVE_OPTIONS_DEFAULT {128, -1, -1, 100, 0xFFFFFFu, 0}

/* Sets *options to the defaults. */
BMPF_API void bmpf_save_options_init(bmpf_save_options* options);

/* A context over the filter at filter_path (an absolute path), or, when it is NULL, the filter
 * installed beside this library (the environment variable BMPF_FILTER, when set, names another).
 * Never NULL except when out of memory: a context whose filter failed to load answers
 * BMPF_ERR_LIBRARY to every call, and bmpf_last_error says why. */
BMPF_API bmpf_context* bmpf_context_new(const char* filter_path);
/* Frees the context; NULL does nothing. */
BMPF_API void bmpf_context_free(bmpf_context* ctx);
/* The sentence of the last failure, as the bmpf command words it ("a.bmp: not a bitmap, icon
 * or cursor file (ERR_FORMAT -9)"); "" after a success. Owned by ctx, valid until the next call
 * on it. A NULL ctx gives a fixed sentence. */
BMPF_API const char* bmpf_last_error(const bmpf_context* ctx);
/* The library's words for a status code ("not a bitmap, icon or cursor file"); never NULL. */
BMPF_API const char* bmpf_status_text(bmpf_status status);
/* The library's version, "MAJOR.MINOR.PATCH" (what `bmpf --version` shows); static, never NULL.
 * A program built against another header may compare it with BMPF_VERSION_STRING. */
BMPF_API const char* bmpf_version(void);

/* Describes page `page` (from 1; BMPF_ERR_BAD_PAGE for a page the file does not have) of a file;
 * BMPF_ERR_DESCRIBED_ONLY (out filled as far as the header goes) for a page the filter describes
 * but cannot load. A PNG
 * file (which the loads also take) is described as one 32-bit top-down page, format "png".
 * The context keeps the description of the last icon or cursor of several pages it described or
 * loaded a later page of (read in one pass over its directory, and a small temporary file) until
 * it is asked about another file or the file changes: describing or loading each page in turn
 * takes time linear in the page count. */
BMPF_API bmpf_status bmpf_describe(bmpf_context* ctx, const char* path, int page, bmpf_info* out);

/* Loads page `page` of a file (any file the filter reads, or a PNG file) as RGBA into the
 * caller's buffer: rows top first, `stride` bytes apart (at least 4 × width), `size` bytes in
 * all (at least stride × (height − 1) + 4 × width). Describe first for the size. rgba NULL
 * with size 0 loads the page and answers its failure, or BMPF_ERR_BUFFER when it loads. Icon and
 * cursor pages have their AND mask in the alpha (0 or 255) or their own alpha; bitmaps are
 * opaque. */
BMPF_API bmpf_status bmpf_load_rgba(bmpf_context* ctx, const char* path, int page, uint8_t* rgba,
                                    size_t stride, size_t size);

/* Writes RGBA pixels (rows top first, stride bytes apart) as a new file, or in place of an
 * existing one. format: the name `bmpf convert --format` takes ("png", "bmp", "bmp-rle", "os2",
 * "os2-core", "ico", "ico-png", "cur"); bits: the depth, or 0 for the command's choice for a
 * 32-bit source (32 for "bmp" and "ico-png"; for "ico" and "cur" the icon layout: 32 bits
 * with alpha and the mask for a picture with partly transparent pixels, else the smallest
 * exact depth of 1, 4, 8 and 24, and an "ico" picture of 256 pixels as PNG data; 24 for the
 * others). "bmp-rle" writes RLE8 at 8
 * bits and RLE4 at 4; at other depths it writes an uncompressed bitmap. */
BMPF_API bmpf_status bmpf_save_rgba(bmpf_context* ctx, const char* path, const char* format,
                                    int bits, const uint8_t* rgba, int width, int height,
                                    size_t stride, const bmpf_save_options* options);
/* bmpf_save_rgba over rows of red, green and blue (3 bytes a pixel, stride at least 3 x width),
 * every pixel opaque: the bitmaps without a mask are written from these rows as they are. */
BMPF_API bmpf_status bmpf_save_rgb(bmpf_context* ctx, const char* path, const char* format,
                                   int bits, const uint8_t* rgb, int width, int height,
                                   size_t stride, const bmpf_save_options* options);

/* Icon and cursor files: inserts a page before page `at` (from 1; -1 appends), replaces page
 * `page`, or deletes page `page` (BMPF_ERR_ONLY_PAGE for the last one). bits 0: 32 for a PNG
 * page, else the icon layout of bmpf_save_rgba. The edited file is written compact. */
BMPF_API bmpf_status bmpf_page_insert(bmpf_context* ctx, const char* path, int at,
                                      const uint8_t* rgba, int width, int height, size_t stride,
                                      int bits, const bmpf_save_options* options);
BMPF_API bmpf_status bmpf_page_replace(bmpf_context* ctx, const char* path, int page,
                                       const uint8_t* rgba, int width, int height, size_t stride,
                                       int bits, const bmpf_save_options* options);
BMPF_API bmpf_status bmpf_page_delete(bmpf_context* ctx, const char* path, int page);

/* The same over a file's bytes in memory. bmpf_save_rgba_memory hands back the new file's
 * bytes in *out (free them with bmpf_free) and their count in *n; on failure *out is NULL. */
BMPF_API bmpf_status bmpf_describe_memory(bmpf_context* ctx, const void* data, size_t n, int page,
                                          bmpf_info* out);
BMPF_API bmpf_status bmpf_load_rgba_memory(bmpf_context* ctx, const void* data, size_t n, int page,
                                           uint8_t* rgba, size_t stride, size_t size);
BMPF_API bmpf_status bmpf_save_rgba_memory(bmpf_context* ctx, const char* format, int bits,
                                           const uint8_t* rgba, int width, int height,
                                           size_t stride, const bmpf_save_options* options,
                                           void** out, size_t* n);
BMPF_API bmpf_status bmpf_save_rgb_memory(bmpf_context* ctx, const char* format, int bits,
                                          const uint8_t* rgb, int width, int height,
                                          size_t stride, const bmpf_save_options* options,
                                          void** out, size_t* n);
/* Frees what bmpf_save_rgba_memory, bmpf_save_rgb_memory and bmpf_load_rgba_alloc returned; NULL
 * does nothing. Free those blocks with this call alone, never with free(): a large one is a
 * block of the library's own mapping. */
BMPF_API void bmpf_free(void* p);

/* bmpf_load_rgba that also answers the page's size: *width and *height (either may be NULL)
 * are set whenever the page loads, also when the answer is BMPF_ERR_BUFFER, so that a call with
 * rgba NULL and size 0 (stride not looked at) gives the size and a second fills the buffer,
 * with no window between a description and the load for the file to change in. Rows as
 * bmpf_load_rgba's; height is the number of rows (never negative). */
BMPF_API bmpf_status bmpf_load_rgba_sized(bmpf_context* ctx, const char* path, int page, uint8_t* rgba,
                                          size_t stride, size_t size, int32_t* width, int32_t* height);

/* bmpf_load_rgba into a block the library allocates at the page's size: on success *rgba holds
 * *width × *height × 4 bytes, rows top first and 4 × *width bytes apart; free it with bmpf_free.
 * The file is opened once for the description and the pixels, which are decoded once, straight
 * into the block: no size to ask for first, no window for the file to change in. The same
 * failures, sentences, limits, strict refusal and read report (bmpf_last_report) as
 * bmpf_load_rgba; on failure *rgba is NULL and the sizes 0. None of the three pointers may be
 * NULL (BMPF_ERR_ARGUMENT). */
BMPF_API bmpf_status bmpf_load_rgba_alloc(bmpf_context* ctx, const char* path, int page, uint8_t** rgba,
                                          int32_t* width, int32_t* height);

/* A palette page as stored, as bmpf_load_indexed gives it: its size, its depth (1, 4 or 8),
 * and the palette it is drawn with, `colours` (1 << bits) red-green-blue triples; entries the
 * file does not give are black, the ones after `colours` 0. */
typedef struct bmpf_indexed_info {
  int32_t width, height, bits_per_pixel, colours;
  uint8_t palette[256 * 3];
} bmpf_indexed_info;

/* Loads page `page` of a palette page (bitmaps of 1, 4 and 8 bits, uncompressed, RLE or OS/2,
 * and icon and cursor pages in bitmap form of those depths) as its palette indices, one byte
 * per pixel, rows top first, `stride` bytes apart (at least width), `size` bytes in all (at
 * least stride × (height − 1) + width). *out is filled whenever the page loads, also when the
 * answer is BMPF_ERR_BUFFER (indices NULL with size 0 asks for it). An icon or cursor page's
 * transparency (its AND mask) is the alpha of bmpf_load_rgba. BMPF_ERR_BAD_BPP for a page of
 * more than 8 bits or of PNG data, which bmpf_load_rgba loads. */
BMPF_API bmpf_status bmpf_load_indexed(bmpf_context* ctx, const char* path, int page, uint8_t* indices,
                                       size_t stride, size_t size, bmpf_indexed_info* out);

/* Whole files, as the bmpf command writes and lists them. */

/* Converts the file src into dst, as `bmpf convert SRC DST --format FORMAT [--page N]
 * [--bits N]` does. format: a name bmpf_save_rgba takes. page 0: the command's default, which
 * for an icon or cursor written from an icon or cursor is every page, each in its own form
 * (depth, bitmap or PNG data, hot spot), and otherwise page 1; else that page only
 * (BMPF_ERR_BAD_PAGE for a page the file does not have). bits 0: the command's default. From
 * options: the alpha threshold, the dithering, the background and a cursor's hot spot (-1, -1:
 * each page's own, else 0, 0; any other hot spot is for "cur" only, BMPF_ERR_ARGUMENT
 * otherwise); png_page is not looked at ("ico-png" stores every page as PNG data). dst changes
 * once, whole, or not at all. A source whose data ends early or has faults is converted with the
 * first such page in bmpf_last_report and bmpf_last_warning; under bmpf_set_strict it is refused
 * (BMPF_ERR_READ) and dst is left as it was. */
BMPF_API bmpf_status bmpf_convert(bmpf_context* ctx, const char* src, const char* dst, const char* format,
                                  int page, int bits, const bmpf_save_options* options);

/* One picture for bmpf_make_icon: 8-bit RGBA rows, top first, stride bytes apart (at least
 * 4 × width). The pixels stay the caller's; they are read during the call only. */
typedef struct bmpf_picture {
  const uint8_t* rgba;
  int32_t width, height;
  size_t stride;
} bmpf_picture;

/* Writes an icon or cursor file whole, as `bmpf convert IN... OUT [--sizes LIST] [--bits N]`
 * does with PNG files of the pictures: format "ico", "ico-png" or "cur"; one page per picture,
 * in order, or, when nsizes is not 0, one square page per size (1 to 256 pixels) resampled from
 * the one picture (count 1). bits: every page's depth, or 0 for the library's choice for each
 * page. From options: the alpha threshold, the dithering, the background and a cursor's hot spot
 * (every page's; with sizes, in the picture's pixels, scaled onto each page; -1, -1: 0, 0);
 * png_page is not looked at (pages of 256 pixels are PNG data, "ico-png" makes every page PNG
 * data). The file changes once, with every page, or not at all. */
BMPF_API bmpf_status bmpf_make_icon(bmpf_context* ctx, const char* path, const char* format, int bits,
                                    const bmpf_picture* pictures, size_t count, const int32_t* sizes,
                                    size_t nsizes, const bmpf_save_options* options);

/* One page of an icon or cursor file, as `bmpf pages --json` lists it. The structure may grow
 * at its end in later versions: a caller passes sizeof(bmpf_page_entry) to bmpf_pages, and the
 * library fills only what that size holds. */
typedef struct bmpf_page_entry {
  int32_t page, width, height, bits_per_pixel;
  char kind[8];        /* how the page is stored: "bitmap" or "png" */
  uint32_t bytes;      /* the size of the page's data, as its directory entry gives it */
  int32_t has_hotspot; /* 1 for a cursor page, whose hot spot follows; else 0 and 0, 0 */
  int32_t hotspot_x, hotspot_y;
} bmpf_page_entry;

/* Lists the pages of an icon or cursor file, in file order: *count is set to the number of
 * pages and out[0] to out[capacity - 1] are filled as far as there are pages (entries
 * entry_size bytes apart; entry_size at least the size of this header's bmpf_page_entry, which
 * is what the library fills of each). BMPF_ERR_BUFFER when capacity is smaller than *count
 * (out NULL with capacity 0 asks for the count). A bitmap or PNG file has no pages:
 * BMPF_ERR_ARGUMENT. */
BMPF_API bmpf_status bmpf_pages(bmpf_context* ctx, const char* path, bmpf_page_entry* out, size_t capacity,
                                size_t entry_size, size_t* count);

/* What a load found wrong with the pixel data of a page that it read anyway, as bmpf warns of
 * it. The structure may grow at its end in later versions: a caller passes its size, and the
 * library fills only what that size holds. Rows are file rows, from 0 in the file's own order
 * (row 0 of a bottom-up page is its bottom row). */
typedef struct bmpf_read_report {
  int32_t truncated;   /* 1: the pixel data ends before the last row; the rest of the page is blank */
  int32_t end_row;     /* the row inside which the data ended; -1 when it did not */
  int32_t height;      /* the page's rows */
  uint32_t faults;     /* BMPF_FAULT_ bits below; 0 for sound data */
  int32_t fault_row;   /* the first row with RLE codes outside the picture (height: after the
                          last row); -1 */
  int32_t index_row;   /* the first row with a palette index past the stored colours; -1 */
  int32_t colours;     /* the colours the palette stores, with BMPF_FAULT_INDEX_PAST_PALETTE */
} bmpf_read_report;

enum {
  BMPF_FAULT_PAST_ROW_END = 0x1,       /* RLE codes run past a row's end: pixels dropped */
  BMPF_FAULT_PAST_LAST_ROW = 0x2,      /* RLE codes go on after the last row: not read */
  BMPF_FAULT_INDEX_PAST_PALETTE = 0x4  /* indices past the stored colours: drawn black */
};

/* The report of the page the last load on ctx read (bmpf_load_rgba, bmpf_load_rgba_sized, bmpf_load_rgba_alloc,
 * bmpf_load_rgba_memory, bmpf_load_indexed, bmpf_load_raw_rgba), also when it answered
 * BMPF_ERR_BUFFER; all sound (rows -1) before any load and after a load that failed. size:
 * sizeof(bmpf_read_report), at least the first three fields. */
BMPF_API bmpf_status bmpf_last_report(const bmpf_context* ctx, bmpf_read_report* out, size_t size);
/* The warning bmpf prints for that page, without "bmpf: ": "a.bmp: the RLE data ends at row 57
 * of 128; the rest is blank"; "" for a sound page. Owned by ctx, valid until its next call. */
BMPF_API const char* bmpf_last_warning(const bmpf_context* ctx);
/* Loads page `page` of a file to report on its data, as `bmpf info` does (a file whose plain
 * rows are all there and whose palette is whole is not decoded). The same failures as
 * bmpf_load_rgba; bmpf_last_report and bmpf_last_warning then describe the page. */
BMPF_API bmpf_status bmpf_check(bmpf_context* ctx, const char* path, int page, bmpf_read_report* out, size_t size);
/* strict 1: the loads on ctx refuse a page whose data ends early or has faults, as
 * `bmpf convert --strict` does (BMPF_ERR_READ, the report still filled); 0 (the default) reads
 * it with the rest blank. */
BMPF_API void bmpf_set_strict(bmpf_context* ctx, int strict);

/* Headerless pixel data (a file of rows and nothing else): its geometry, as `bmpf convert
 * --raw` takes it. format: "raw", "raw-rle4", "raw-rle8" or "raw-bitfields"; height < 0: the
 * first row is the top row; offset: where the data starts in the file; palette: `colours`
 * blue-green-red-x entries, or NULL for the default palette; masks: red, green and blue masks
 * of 16-bit bitfields, or NULL for 5-5-5. */
typedef struct bmpf_raw_geometry {
  int32_t width, height, bits_per_pixel;
  int64_t offset;
  const char* format;
  const uint8_t* palette;
  int32_t colours;
  const uint32_t* masks;
} bmpf_raw_geometry;

/* Loads headerless data as RGBA (buffer rules as bmpf_load_rgba, size |height| rows). */
BMPF_API bmpf_status bmpf_load_raw_rgba(bmpf_context* ctx, const char* path,
                                        const bmpf_raw_geometry* geometry, uint8_t* rgba,
                                        size_t stride, size_t size);

#ifdef __cplusplus
}
#endif

#endif
