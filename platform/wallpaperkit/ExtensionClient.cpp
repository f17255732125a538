/*
 * Opens a connection to the extension's socket, fits it with both interfaces and the handlers, and
 * only then starts delivery. Requests go out through the connection's remote proxy. The blocking
 * call is built on the asynchronous send: a shared waiter carries the result from the callback to
 * the waiting caller.
 */
#include "platform/wallpaperkit/ExtensionClient.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/wallpaperkit/WallpaperProtocols.h"

namespace orvane::platform::wallpaperkit {

void answerWithNulls(const ProtocolInterface& interface, const IncomingRequest& request) {
    const MethodDescription* method = interface.method(request.selector);
    // An unknown selector or a method declared without a reply has nothing to fill in, so no
    // answer is sent.
    if (!method || !method->replyArguments) return;
    // Two declared reply arguments give two default-constructed values; an empty list still sends
    // a reply, with no arguments.
    request.reply.reply(std::vector<ReflectedValue>(method->replyArguments->size()));
}

Result<ExtensionClient> ExtensionClient::connect(const std::filesystem::path& socketPath, Options options) {
    auto connection = Connection::connect(socketPath);
    if (!connection) return connection.error();
    const ProtocolInterface callbacks = makeWallpaperExtensionProxyInterface();
    connection->setExportedInterface(callbacks);
    connection->setRemoteInterface(makeWallpaperExtensionInterface());
    if (options.callbackHandler) {
        connection->setExportedHandler(std::move(options.callbackHandler));
    } else {
        // The interface is captured by copy because the handler outlives this function.
        connection->setExportedHandler([callbacks](IncomingRequest request) { answerWithNulls(callbacks, request); });
    }
    // An empty option is skipped, so it does not replace what the connection already has.
    if (options.interruptionHandler) connection->setInterruptionHandler(std::move(options.interruptionHandler));
    if (options.invalidationHandler) connection->setInvalidationHandler(std::move(options.invalidationHandler));
    if (options.protocolErrorHandler) connection->setProtocolErrorHandler(std::move(options.protocolErrorHandler));
    // Comes last, since messages may arrive as soon as delivery starts.
    connection->resume();
    return ExtensionClient(std::move(connection).value());
}

void ExtensionClient::send(std::string selector, std::vector<ReflectedValue> arguments, ReplyCallback callback) const {
    connection_.remoteProxy().send(std::move(selector), std::move(arguments), std::move(callback));
}

Result<std::vector<ReflectedValue>> ExtensionClient::call(std::string selector, std::vector<ReflectedValue> arguments,
                                                          std::chrono::milliseconds timeout) const {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Result<std::vector<ReflectedValue>>> result;
    };
    // Shared with the callback, which may still run after a timeout has ended this call.
    auto waiter = std::make_shared<Waiter>();
    const std::string name = selector;
    send(std::move(selector), std::move(arguments), [waiter](Result<std::vector<ReflectedValue>> result) {
        std::lock_guard lock(waiter->mutex);
        waiter->result.emplace(std::move(result));
        waiter->done.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    // The predicate catches a reply that came before the wait began and ignores spurious wakeups.
    // A timeout does not cancel the request.
    if (!waiter->done.wait_for(lock, timeout, [&] { return waiter->result.has_value(); }))
        return Error{kConnectionErrorDomain, 0, "no reply to '" + name + "' in time"};
    return std::move(*waiter->result);
}

}  // namespace orvane::platform::wallpaperkit
