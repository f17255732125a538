#pragma once
// The render server's inside: its contexts, the pull channels of their hosts and the thread
// that serves them. Used by RenderServer.cpp and RemoteContext.cpp only.

#include "platform/graphics/RemoteContextState.h"
#include "platform/graphics/RenderServer.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace orvane::platform::graphics {

class RenderServerCore : public std::enable_shared_from_this<RenderServerCore> {
public:
    RenderServerCore(std::shared_ptr<dispatch::Clock> clock, std::string socketName);
    ~RenderServerCore();

    // Opens the socket and starts the serving thread; once, right after construction.
    Result<void> start();
    // Ends the serving thread and closes every channel.
    void stop();

    std::shared_ptr<RemoteContext> createContext(const plist::Dictionary& options);
    std::shared_ptr<RemoteContext::State> context(std::uint32_t contextId) const;
    Result<SurfaceEndpoint> surfaceEndpoint(std::uint32_t contextId, std::optional<PixelSize> size);
    Result<std::uint64_t> pull(std::uint32_t contextId);
    // From a context that was invalidated or went: its channels close.
    void contextEnded(std::uint32_t contextId);

    const std::shared_ptr<dispatch::Clock> clock;
    const std::string socketName;

private:
    struct Channel {
        // 0 for a host that has not yet said which context it wants.
        std::uint32_t contextId = 0;
        FileDescriptor socket;
    };

    // The context's surface, made now when it has none.
    Result<std::shared_ptr<SharedSurface>> surfaceOf(std::uint32_t contextId, std::optional<PixelSize> size);
    // Makes the context's surface, under its composition lock, and has its pages written ahead.
    Result<void> makeSurface(RemoteContext::State& state, PixelSize size);
    void touchSurfaces();
    void serve();
    void accept();
    void wake() const;
    void answer(Channel& channel, bool& keep);
    void introduce(Channel& channel, bool& keep);

    mutable std::mutex mutex_;
    std::map<std::uint32_t, std::weak_ptr<RemoteContext::State>> contexts_;  // guarded by mutex_
    std::uint32_t nextId_ = 1;                                              // guarded by mutex_
    std::vector<Channel> newChannels_;                                      // guarded by mutex_
    std::vector<std::uint32_t> endedContexts_;                              // guarded by mutex_
    bool stopping_ = false;                                                 // guarded by mutex_
    // New surfaces whose pages are written before their first frames need them, one at a time
    // on a thread of their own (started with the first), which takes only the time the
    // decoders and the hosts leave.
    std::deque<std::weak_ptr<SharedSurface>> untouched_;  // guarded by mutex_
    std::condition_variable touchWake_;
    std::thread toucher_;  // started under mutex_

    FileDescriptor epoll_;
    FileDescriptor wakeEvent_;
    FileDescriptor listener_;
    std::thread thread_;
    // The serving thread's own, by socket number.
    std::map<int, Channel> channels_;
};

}  // namespace orvane::platform::graphics
