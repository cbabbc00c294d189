#pragma once
// The C library's heap, for a long-running process with many small objects
// and a few threads that mostly wait.

// Lets at most this many threads allocate side by side without waiting for
// each other. A heap that gives every thread a region of its own keeps each
// region's freed memory for that thread alone; a monitor whose threads
// allocate little (after start-up) is better served by a few shared ones.
// Call it before the threads that allocate are started.
void LimitHeapArenas(int arenas);

// Hands memory that was freed back to the system, after a large amount of
// it was let go at once (a parsed document dropped). Any thread.
void ReturnFreedHeapMemory();
