// Feeds arbitrary bytes to the host connection's decoder as a stream of frames. Every frame
// must either be refused with a message or yield a message whose arguments either decode
// against the extension's positions or are refused; what decodes must encode and decode back
// to the same value, and its description and reflection must not fail.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

#include "common/BinaryPlist.h"
#include "platform/wallpaperkit/ReflectedValueCodec.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"
#include "platform/wallpaperkit/WireMessage.h"

namespace {

using namespace orvane::platform::wallpaperkit;
using orvane::FileDescriptor;

[[noreturn]] void fail(const char* what, const std::string& detail) {
    std::fprintf(stderr, "fuzz_wire: %s: %s\n", what, detail.c_str());
    std::abort();
}

// The extension's interface with every host and value class at the host-object positions,
// so the decoder's deepest paths are reachable.
const ProtocolInterface& extensionInterface() {
    static const ProtocolInterface interface = [] {
        ProtocolInterface i = makeWallpaperExtensionInterface();
        AllowedClasses all;
        for (auto name : hostClassNames()) all.add(std::string(name));
        for (auto name : platformValueClassNames()) all.add(std::string(name));
        for (const auto& p : hostObjectPositions()) i.setClasses(p.selector, p.argumentIndex, p.ofReply, all);
        return i;
    }();
    return interface;
}

const IncomingDescriptors& descriptors() {
    static const IncomingDescriptors fds = {
        std::make_shared<const FileDescriptor>(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
        std::make_shared<const FileDescriptor>(::open("/dev/null", O_RDONLY | O_CLOEXEC)),
    };
    return fds;
}

void checkRoundTrip(const ReflectedValue& value, const AllowedClasses& allowed) {
    (void)value.description();
    (void)value.storedProperties();
    OutgoingDescriptors out;
    const auto encoded = encodeReflectedValue(value, out);
    auto again = decodeReflectedValue(encoded, allowed, out.descriptors());
    if (!again.ok()) fail("re-encoded value refused", again.error().message);
    // Compared in their written form, where a NaN equals itself.
    OutgoingDescriptors outAgain;
    auto first = orvane::plist::writeBinary(encoded);
    auto second = orvane::plist::writeBinary(encodeReflectedValue(*again, outAgain));
    if (!first.ok() || !second.ok()) fail("encoded value cannot be written", value.description());
    if (*first != *second) fail("round trip changed the value", value.description());
}

void decodeMessage(const WireMessage& message) {
    const ProtocolInterface& interface = extensionInterface();
    const bool ofReply = message.kind == MessageKind::Reply;
    // A reply names no selector: try it as the reply of every request.
    std::vector<std::string> selectors;
    if (ofReply) {
        for (const auto& m : interface.methods()) selectors.push_back(m.selector);
    } else {
        selectors.push_back(message.selector);
    }
    for (const auto& selector : selectors) {
        auto decoded = decodeArguments(message, selector, ofReply, interface, descriptors());
        if (!decoded.ok()) {
            if (decoded.error().message.empty()) fail("refusal without a message", selector);
            continue;
        }
        for (std::size_t i = 0; i < decoded->size(); ++i) {
            const AllowedClasses* allowed = interface.classes(selector, i, ofReply);
            if (!allowed) fail("decoded an argument without a position", selector);
            checkRoundTrip((*decoded)[i], *allowed);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FrameReader reader;
    // Two pieces, so reassembly across reads is exercised too.
    const std::size_t half = size / 2;
    if (!reader.append(std::span<const std::uint8_t>(data, half))) fail("the reader refused a small input", "");
    for (int piece = 0; piece < 2; ++piece) {
        while (auto frame = reader.next()) {
            if (!frame->ok()) {
                if (frame->error().message.empty()) fail("frame error without a message", "");
                return 0;
            }
            auto message = parseMessage(frame->value());
            if (!message.ok()) {
                if (message.error().message.empty()) fail("message error without a message", "");
                continue;
            }
            decodeMessage(*message);
        }
        if (piece == 0 && !reader.append(std::span<const std::uint8_t>(data + half, size - half)))
            fail("the reader refused a small input", "");
    }
    return 0;
}
