#include "agent/AgentLog.h"

#include <unistd.h>

#include <cstdio>

namespace orvane::agent {

void agentSay(const std::string& line) { std::fprintf(stderr, "WallpaperAgent[%d]: %s\n", getpid(), line.c_str()); }

}  // namespace orvane::agent
