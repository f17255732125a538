#pragma once
// Heap settings for the programs that read, edit and write large property-list trees (the
// wallpaper store and its journal: tens of thousands of small blocks per tree), and for the one
// that decodes video.

#include <cstddef>

namespace orvane {

// Frees small blocks into the general free lists at once instead of glibc's per-size fast
// lists. With the fast lists, freeing a large tree leaves tens of thousands of blocks to be
// merged in one pass by the next sizeable allocation (the next parse pays for the last
// tree); without them, reading, writing and freeing such trees are all cheaper. Call it
// first thing in main(); it applies to the whole process.
void tuneHeapForLargeTrees();

// For a program that makes large, short-lived blocks again and again and gives its free heap
// back itself (returnFreeHeapToSystem) once it has been quiet: the extension, whose picker
// builds trees of thousands of blocks on every request and whose renderers decode video on
// threads of their own. Blocks up to tens of megabytes (a decoder's tables, a picture's rows)
// come from the heap instead of a fresh mapping each, and the heap keeps its free top for the
// next such blocks instead of giving it back at once: under virtualisation fresh pages fault in
// one 4 KiB page at a time, which costs far more than reusing them. The thresholds are the
// ones glibc would settle on by itself after its first very large block. Call it first thing
// in main(); it applies to the whole process. Needed for prepareThreadHeap to do anything.
void keepFreeHeapForReuse();

// Makes `bytes` of the calling thread's heap ready for its next blocks, in huge pages where the
// kernel can, made in one go: a decoder opened on the thread next finds its tables' pages there
// instead of faulting in each of them. glibc keeps a thread's freed blocks in the thread's own
// arena, so they stay the thread's. Does nothing unless keepFreeHeapForReuse ran.
void prepareThreadHeap(std::size_t bytes);

// Hands the heap's free pages back to the system, in every arena. Freed blocks otherwise stay
// with the process: a decoder's picture buffers freed on its own thread leave their pages in
// that thread's arena until something else needs them. For the moments a program gives up a
// lot of memory for a long while; it walks the whole heap.
void returnFreeHeapToSystem();

}  // namespace orvane
