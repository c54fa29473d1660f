// Every C++ allocation of the Windows build (strings, vectors, maps: nearly all that marbek
// allocates) goes to mimalloc instead of the C runtime's malloc, which takes each block from a
// Windows heap behind a lock and gives each large block fresh pages from the system. Under Wine,
// two million small strings took 0.72 s with that malloc, 0.12 s with glibc's on Linux and
// 0.08 s with mimalloc; the heap's own calls were about a tenth of `title` and `export`, and
// first writes into fresh pages about a fifth of `export`. C code (zlib, libjpeg, curl) keeps
// the C runtime's malloc; memory is always freed by the allocator that gave it.
#include <mimalloc-new-delete.h>
