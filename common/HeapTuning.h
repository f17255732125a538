#pragma once
// Heap settings for the programs that read, edit and write large property-list trees (the
// wallpaper store and its journal: tens of thousands of small blocks per tree).

namespace orvane {

// Frees small blocks into the general free lists at once instead of glibc's per-size fast
// lists. With the fast lists, freeing a large tree leaves tens of thousands of blocks to be
// merged in one pass by the next sizeable allocation (the next parse pays for the last
// tree); without them, reading, writing and freeing such trees are all cheaper. Call it
// first thing in main(); it applies to the whole process.
void tuneHeapForLargeTrees();

// Hands the memory that freed trees left in the heap back to the system. Each thread that
// builds a large tree keeps its own arena of that size otherwise, so a long-lived process
// whose tasks take turns on many threads holds many trees' worth of memory it no longer uses.
void releaseFreedMemory();

}  // namespace orvane
