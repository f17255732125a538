// The stand-in host side of the surface benchmark, run as its own (trusted) process:
//
//   SurfaceBenchClient SOCKET first-frame CHOICE DISPLAY WIDTH HEIGHT
//       one acquire of a new surface on DISPLAY; prints "reply_us=.. first_frame_us=..": the
//       time from sending the acquire to its reply, and to the first video frame in the surface
//       (the first pull whose picture reads as a frame number)
//   SurfaceBenchClient SOCKET play CHOICE SURFACES SECONDS WIDTH HEIGHT FPS CLIP_FRAMES
//       acquires SURFACES surfaces, two per display, then pulls every one at FPS for SECONDS;
//       prints "surfaces=.. slowest_advance=.. fastest_advance=..": how far the slowest and the
//       fastest surface's video moved on meanwhile, in frames (the clip loops every CLIP_FRAMES)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Uuid.h"
#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/wallpaperkit/RemoteSurface.h"
#include "tests/fixtures/FramePattern.h"

namespace {

namespace wk = orvane::platform::wallpaperkit;
using Clock = std::chrono::steady_clock;

constexpr const char* kProvider = "com.quorlane.orvane.wallpaperhost.extension";

double microseconds(Clock::duration elapsed) { return std::chrono::duration<double, std::micro>(elapsed).count(); }

// The number of the clip frame the picture shows; none for a picture without the clip's corner
// markers, such as a new surface's black, whose cells would all read as 0.
std::optional<int> clipFrameNumber(const orvane::platform::graphics::Image& picture) {
    if (!orvane::test::FramePattern::readOrientation(picture)) return std::nullopt;
    return orvane::test::FramePattern::readFrameNumber(picture);
}

struct Acquired {
    std::uint32_t contextId = 0;
    Clock::time_point replied;
};

std::optional<Acquired> acquire(const wk::ExtensionClient& client, const std::string& choice, std::uint32_t display,
                                double width, double height) {
    const auto request = wk::host::creationRequest(wk::host::extensionChoice(kProvider, choice),
                                                   wk::host::Destination{{width, height}, 1.0, display}, false, std::nullopt);
    auto reply = client.call("acquireWithId:request:reply:", {wk::host::wallpaperID(orvane::Uuid::random()), request},
                             std::chrono::seconds(30));
    const auto replied = Clock::now();
    if (!reply || reply->empty()) return std::nullopt;
    auto contextId = wk::host::remoteContextId(reply->front());
    if (!contextId) return std::nullopt;
    return Acquired{*contextId, replied};
}

int firstFrame(const wk::ExtensionClient& client, const std::string& choice, std::uint32_t display, double width,
               double height) {
    const auto start = Clock::now();
    auto acquired = acquire(client, choice, display, width, height);
    if (!acquired) return 3;
    auto surface = wk::RemoteSurface::request(client, acquired->contextId);
    if (!surface) return 4;
    const auto deadline = start + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        if (!surface->pull()) return 5;
        auto frame = surface->copyFrame();
        if (frame && clipFrameNumber(*frame)) {
            std::printf("reply_us=%.1f first_frame_us=%.1f\n", microseconds(acquired->replied - start),
                        microseconds(Clock::now() - start));
            return 0;
        }
    }
    return 6;
}

int play(const wk::ExtensionClient& client, const std::string& choice, int count, double seconds, double width,
         double height, double fps, int clipFrames) {
    std::vector<wk::RemoteSurface> surfaces;
    for (int i = 0; i < count; ++i) {
        auto acquired = acquire(client, choice, static_cast<std::uint32_t>(1 + i / 2), width, height);
        if (!acquired) return 3;
        auto surface = wk::RemoteSurface::request(client, acquired->contextId);
        if (!surface) return 4;
        surfaces.push_back(std::move(*surface));
    }
    // Every surface's first frame on screen before the clock starts.
    for (auto& surface : surfaces) {
        for (;;) {
            if (!surface.pull()) return 5;
            auto frame = surface.copyFrame();
            if (frame && clipFrameNumber(*frame)) break;
        }
    }
    std::vector<std::optional<int>> last(surfaces.size());
    std::vector<long> advanced(surfaces.size(), 0);
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1 / fps));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next = Clock::now();
    std::uint64_t frames = 0;
    while (Clock::now() < end) {
        std::this_thread::sleep_until(next);
        next += interval;
        for (std::size_t i = 0; i < surfaces.size(); ++i) {
            if (!surfaces[i].pull()) return 5;
            ++frames;
            // Copying every picture would make the host the bottleneck; one pull in fifteen (half a
            // second of video at 30 fps, well inside one loop of the clip) shows enough.
            if (frames % 15 != 0) continue;
            auto frame = surfaces[i].copyFrame();
            if (!frame) continue;
            auto number = clipFrameNumber(*frame);
            if (!number) continue;
            if (last[i]) advanced[i] += ((*number - *last[i]) % clipFrames + clipFrames) % clipFrames;
            last[i] = number;
        }
    }
    const auto [slowest, fastest] = std::minmax_element(advanced.begin(), advanced.end());
    std::printf("surfaces=%d slowest_advance=%ld fastest_advance=%ld pulls=%llu\n", count, *slowest, *fastest,
                static_cast<unsigned long long>(frames));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    auto client = wk::ExtensionClient::connect(argv[1]);
    if (!client) {
        std::fprintf(stderr, "%s\n", client.error().message.c_str());
        return 2;
    }
    const std::string mode = argv[2];
    if (mode == "first-frame" && argc == 7) {
        return firstFrame(*client, argv[3], static_cast<std::uint32_t>(std::atoi(argv[4])), std::atof(argv[5]),
                          std::atof(argv[6]));
    }
    if (mode == "play" && argc == 10) {
        return play(*client, argv[3], std::atoi(argv[4]), std::atof(argv[5]), std::atof(argv[6]), std::atof(argv[7]),
                    std::atof(argv[8]), std::atoi(argv[9]));
    }
    return 2;
}
