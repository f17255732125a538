// surface-png: writes the latest frame of a shared surface as a PNG file.
//
// A surface reaches the tool in one of three ways:
//   surface-png OUT.png --fd N                  a descriptor the starting process left open as N
//   surface-png OUT.png --pid P --fd N          descriptor N of process P of the same user
//   surface-png OUT.png --pid P --context ID    remote context ID of process P, pulled first

#include "common/AtomicFile.h"
#include "platform/graphics/PngCodec.h"
#include "platform/graphics/SharedSurface.h"
#include "platform/graphics/SurfaceChannel.h"

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace orvane;
using namespace orvane::platform::graphics;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "surface-png: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("Writes the latest frame of a shared surface as a PNG file.");
    std::string output;
    int descriptor = -1;
    int pid = 0;
    std::uint32_t contextId = 0;
    app.add_option("output", output, "PNG file to write")->required();
    auto* fdOption = app.add_option("--fd", descriptor, "The surface's descriptor (this process's, or with --pid that process's)")
                         ->check(CLI::NonNegativeNumber);
    auto* pidOption = app.add_option("--pid", pid, "The process that holds the surface")->check(CLI::PositiveNumber);
    auto* contextOption = app.add_option("--context", contextId, "A remote context of --pid's render server")
                              ->check(CLI::PositiveNumber)
                              ->needs(pidOption);
    fdOption->excludes(contextOption);
    CLI11_PARSE(app, argc, argv);
    if (!*fdOption && !*contextOption) return fail("name a surface with --fd or with --pid and --context");

    FileDescriptor surfaceDescriptor;
    FileDescriptor pullChannel;
    if (*contextOption) {
        auto endpoint = SurfaceChannel::requestSurface(SurfaceChannel::serverName(pid), contextId, std::nullopt,
                                                       std::chrono::seconds(5));
        if (!endpoint) return fail(endpoint.error().message);
        surfaceDescriptor = std::move(endpoint->surface);
        pullChannel = std::move(endpoint->pullChannel);
    } else if (*pidOption) {
        // Opening the descriptor through /proc gives a new one on the same memory; the kernel
        // allows it for processes this user may inspect.
        const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(descriptor);
        surfaceDescriptor.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!surfaceDescriptor) return fail("cannot open " + path);
    } else {
        surfaceDescriptor.reset(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
        if (!surfaceDescriptor) return fail("descriptor " + std::to_string(descriptor) + " is not open");
    }

    auto surface = SharedSurface::map(surfaceDescriptor);
    if (!surface) return fail(surface.error().message);
    if (pullChannel) {
        if (auto pulled = SurfaceChannel::pullFrame(pullChannel, std::chrono::seconds(5)); !pulled) {
            return fail(pulled.error().message);
        }
    }
    std::uint64_t frame = 0;
    auto image = (*surface)->copyLatestFrame(&frame);
    if (!image) return fail(image.error().message);
    auto png = PngCodec::encode(*image);
    if (!png) return fail(png.error().message);
    if (auto written = writeFileAtomically(output, *png); !written) return fail(written.error().message);
    std::printf("%s: %dx%d, frame %llu\n", output.c_str(), image->width(), image->height(),
                static_cast<unsigned long long>(frame));
    return 0;
}
