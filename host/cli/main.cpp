#include "host/cli/OrvaneWallpaperHost.h"

int main(int argc, char** argv) {
    orvane::host::OrvaneWallpaperHost::tuneHeap();
    return orvane::host::OrvaneWallpaperHost::main(argc, argv);
}
