#include "host/cli/OrvaneWallpaperHost.h"

int main(int argc, char** argv) { return orvane::host::OrvaneWallpaperHost::main(argc, argv); }
