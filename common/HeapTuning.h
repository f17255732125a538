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

// For a program that builds large trees again and again and gives its free heap back itself
// (returnFreeHeapToSystem) once it has been quiet: a freed tree's pages stay with the heap
// for the next build instead of going back to the system after each one and being faulted
// in fresh, which costs far more than reusing them. The thresholds are the ones glibc would
// settle on by itself after its first very large block: blocks under 32 MiB come from the
// heap, and only more than 64 MiB free at a heap's top is handed back at once.
void keepFreeHeapForRepeatedBuilds();

// Hands the heap's free pages back to the system, in every arena. Freed blocks otherwise stay
// with the process: a decoder's picture buffers freed on its own thread leave their pages in
// that thread's arena until something else needs them. For the moments a program gives up a
// lot of memory for a long while; it walks the whole heap.
void returnFreeHeapToSystem();

}  // namespace orvane
