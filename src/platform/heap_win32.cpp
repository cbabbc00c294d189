#include "platform/heap.h"

#include <windows.h>

// The process heap is shared by all threads already.
void LimitHeapArenas(int /*arenas*/) {}

void ReturnFreedHeapMemory() {
    HeapCompact(GetProcessHeap(), 0);
}
