// A stand-in for the wallpaper host in tests: connects to the extension's socket and runs
// its commands in order, one line of output each.
//
//   ExtensionTestClient SOCKET COMMAND...
//     <selector>   sends that request of the extension's protocol with arguments of the
//                  classes its positions allow; prints "<selector> => <reply arguments>"
//                  or "<selector> => error: <message>"
//     hold         waits until standard input is closed (keeps the connection open)
//     raw:<kind>   on a connection of its own, sends a frame that breaks the protocol
//                  (oversized, malformed, unknown-selector) and prints
//                  "raw:<kind> => closed" once the extension has closed it
//
// Exits 0 after the last command, 2 when it cannot connect.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/PlistValue.h"
#include "common/Uuid.h"
#include "platform/wallpaperkit/SocketIo.h"
#include "platform/wallpaperkit/WireMessage.h"
#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/WallpaperProtocols.h"

namespace {

namespace wk = orvane::platform::wallpaperkit;
using wk::ReflectedValue;

// A value of the first class the position admits.
ReflectedValue argumentFor(const wk::AllowedClasses& classes) {
    const std::string name = classes.names().empty() ? "NSString" : *classes.names().begin();
    if (name == "NSString") return ReflectedValue::string("test-argument");
    return ReflectedValue::object(name, {wk::property("uuid", ReflectedValue::uuid(orvane::Uuid::random())),
                                         wk::property("identifier", ReflectedValue::string("test-choice"))});
}

std::vector<std::uint8_t> brokenFrame(const std::string& kind) {
    if (kind == "oversized") {
        const std::vector<std::uint8_t> header = {0x7f, 0xff, 0xff, 0xff};
        return header;
    }
    if (kind == "malformed") {
        const std::vector<std::uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'};
        return wk::frameBytes(junk);
    }
    wk::WireMessage message;
    message.requestId = 1;
    message.selector = "noSuchRequestWithReply:";
    message.arguments = {orvane::plist::Value()};
    auto frame = wk::encodeFrame(message);
    return frame ? frame.value() : std::vector<std::uint8_t>{};
}

// Sends the broken frame and waits for the extension to close the connection.
bool breakProtocol(const char* socketPath, const std::string& kind) {
    auto socket = wk::connectUnixSocket(socketPath);
    if (!socket) return false;
    const auto frame = brokenFrame(kind);
    if (!wk::writeFrame(socket->get(), frame, {})) return false;
    std::vector<std::uint8_t> buffer(4096);
    while (true) {
        auto chunk = wk::readChunk(socket->get(), buffer);
        if (!chunk || chunk->bytes == 0) return true;
    }
}

std::string describe(const std::vector<ReflectedValue>& values) {
    std::string text;
    for (const auto& value : values) {
        if (!text.empty()) text += ", ";
        text += value.description();
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOCKET COMMAND...\n", argv[0]);
        return 64;
    }
    auto client = wk::ExtensionClient::connect(argv[1]);
    if (!client) {
        std::printf("connect => error: %s\n", client.error().message.c_str());
        return 2;
    }
    const wk::ProtocolInterface interface = wk::makeWallpaperExtensionInterface();
    for (int i = 2; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "hold") {
            char byte;
            while (::read(STDIN_FILENO, &byte, 1) > 0) {
            }
            continue;
        }
        if (command.starts_with("raw:")) {
            const bool closed = breakProtocol(argv[1], command.substr(4));
            std::printf("%s => %s\n", command.c_str(), closed ? "closed" : "error: could not send");
            std::fflush(stdout);
            continue;
        }
        const wk::MethodDescription* method = interface.method(command);
        if (!method) {
            std::printf("%s => error: not a request of the protocol\n", command.c_str());
            continue;
        }
        std::vector<ReflectedValue> arguments;
        for (const auto& classes : method->arguments) arguments.push_back(argumentFor(classes));
        auto reply = client->call(command, std::move(arguments), std::chrono::seconds(5));
        if (reply) {
            std::printf("%s => %s\n", command.c_str(), describe(reply.value()).c_str());
        } else {
            std::printf("%s => error: %s\n", command.c_str(), reply.error().message.c_str());
        }
        std::fflush(stdout);
    }
    client->invalidate();
    return 0;
}
