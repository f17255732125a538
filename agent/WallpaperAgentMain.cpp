#include "agent/WallpaperAgent.h"

int main(int argc, char** argv) { return orvane::agent::WallpaperAgent::main(argc, argv); }
