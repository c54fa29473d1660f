// Every C++ allocation of the Windows build (strings, vectors, maps: nearly all that marbek
// allocates) goes to mimalloc instead of the C runtime's malloc, which takes each block from a
// Windows heap behind a lock and gives each large block fresh pages. Under Wine, two million
// small strings took 0.72 s with that malloc, 0.12 s with glibc's on Linux and 0.08 s with
// mimalloc; the heap's own calls were about a tenth of `title` and `export`, and first writes
// into fresh pages about a fifth of `export`. C code (zlib, libjpeg, curl) keeps the C runtime's
// malloc; memory is always freed by the allocator that gave it.
#include <mimalloc-new-delete.h>
#include <mimalloc.h>

namespace {

// Freed memory stays with the process for its next allocation, as glibc's heap keeps it,
// instead of going back to Windows and costing a page fault per page when used again: `export`
// of 30,000 products made 60,000 page faults with it handed back, 47,000 kept (Linux: 33,000).
// marbek's peak memory is what it keeps. mimalloc fixes the choice for each segment it makes,
// so it is made before any other static object allocates.
struct KeepFreedMemory {
  KeepFreedMemory() { mi_option_disable(mi_option_allow_decommit); }
};
__attribute__((init_priority(101))) KeepFreedMemory keep_freed_memory;

}  // namespace
