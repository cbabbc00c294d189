/*
 * glibc malloc tuning: mallopt caps the arenas, and malloc_trim(0) releases free memory.
 */
#include "platform/heap.h"

#include <malloc.h>

void LimitHeapArenas(int arenas) {
    mallopt(M_ARENA_MAX, arenas);
}

void ReturnFreedHeapMemory() {
    malloc_trim(0);
}
