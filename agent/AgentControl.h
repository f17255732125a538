#pragma once
// The control channel of a running agent: a stream socket in the abstract namespace named
// after the user and HOME, so `wallpaper-agent-control` reaches the agent of the same home.
// Only processes of the agent's own user are served.
//
// One command per connection: the client sends one line (words separated by spaces); the
// agent answers with any number of output lines and then one last line, "ok" or
// "error <message>".

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/FileDescriptor.h"
#include "common/Result.h"

namespace orvane::agent {

struct ControlReply {
    std::vector<std::string> lines;
    std::optional<std::string> error;
};

class AgentControl {
public:
    using Handler = std::function<ControlReply(const std::vector<std::string>& words)>;

    // The socket name for the current user and HOME (without the leading zero byte).
    static std::string socketName();

    // Serves until the object goes; each connection on a thread of its own, so a long
    // command (a recording) does not hold up the others.
    static Result<std::unique_ptr<AgentControl>> serve(Handler handler);
    ~AgentControl();
    AgentControl(const AgentControl&) = delete;
    AgentControl& operator=(const AgentControl&) = delete;

    // The client side: sends the words, answers the agent's reply.
    static Result<ControlReply> send(const std::vector<std::string>& words);

private:
    AgentControl(FileDescriptor listener, FileDescriptor wake, Handler handler);
    void acceptLoop();

    FileDescriptor listener_;
    FileDescriptor wake_;
    Handler handler_;
    std::thread acceptor_;
};

}  // namespace orvane::agent
