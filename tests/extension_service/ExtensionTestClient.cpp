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
//
// Or, with one command that works on raw sockets of its own and makes no other connection:
//
//     hold-many:N        opens N connections, prints "held N" and keeps them until standard
//                        input is closed
//     stall:N            on each of N connections sends 15 MiB of a 16 MiB frame; prints
//                        "stalled K" (the connections that took all of it) and keeps them
//                        until standard input is closed
//     forked:<selector>  connects, waits until standard input is closed, then forks: the
//                        child sends the request on the shared socket and prints
//                        "forked => answered" or "forked => closed"
//     handover:<program> connects, waits until standard input is closed, then becomes
//                        <program> (exec) with the arguments SOCKET inherited:<descriptor>
//     inherited:<fd>     sends isChoiceDownloadedWith:reply: on that descriptor and prints
//                        "inherited => answered" or "inherited => closed"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <cstdlib>
#include <optional>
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

void waitForEndOfInput() {
    char byte;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
}

// Sends one request of the protocol on a raw socket; true when a frame came back before the
// extension closed the socket.
bool requestOnSocket(int socket, const std::string& selector) {
    const wk::ProtocolInterface interface = wk::makeWallpaperExtensionInterface();
    const wk::MethodDescription* method = interface.method(selector);
    if (!method) return false;
    std::vector<ReflectedValue> arguments;
    for (const auto& classes : method->arguments) arguments.push_back(argumentFor(classes));
    wk::OutgoingDescriptors none;
    wk::WireMessage message;
    message.requestId = 1;
    message.selector = selector;
    message.arguments = wk::encodeArguments(arguments, none);
    auto frame = wk::encodeFrame(message);
    if (!frame || !wk::writeFrame(socket, *frame, {})) return false;
    std::vector<std::uint8_t> buffer(4096);
    wk::FrameReader reader;
    while (true) {
        auto chunk = wk::readChunk(socket, buffer);
        if (!chunk || chunk->bytes == 0) return false;
        if (!reader.append(std::span<const std::uint8_t>(buffer.data(), chunk->bytes))) return false;
        if (reader.next()) return true;
    }
}

std::vector<orvane::FileDescriptor> openConnections(const char* socketPath, std::size_t count) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<orvane::FileDescriptor> open;
    for (std::size_t i = 0; i < count; ++i) {
        auto socket = wk::connectUnixSocket(socketPath);
        if (!socket) break;
        open.push_back(std::move(socket).value());
    }
    return open;
}

// The commands that work on raw sockets of their own; nothing for any other command.
std::optional<int> runRawCommand(const char* socketPath, const std::string& command) {
    const auto argument = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!command.starts_with(prefix)) return std::nullopt;
        return command.substr(prefix.size());
    };
    if (auto count = argument("hold-many:")) {
        const auto open = openConnections(socketPath, std::stoul(*count));
        std::printf("held %zu\n", open.size());
        std::fflush(stdout);
        waitForEndOfInput();
        return 0;
    }
    if (auto count = argument("stall:")) {
        constexpr std::size_t kSent = 15u * 1024u * 1024u;
        std::vector<std::uint8_t> partial(wk::kFrameHeaderSize + kSent, 0);
        const std::uint32_t announced = wk::kMaximumFrameSize;
        for (std::size_t i = 0; i < 4; ++i) partial[i] = static_cast<std::uint8_t>(announced >> (24 - 8 * i));
        auto open = openConnections(socketPath, std::stoul(*count));
        std::size_t stalled = 0;
        for (auto& socket : open) {
            if (wk::writeFrame(socket.get(), partial, {})) ++stalled;
        }
        std::printf("stalled %zu\n", stalled);
        std::fflush(stdout);
        waitForEndOfInput();
        return 0;
    }
    if (auto selector = argument("forked:")) {
        auto socket = wk::connectUnixSocket(socketPath);
        if (!socket) return 2;
        waitForEndOfInput();
        const pid_t child = ::fork();
        if (child == 0) {
            std::printf("forked => %s\n", requestOnSocket(socket->get(), *selector) ? "answered" : "closed");
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        (void)::waitpid(child, &status, 0);
        return 0;
    }
    if (auto program = argument("handover:")) {
        auto socket = wk::connectUnixSocket(socketPath);
        if (!socket) return 2;
        waitForEndOfInput();
        const int kept = ::fcntl(socket->get(), F_DUPFD, 3);  // without close-on-exec
        const std::string descriptor = "inherited:" + std::to_string(kept);
        ::execl(program->c_str(), program->c_str(), socketPath, descriptor.c_str(), static_cast<char*>(nullptr));
        std::printf("handover => error: cannot run %s\n", program->c_str());
        return 3;
    }
    if (auto descriptor = argument("inherited:")) {
        const bool answered = requestOnSocket(std::stoi(*descriptor), "isChoiceDownloadedWith:reply:");
        std::printf("inherited => %s\n", answered ? "answered" : "closed");
        return 0;
    }
    return std::nullopt;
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
    if (argc == 3) {
        if (auto status = runRawCommand(argv[1], argv[2])) return *status;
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
