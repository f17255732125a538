// A stand-in for the wallpaper host in tests: connects to the extension's socket and runs
// its commands in order, one line of output each.
//
//   ExtensionTestClient SOCKET COMMAND...
//     <selector>   sends that request of the extension's protocol with arguments of the
//                  classes its positions allow; prints "<selector> => <reply arguments>"
//                  or "<selector> => error: <message>"
//     picker       asks for the picker model; prints "picker => <model as JSON>"
//     remove:<ID>  removes the extension's choice of that video id; prints "remove:<ID> => ..."
//     select:<ID>  reports that choice as the selected one; prints "select:<ID> => ..."
//     menu:<ITEM>  invokes that item of the extension's context menu; prints "menu:<ITEM> => ..."
//     hold         waits until standard input is closed (keeps the connection open)
//     raw:<kind>   on a connection of its own, sends a frame that breaks the protocol
//                  (oversized, malformed, unknown-selector) and prints
//                  "raw:<kind> => closed" once the extension has closed it
//
// Callbacks from the extension print "callback <selector>" and are answered without an error.
// Exits 0 after the last command, 2 when it cannot connect.

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "agent/PickerCommand.h"
#include "common/PlistValue.h"
#include "common/Uuid.h"
#include "platform/wallpaperkit/SocketIo.h"
#include "platform/wallpaperkit/WireMessage.h"
#include "platform/wallpaperkit/ExtensionClient.h"
#include "platform/wallpaperkit/HostObjects.h"
#include "platform/system/Paths.h"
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

std::mutex outputLock;

void printLine(const std::string& line) {
    std::lock_guard lock(outputLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string describe(const std::vector<ReflectedValue>& values) {
    std::string text;
    for (const auto& value : values) {
        if (!text.empty()) text += ", ";
        text += value.description();
    }
    return text;
}

struct ChoiceCommand {
    std::string selector;
    std::vector<ReflectedValue> arguments;
};

// The commands that carry a choice or a menu item; nothing for any other command.
std::optional<ChoiceCommand> choiceCommand(const std::string& command) {
    const auto colon = command.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string verb = command.substr(0, colon);
    const std::string operand = command.substr(colon + 1);
    const auto choice = wk::host::extensionChoice(orvane::platform::paths::kExtensionBundleIdentifier, operand);
    if (verb == "remove") return ChoiceCommand{"removeChoiceRequestWithChoiceRequest:reply:", {wk::host::choiceRequest(choice)}};
    if (verb == "select") return ChoiceCommand{"selectedChoicesDidChangeFor:reply:", {wk::host::choiceIDs({choice})}};
    if (verb == "menu")
        return ChoiceCommand{"invokeContextMenuActionWithMenuItemID:groupItemID:reply:",
                             {ReflectedValue::string(operand), ReflectedValue::string("video-wallpapers")}};
    return std::nullopt;
}

std::string picker(const wk::ExtensionClient& client) {
    namespace PickerCommand = orvane::agent::PickerCommand;
    auto reply = client.call(PickerCommand::kSelector, {PickerCommand::contentTypes()}, std::chrono::seconds(30));
    if (!reply) return "error: " + reply.error().message;
    auto model = PickerCommand::decodeReply(*reply);
    return model ? *model : "error: " + model.error().message;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOCKET COMMAND...\n", argv[0]);
        return 64;
    }
    wk::ExtensionClient::Options options;
    options.callbackHandler = [callbacks = wk::makeWallpaperExtensionProxyInterface()](wk::IncomingRequest request) {
        printLine("callback " + request.selector);
        wk::answerWithNulls(callbacks, request);
    };
    auto client = wk::ExtensionClient::connect(argv[1], std::move(options));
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
        if (command == "picker") {
            printLine("picker => " + picker(*client));
            continue;
        }
        if (auto choice = choiceCommand(command)) {
            auto reply = client->call(choice->selector, std::move(choice->arguments), std::chrono::seconds(10));
            printLine(command + " => " + (reply ? describe(*reply) : "error: " + reply.error().message));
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
        printLine(command + " => " + (reply ? describe(reply.value()) : "error: " + reply.error().message));
    }
    client->invalidate();
    return 0;
}
