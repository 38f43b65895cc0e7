/* Shared by the peer harnesses: a monotonic clock, medians, and the one output line that
 * scripts/bench reads. Each harness times only its peer's own call (load or save), never
 * start-up, and computes its pixel sum (R + G + B of every pixel) after the timing. */
#ifndef BENCH_PEERS_COMMON_H
#define BENCH_PEERS_COMMON_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static inline double bench_now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

static inline int bench_cmp(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

/* Sorts t[0..n) and answers its median; *best gets the smallest. */
static inline double bench_median(double* t, int n, double* best) {
  qsort(t, (size_t)n, sizeof *t, bench_cmp);
  *best = t[0];
  return n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
}

static inline int bench_iters(int argc, char** argv, int index) {
  int n = argc > index ? atoi(argv[index]) : 1;
  return n < 1 ? 1 : n > 1000 ? 1000 : n;
}

static inline int bench_want_sum(void) {
  const char* s = getenv("BENCH_SUM");
  return s && strcmp(s, "1") == 0;
}

#define BENCH_MAX_ITERS 1000

#endif
