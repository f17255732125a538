// wallpaper-agent-control: drives the running wallpaper agent of the same HOME. Prints the
// agent's output lines; exits 0 on success and 1 with one line on standard error otherwise.

#include <cstdio>
#include <string>
#include <vector>

#include "agent/AgentControl.h"

int main(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty()) {
        std::fprintf(stderr,
                     "usage: wallpaper-agent-control status | lock | unlock | sleep | wake | idle | invalidate DISPLAY-UUID"
                     " | acquire DISPLAY-UUID | screenshot DIR | record DISPLAY-UUID SECONDS FPS DIR"
                     " | snapshot DISPLAY-UUID FILE.png | picker | select VIDEO-ID | remove VIDEO-ID\n");
        return 1;
    }
    auto reply = orvane::agent::AgentControl::send(words);
    if (!reply) {
        std::fprintf(stderr, "wallpaper-agent-control: %s\n", reply.error().message.c_str());
        return 1;
    }
    for (const auto& line : reply->lines) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (reply->error) {
        std::fprintf(stderr, "wallpaper-agent-control: %s\n", reply->error->c_str());
        return 1;
    }
    return 0;
}
