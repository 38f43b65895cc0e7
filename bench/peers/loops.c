/* The bounds the filter is measured against, no codec at all:
 *   loop-read decode FILE [ITERS]   read() in 64 KiB pieces, a row copy and a call per row
 *   loop-write encode FILE plain [ITERS] [OUT]
 *                                   the file's rows held in memory, then open, header, one
 *                                   write() per row, close
 * For an RLE file the read loop reads every byte of the file and makes as many row copies and
 * calls as the image has rows, of the decoded row size, spread over the reads: the I/O and the
 * row traffic of a decoder without the decoding. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"

enum { kChunk = 65536 };

struct header {
  uint32_t offset;
  int32_t width, height;
  uint16_t bpp;
  uint32_t compression;
};

static uint32_t u32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static int parse(const unsigned char* b, size_t n, struct header* h) {
  if (n < 54 || b[0] != 'B' || b[1] != 'M') return 0;
  h->offset = u32(b + 10);
  h->width = (int32_t)u32(b + 18);
  h->height = (int32_t)u32(b + 22);
  h->bpp = (uint16_t)(b[28] | b[29] << 8);
  h->compression = u32(b + 30);
  if (h->height < 0) h->height = -h->height;
  return h->width > 0 && h->height > 0;
}

static size_t stride(const struct header* h) {
  return ((size_t)h->width * h->bpp + 31) / 32 * 4;
}

/* The consumer: looks at two bytes of every row. */
static uint64_t g_touch;
__attribute__((noinline)) static int on_row(const unsigned char* row, int index) {
  g_touch += (uint64_t)row[0] + row[1] + (uint64_t)index;
  return 1;
}

static int read_loop(const char* path, struct header* h) {
  static unsigned char buffer[kChunk];
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return close(fd), 0;
  ssize_t got = read(fd, buffer, kChunk);
  if (got <= 0 || !parse(buffer, (size_t)got, h) || h->offset > (uint64_t)got) return close(fd), 0;
  const size_t bpl = stride(h);
  const uint64_t data = (uint64_t)st.st_size - h->offset;
  const int rle = h->compression == 1 || h->compression == 2;
  unsigned char* row = malloc(bpl);
  if (!row) return close(fd), 0;
  size_t pos = h->offset, fill = (size_t)got, have = 0; /* have: bytes of row gathered */
  uint64_t consumed = 0;
  int r = 0;
  while (r < h->height) {
    if (pos >= fill) {
      got = read(fd, buffer, kChunk);
      if (got <= 0) break;
      pos = 0;
      fill = (size_t)got;
    }
    size_t n = fill - pos;
    if (rle) {
      consumed += n;
      uint64_t due = consumed >= data ? (uint64_t)h->height : consumed * (uint64_t)h->height / data;
      for (; r < (int)due; ++r) {
        memcpy(row, buffer + (bpl <= kChunk ? ((size_t)r * 64u) % (kChunk - bpl + 1) : 0),
               bpl <= kChunk ? bpl : kChunk);
        on_row(row, r);
      }
      pos = fill;
      continue;
    }
    if (n > bpl - have) n = bpl - have;
    memcpy(row + have, buffer + pos, n);
    have += n;
    pos += n;
    if (have == bpl) {
      on_row(row, r++);
      have = 0;
    }
  }
  free(row);
  close(fd);
  return r == h->height;
}

static int decode(const char* path, int iters) {
  double t[BENCH_MAX_ITERS], best;
  struct header h = {0};
  for (int i = 0; i < iters; ++i) {
    double start = bench_now();
    int ok = read_loop(path, &h);
    t[i] = bench_now() - start;
    if (!ok) {
      fprintf(stderr, "loop-read: cannot read %s\n", path);
      return 3;
    }
  }
  double median = bench_median(t, iters, &best);
  printf("peer=read-loop w=%d h=%d out=rows-%dbit iters=%d best_s=%.6f median_s=%.6f\n", h.width,
         h.height, h.bpp, iters, best, median);
  return 0;
}

static int encode(const char* path, const char* mode, int iters, const char* out) {
  int fd = open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return 3;
  unsigned char* file = malloc((size_t)st.st_size);
  if (!file) return 3;
  size_t done = 0;
  while (done < (size_t)st.st_size) {
    ssize_t n = read(fd, file + done, (size_t)st.st_size - done);
    if (n <= 0) return 3;
    done += (size_t)n;
  }
  close(fd);
  struct header h;
  if (!parse(file, done, &h) || h.compression == 1 || h.compression == 2) return 3;
  if (strcmp(mode, "none") == 0) {
    printf("peer=write-loop mode=none median_s=0 out_bytes=0\n");
    return 0;
  }
  const size_t bpl = stride(&h);
  if (h.offset + bpl * (uint64_t)h.height > done) return 3;
  char target[4096];
  if (out)
    snprintf(target, sizeof target, "%s", out);
  else
    snprintf(target, sizeof target, "/tmp/loop-write-%d.bmp", (int)getpid());
  double t[BENCH_MAX_ITERS], best;
  for (int i = 0; i < iters; ++i) {
    double start = bench_now();
    int w = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (w < 0) return 3;
    int ok = write(w, file, h.offset) == (ssize_t)h.offset;
    for (int32_t y = 0; y < h.height && ok; ++y)
      ok = write(w, file + h.offset + (size_t)y * bpl, bpl) == (ssize_t)bpl;
    ok = close(w) == 0 && ok;
    t[i] = bench_now() - start;
    if (!ok) return 3;
  }
  struct stat os;
  long long bytes = stat(target, &os) == 0 ? (long long)os.st_size : 0;
  if (!out) unlink(target);
  printf("peer=write-loop mode=%s median_s=%.6f out_bytes=%lld\n", mode, bench_median(t, iters, &best),
         bytes);
  free(file);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "decode") == 0) return decode(argv[2], bench_iters(argc, argv, 3));
  if (argc >= 4 && strcmp(argv[1], "encode") == 0)
    return encode(argv[2], argv[3], bench_iters(argc, argv, 4), argc >= 6 ? argv[5] : NULL);
  fprintf(stderr, "usage: loops decode FILE [ITERS] | encode FILE plain|none [ITERS] [OUT]\n");
  return 2;
}
