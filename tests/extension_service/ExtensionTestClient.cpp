// A stand-in for the wallpaper host in tests: connects to the extension's socket and runs
// its commands in order, one line of output each.
//
//   ExtensionTestClient SOCKET COMMAND...
//     <selector>   sends that request of the extension's protocol with arguments of the
//                  classes its positions allow; prints "<selector> => <reply arguments>"
//                  or "<selector> => error: <message>"
//     hold         waits until standard input is closed (keeps the connection open)
//
// Exits 0 after the last command, 2 when it cannot connect.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/Uuid.h"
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
