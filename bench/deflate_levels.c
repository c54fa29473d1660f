/* Deflating workbook parts: zlib's level 2 (how workbooks were written before) against
 * libdeflate's levels 1 to 6, on the files given (the unpacked parts of filled workbooks).
 * Prints the total compressed size and the CPU time of each.
 *
 *   cc -O2 bench/deflate_levels.c -o deflate_levels -ldeflate -lz
 *   for f in out/RUN/[a-z]*.xlsx; do python3 -m zipfile -e "$f" "parts/$(basename "$f")"; done
 *   ./deflate_levels $(find parts -type f)
 */
#include <libdeflate.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <zlib.h>

static double cpu_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  size_t raw = 0, zlib_size = 0, sizes[7] = {0};
  double zlib_cpu = 0, cpu[7] = {0};
  for (int i = 1; i < argc; i++) {
    FILE* f = fopen(argv[i], "rb");
    if (!f) {
      perror(argv[i]);
      return 1;
    }
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    rewind(f);
    char* in = malloc(n + 1);
    if (fread(in, 1, n, f) != (size_t)n) return 1;
    fclose(f);
    raw += n;
    size_t cap = n + n / 2 + 1024;
    unsigned char* out = malloc(cap);
    double t0 = cpu_seconds();
    z_stream s;
    memset(&s, 0, sizeof s);
    deflateInit2(&s, 2, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    s.next_in = (unsigned char*)in;
    s.avail_in = n;
    s.next_out = out;
    s.avail_out = cap;
    deflate(&s, Z_FINISH);
    zlib_size += s.total_out;
    deflateEnd(&s);
    zlib_cpu += cpu_seconds() - t0;
    for (int level = 1; level <= 6; level++) {
      struct libdeflate_compressor* c = libdeflate_alloc_compressor(level);
      t0 = cpu_seconds();
      sizes[level] += libdeflate_deflate_compress(c, in, n, out, cap);
      cpu[level] += cpu_seconds() - t0;
      libdeflate_free_compressor(c);
    }
    free(in);
    free(out);
  }
  printf("%zu bytes in %d files\nzlib level 2: %zu bytes, %.3f s CPU\n", raw, argc - 1, zlib_size, zlib_cpu);
  for (int level = 1; level <= 6; level++) {
    printf("libdeflate level %d: %zu bytes (%+.1f %%), %.3f s CPU\n", level, sizes[level],
           100.0 * ((double)sizes[level] / zlib_size - 1), cpu[level]);
  }
  return 0;
}
