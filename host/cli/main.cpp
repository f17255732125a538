/*
 * Tunes the heap first, then runs the command and returns its exit status.
 */
#include "common/HeapTuning.h"
#include "host/cli/OrvaneWallpaperHost.h"

int main(int argc, char** argv) {
    orvane::tuneHeapForLargeTrees();
    return orvane::host::OrvaneWallpaperHost::main(argc, argv);
}
