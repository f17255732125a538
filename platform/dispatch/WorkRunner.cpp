/*
 * Runs a callable and turns an exception that escapes it into one line on stderr followed by the
 * end of the process.
 */
#include "platform/dispatch/WorkRunner.h"

#include <exception>
#include <iostream>
#include <string>

namespace orvane::platform::dispatch {

namespace {
std::string origin(std::string_view kind, std::string_view name) {
    std::string text = "[dispatch] uncaught exception in " + std::string(kind);
    if (!name.empty()) text += " \"" + std::string(name) + "\"";
    return text;
}
}  // namespace

void runOrTerminate(std::string_view kind, std::string_view name, const std::function<void()>& work) {
    try {
        work();
        return;
    } catch (const std::exception& e) {
        std::cerr << origin(kind, name) << ": " << e.what() << std::endl;
    } catch (...) {
        std::cerr << origin(kind, name) << std::endl;
    }
    // Reached only after a handler above, since a normal run returns inside the try; std::endl has
    // flushed the message by now.
    std::terminate();
}

}  // namespace orvane::platform::dispatch
