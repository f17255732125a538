// The cost of one acquire request through the codec: encoding its arguments and frame, and
// parsing and securely decoding them again.
#include <benchmark/benchmark.h>

#include "platform/wallpaperkit/WallpaperProtocols.h"
#include "platform/wallpaperkit/WireMessage.h"

namespace orvane::platform::wallpaperkit {
namespace {

// Both benchmarks build the same two-argument request outside their timed loops, so constructing
// the reflected values is not measured. The encode loop takes them through acquireMessage and
// encodeFrame on each pass. The decode benchmark runs that path once as setup, then its loop
// parses the payload and decodes the arguments against the extension interface.
std::vector<ReflectedValue> acquireArguments() {
    return {
        ReflectedValue::object("WallpaperIDXPC", {property("uuid", ReflectedValue::uuid(Uuid::random()))}),
        ReflectedValue::object(
            "WallpaperCreationRequestXPC",
            {unlabelled(ReflectedValue::structure(
                 "Choice",
                 {property("descriptor",
                           ReflectedValue::structure(
                               "Descriptor", {property("configuration", ReflectedValue::data(plist::Data(36, 'A'))),
                                              property("files", ReflectedValue::urlList({Url::fileUrl(
                                                                    "/home/u/Library/videos/a/video.mp4")}))}))})),
             property("destination", ReflectedValue::structure(
                                         "Destination", {property("size", ReflectedValue::size(2560, 1440)),
                                                         property("scaleFactor", ReflectedValue::real(2)),
                                                         property("directDisplayID", ReflectedValue::uint32(1))})),
             property("isPreview", ReflectedValue::boolean(false)),
             property("cacheDirectory", ReflectedValue::url(Url::fileUrl("/home/u/Library/Caches/wallpaper")))}),
    };
}

// Each call encodes into a fresh descriptor collector that is destroyed on return, so only the
// message reaches the caller.
WireMessage acquireMessage(const std::vector<ReflectedValue>& arguments) {
    OutgoingDescriptors descriptors;
    WireMessage message;
    message.requestId = 1;
    message.selector = "acquireWithId:request:reply:";
    message.arguments = encodeArguments(arguments, descriptors);
    return message;
}

void BM_EncodeAcquire(benchmark::State& state) {
    const auto arguments = acquireArguments();
    for (auto _ : state) {
        // The message is rebuilt on each pass so that argument encoding is timed too; moving
        // acquireMessage out of the loop would leave only the framing.
        auto frame = encodeFrame(acquireMessage(arguments));
        benchmark::DoNotOptimize(frame);
    }
}
BENCHMARK(BM_EncodeAcquire);

void BM_DecodeAcquire(benchmark::State& state) {
    const auto frame = encodeFrame(acquireMessage(acquireArguments()));
    const ProtocolInterface interface = makeWallpaperExtensionInterface();
    // Parsing starts after the frame header, so the span skips it. The span only borrows the
    // bytes, so frame must outlive the loop.
    const std::span<const std::uint8_t> payload(frame->data() + kFrameHeaderSize, frame->size() - kFrameHeaderSize);
    for (auto _ : state) {
        auto message = parseMessage(payload);
        auto arguments = decodeArguments(*message, message->selector, false, interface, {});
        benchmark::DoNotOptimize(arguments);
    }
    // Throughput counts payload bytes per pass, without the header that the loop never reads.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeAcquire);

}  // namespace
}  // namespace orvane::platform::wallpaperkit
