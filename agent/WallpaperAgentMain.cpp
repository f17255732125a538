/*
 * Tunes the heap before running the agent, whose result becomes the exit status.
 */
#include "agent/WallpaperAgent.h"
#include "common/HeapTuning.h"

int main(int argc, char** argv) {
    orvane::tuneHeapForLargeTrees();
    return orvane::agent::WallpaperAgent::main(argc, argv);
}
