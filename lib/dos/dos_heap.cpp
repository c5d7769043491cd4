// Heap services of the DOS C library.
#include "dos.h"

// The host allocator has no consistency check of its heap, so the heap is
// always reported sound.
int dos_heap_check() { return DOS_HEAP_OK; }

// The host allocator has no service that fills its free blocks, so there is
// nothing to fill.
void dos_heap_fill(unsigned) {}
