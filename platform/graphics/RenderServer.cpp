/*
 * Serves the frames of remote contexts to host processes from one epoll thread. A host comes in
 * over the abstract socket, where its first message names a context, or holds one end of a socket
 * pair made by surfaceEndpoint. After that, a message on a channel triggers a pull, which draws
 * the layer tree into the shared surface if the scene has changed and answers with the frame
 * counter. Other threads pass new channels and ended contexts through queues under mutex_ and wake
 * the loop by eventfd. Where locks nest, the order is compositionMutex, mutex_, then a context's
 * own mutex.
 */
#include "platform/graphics/RenderServer.h"

#include "platform/dispatch/SystemClock.h"
#include "platform/graphics/RenderServerCore.h"
#include "platform/graphics/SurfaceChannelWire.h"

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace orvane::platform::graphics {
namespace {

// Of the thread that writes new surfaces' pages ahead (19 is the lowest priority).
constexpr int kToucherNiceness = 10;

Error serverError(const std::string& what) { return Error{"RenderServer", 1, what}; }
// Reads errno when called, so nothing that may change errno should run between the failed call and
// this one.
Error systemError(const std::string& what) { return serverError(what + ": " + std::strerror(errno)); }

// The pixel size of a root layer: its bounds at its contents scale.
PixelSize pixelSizeOf(const Layer& root) {
    const Rect bounds = root.bounds();
    const double scale = root.contentsScale();
    // Rounded to the nearest pixel: a width of 853.3 at scale 1.5 is 1279.95 and gives 1280. Empty
    // bounds still give 1 by 1, so a surface is never asked for with a side of zero.
    return {std::max(1, static_cast<int>(std::lround(bounds.size.width * scale))),
            std::max(1, static_cast<int>(std::lround(bounds.size.height * scale)))};
}

}  // namespace

RenderServerCore::RenderServerCore(std::shared_ptr<dispatch::Clock> sourceClock, std::string name)
    : clock(std::move(sourceClock)), socketName(std::move(name)) {}

// Both threads run on a plain `this`, so they have to be joined before the members go.
RenderServerCore::~RenderServerCore() { stop(); }

// The order matters: the wake event and the listener are registered before the thread starts, so
// serve() finds both in place and needs no lock for them. The same epoll_event is used for both,
// with only its descriptor changed.
Result<void> RenderServerCore::start() {
    epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
    wakeEvent_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!epoll_ || !wakeEvent_) return systemError("cannot start the render server");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = wakeEvent_.get();
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wakeEvent_.get(), &event) != 0) return systemError("cannot start the render server");

    sockaddr_un address{};
    socklen_t length = 0;
    if (!SurfaceChannelWire::abstractAddress(socketName, address, length)) return serverError("the socket name is too long");
    listener_.reset(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener_ || bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        listen(listener_.get(), 16) != 0) {
        return systemError("cannot open the render server's socket " + socketName);
    }
    event.data.fd = listener_.get();
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &event) != 0) return systemError("cannot start the render server");
    thread_ = std::thread([this] { serve(); });
    return {};
}

void RenderServerCore::stop() {
    {
        // The flag is set under mutex_, because both threads test it under that lock; the toucher
        // can therefore not miss it between its test and its wait. The joins below come after the
        // lock is released, since each thread needs it once more to see the flag. A second call
        // returns at once.
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake();
    touchWake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Started under the lock, and no more once stopping: no one else touches it now.
    if (toucher_.joinable()) toucher_.join();
}

// A new surface shows black, which is what a tree that draws nothing looks like: until the tree
// shows something, no pull composites. Its pages are written meanwhile, off the serving thread,
// since a surface's first frame would otherwise wait for thousands of fresh ones.
Result<void> RenderServerCore::makeSurface(RemoteContext::State& state, PixelSize size) {
    // The caller holds the state's compositionMutex, and mutex_ is taken inside it further down.
    // Code that holds mutex_ must therefore never wait for a compositionMutex.
    auto made = SharedSurface::create(size);
    if (!made) return made.error();
    state.surface = std::move(*made);
    // The blank scene carries the surface's size because pull() compares whole scenes, and its own
    // capture is made at that size.
    state.lastScene = Compositor::Scene{.size = size, .elements = {}, .covered = false};
    {
        std::lock_guard lock(mutex_);
        // The surface is complete without the early page writing, so this still counts as success;
        // only a new thread must not start, as stop() may already be past its join.
        if (stopping_) return {};
        untouched_.push_back(state.surface);
        if (!toucher_.joinable()) toucher_ = std::thread([this] { touchSurfaces(); });
    }
    touchWake_.notify_one();
    return {};
}

// Started by the first surface made and then kept until stop(). It takes surfaces from the front
// of the queue, oldest first, and holds mutex_ only around the queue, not during the long writing
// of pages.
void RenderServerCore::touchSurfaces() {
    // Only advice: at the normal priority the writing would take turns with the first frames'
    // decoding and copying, which the screen waits for.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kToucherNiceness);
    std::unique_lock lock(mutex_);
    for (;;) {
        touchWake_.wait(lock, [this] { return stopping_ || !untouched_.empty(); });
        if (stopping_) return;
        // A surface whose context went meanwhile is not worth it.
        std::shared_ptr<SharedSurface> surface = untouched_.front().lock();
        // The queue holds weak handles, so waiting here does not keep a surface alive.
        untouched_.pop_front();
        if (!surface) continue;
        lock.unlock();
        // A writer coming stops the writing for a moment; then it goes on.
        while (surface->touchNextBuffer()) std::this_thread::yield();
        // Let go before locking again: if this was the last handle, the surface is destroyed here
        // and not with mutex_ held.
        surface.reset();
        lock.lock();
    }
}

// Wakes add up in the eventfd's counter, so several before the loop gets round to reading cost one
// pass. There is no event yet when start() failed early or never ran, and stop() still comes
// through here.
void RenderServerCore::wake() const {
    const std::uint64_t one = 1;
    if (wakeEvent_) (void)!write(wakeEvent_.get(), &one, sizeof one);
}

std::shared_ptr<RemoteContext> RenderServerCore::createContext(const plist::Dictionary& options) {
    std::optional<std::uint32_t> displayId;
    if (const plist::Value* value = options.find("displayId")) {
        // A value that is no integer, is negative or exceeds 32 bits leaves the display unset
        // instead of failing: 4294967296 is ignored, 4294967295 is taken.
        if (const plist::Integer* number = value->integer(); number && !number->isNegative() && number->bits <= UINT32_MAX) {
            displayId = static_cast<std::uint32_t>(number->bits);
        }
    }
    std::lock_guard lock(mutex_);
    // Ids are never 0 and never reused while a context with the id lives.
    std::uint32_t id = nextId_;
    while (id == 0 || contexts_.contains(id)) ++id;
    // After id 4294967295 this wraps to 0; the loop above then steps on to 1, or further if 1 is
    // still in the map.
    nextId_ = id + 1;
    auto state = std::make_shared<RemoteContext::State>(id, displayId, weak_from_this());
    contexts_[id] = state;
    // Not make_shared, because the constructor is private and open to this class only as a friend.
    return std::shared_ptr<RemoteContext>(new RemoteContext(std::move(state)));
}

// An unknown id, a state already gone and an invalidated context all give null, so callers have a
// single case to handle. The context's own mutex is taken inside mutex_ here; contextEnded, which
// takes mutex_, must therefore not be called with that inner mutex held.
std::shared_ptr<RemoteContext::State> RenderServerCore::context(std::uint32_t contextId) const {
    std::lock_guard lock(mutex_);
    auto found = contexts_.find(contextId);
    if (found == contexts_.end()) return nullptr;
    auto state = found->second.lock();
    if (!state) return nullptr;
    std::lock_guard contextLock(state->mutex);
    return state->valid ? state : nullptr;
}

void RenderServerCore::contextEnded(std::uint32_t contextId) {
    {
        std::lock_guard lock(mutex_);
        contexts_.erase(contextId);
        // The channels belong to the serving thread, so the id is only queued here and serve()
        // closes them.
        endedContexts_.push_back(contextId);
    }
    wake();
}

Result<std::shared_ptr<SharedSurface>> RenderServerCore::surfaceOf(std::uint32_t contextId, std::optional<PixelSize> size) {
    auto state = context(contextId);
    if (!state) return serverError("no remote context " + std::to_string(contextId));
    std::shared_ptr<Layer> root;
    {
        // Only the handle is copied under this lock, so the layer can be replaced while a
        // composition is running.
        std::lock_guard lock(state->mutex);
        root = state->root;
    }
    if (!root) return serverError("remote context " + std::to_string(contextId) + " has no layer");
    std::lock_guard composition(state->compositionMutex);
    if (!state->surface) {
        // The first caller settles the size. If one host asks for 1920 by 1080 and another later
        // for 1280 by 720, the second gets the 1920 by 1080 surface.
        if (auto made = makeSurface(*state, size.value_or(pixelSizeOf(*root))); !made) return made.error();
    }
    return state->surface;
}

Result<SurfaceEndpoint> RenderServerCore::surfaceEndpoint(std::uint32_t contextId, std::optional<PixelSize> size) {
    auto surface = surfaceOf(contextId, size);
    if (!surface) return surface.error();
    SurfaceEndpoint endpoint;
    endpoint.surface = (*surface)->descriptor().duplicate();
    if (!endpoint.surface) return systemError("cannot hand out the surface");

    int pair[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return systemError("cannot make a pull channel");
    endpoint.pullChannel.reset(pair[1]);
    FileDescriptor serverEnd(pair[0]);
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return serverError("the render server has stopped");
        // epoll registration and channels_ are left to the serving thread, which is why channels_
        // has no lock. The channel already carries its context id, so it skips introduce() and its
        // first message is a pull.
        newChannels_.push_back({contextId, std::move(serverEnd)});
    }
    wake();
    return endpoint;
}

void RenderServerCore::accept() {
    // Takes every waiting connection until the non-blocking listener has none left.
    for (;;) {
        FileDescriptor socket(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) return;
        // Only this user's own processes are served: the abstract namespace has no file modes.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = socket.get();
        if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, socket.get(), &event) == 0) {
            // Read before the emplace, whose other argument moves the socket away. The id 0 marks
            // a channel that has not yet named its context.
            const int fd = socket.get();
            channels_.emplace(fd, Channel{0, std::move(socket)});
        }
    }
}

// Handles the first message of a socket connection. Nothing to read yet leaves the channel open;
// from then on it is closed unless the request is well formed and the surface was sent.
void RenderServerCore::introduce(Channel& channel, bool& keep) {
    SurfaceChannelWire::Request request{};
    const ssize_t received = recv(channel.socket.get(), &request, sizeof request, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) return;
    keep = false;
    if (received != sizeof request || request.magic != SurfaceChannelWire::requestMagic || request.contextId == 0) return;
    std::optional<PixelSize> size;
    if (request.width > 0 && request.height > 0) size = PixelSize{request.width, request.height};
    auto surface = surfaceOf(request.contextId, size);
    // The second lookup only picks the reason: a context that exists but gave no surface reports
    // failure, otherwise there is no such context. The refusal is sent without a descriptor before
    // the channel closes.
    SurfaceChannelWire::Reply reply{surface ? SurfaceChannelWire::statusOk
                                    : context(request.contextId) ? SurfaceChannelWire::statusFailed
                                                                 : SurfaceChannelWire::statusNoContext,
                                    0};
    const int descriptor = surface ? (*surface)->descriptor().get() : -1;
    if (!SurfaceChannelWire::sendWithDescriptor(channel.socket.get(), &reply, sizeof reply, descriptor) || !surface) return;
    channel.contextId = request.contextId;
    keep = true;
}

// Called by the serving thread for hosts and through RenderServer::pull by others, so
// compositionMutex keeps two draws of one context apart.
Result<std::uint64_t> RenderServerCore::pull(std::uint32_t contextId) {
    auto state = context(contextId);
    if (!state) return serverError("no remote context " + std::to_string(contextId));
    std::shared_ptr<Layer> root;
    {
        std::lock_guard lock(state->mutex);
        root = state->root;
    }
    std::lock_guard composition(state->compositionMutex);
    if (!state->surface) {
        if (!root) return serverError("remote context " + std::to_string(contextId) + " has no layer");
        if (auto made = makeSurface(*state, pixelSizeOf(*root)); !made) return made.error();
    }
    // A context whose layer was taken away keeps showing its last frame.
    if (!root) return state->surface->frameCounter();
    Compositor::Scene scene = Compositor::capture(*root, state->surface->size(), clock->now());
    // An unchanged scene costs no drawing, and the host sees the same counter as before.
    if (state->lastScene && *state->lastScene == scene) return state->surface->frameCounter();
    auto access = state->surface->beginWriting();
    state->compositor.draw(scene, access.region());
    const std::uint64_t frame = access.publish();
    // Moved only now, since draw() above still needed the scene. The count below rises for real
    // draws, not for pulls answered early.
    state->lastScene = std::move(scene);
    ++state->compositions;
    return frame;
}

void RenderServerCore::answer(Channel& channel, bool& keep) {
    if (channel.contextId == 0) {
        introduce(channel, keep);
        return;
    }
    std::uint64_t request = 0;
    // The content of the message does not matter, only its arrival. MSG_DONTWAIT is needed because
    // the ends made by surfaceEndpoint are blocking sockets, and one host must not hold up the
    // others.
    const ssize_t received = recv(channel.socket.get(), &request, sizeof request, MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (received <= 0) {
        keep = false;
        return;
    }
    auto frame = pull(channel.contextId);
    if (!frame) {
        // The context is gone or cannot be drawn: the host learns it from the closed channel.
        keep = false;
        return;
    }
    const std::uint64_t reply = *frame;
    // A host that leaves its replies unread until the socket is full makes this send fail and
    // loses its channel.
    if (send(channel.socket.get(), &reply, sizeof reply, MSG_DONTWAIT | MSG_NOSIGNAL) != sizeof reply) keep = false;
}

void RenderServerCore::serve() {
    epoll_event events[16];
    for (;;) {
        const int count = epoll_wait(epoll_.get(), events, 16, -1);
        if (count < 0 && errno != EINTR) return;
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeEvent_.get()) {
                // Reading sets the counter back to zero; otherwise epoll_wait would report the
                // event again at once.
                std::uint64_t ignored = 0;
                (void)!read(wakeEvent_.get(), &ignored, sizeof ignored);
                continue;
            }
            if (fd == listener_.get()) {
                accept();
                continue;
            }
            auto found = channels_.find(fd);
            if (found == channels_.end()) continue;
            bool keep = (events[i].events & (EPOLLERR)) == 0;
            if (keep && (events[i].events & EPOLLIN)) answer(found->second, keep);
            // With input still pending, a hang-up is left to answer(), whose reads reach the end
            // of the stream and close the channel then.
            if (keep && (events[i].events & EPOLLHUP) && !(events[i].events & EPOLLIN)) keep = false;
            if (!keep) {
                // Removed while the descriptor is still open, since erasing the entry closes it.
                epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
                channels_.erase(found);
            }
        }

        std::vector<Channel> added;
        std::vector<std::uint32_t> ended;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) break;
            // Swapped out so that the epoll calls below run without mutex_.
            added.swap(newChannels_);
            ended.swap(endedContexts_);
        }
        for (auto& channel : added) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = channel.socket.get();
            if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, channel.socket.get(), &event) == 0) {
                const int fd = channel.socket.get();
                channels_.emplace(fd, std::move(channel));
            }
        }
        // Done after the additions, so that a channel queued for a context that has meanwhile
        // ended is closed in the same pass.
        for (std::uint32_t contextId : ended) {
            std::erase_if(channels_, [&](auto& entry) {
                if (entry.second.contextId != contextId) return false;
                epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, entry.first, nullptr);
                return true;
            });
        }
    }
    for (auto& [fd, channel] : channels_) epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
    channels_.clear();
}

RenderServer& RenderServer::shared() {
    // Deliberately leaked: hosts may pull while static objects are destroyed.
    static RenderServer* server = new RenderServer(dispatch::SystemClock::shared(), SurfaceChannel::serverName(getpid()));
    return *server;
}

RenderServer::RenderServer(std::shared_ptr<dispatch::Clock> clock)
    : RenderServer(std::move(clock), [] {
          // Counts the servers made this way in the process, so their names end in .1, .2 and so
          // on and do not clash with each other or with the shared server's plain name.
          static std::atomic<unsigned> made{0};
          return SurfaceChannel::serverName(getpid()) + "." + std::to_string(++made);
      }()) {}

RenderServer::RenderServer(std::shared_ptr<dispatch::Clock> clock, std::string socketName)
    : core_(std::make_shared<RenderServerCore>(std::move(clock), std::move(socketName))) {
    // The core has to be owned by a shared_ptr before any context is made, because createContext
    // hands out weak_from_this().
    if (auto started = core_->start(); !started) throw std::runtime_error(started.error().message);
}

// Stops the threads here, even if someone else still holds the core for a moment.
RenderServer::~RenderServer() { core_->stop(); }

std::shared_ptr<RemoteContext> RenderServer::createContext(const plist::Dictionary& options) {
    return core_->createContext(options);
}

Result<SurfaceEndpoint> RenderServer::surfaceEndpoint(std::uint32_t contextId, std::optional<PixelSize> size) {
    return core_->surfaceEndpoint(contextId, size);
}

Result<std::uint64_t> RenderServer::pull(std::uint32_t contextId) { return core_->pull(contextId); }

// Null both for an unknown context and for one whose surface has not been asked for yet; this
// makes none. It waits for a composition in progress.
std::shared_ptr<SharedSurface> RenderServer::surface(std::uint32_t contextId) const {
    auto state = core_->context(contextId);
    if (!state) return nullptr;
    std::lock_guard composition(state->compositionMutex);
    return state->surface;
}

std::uint64_t RenderServer::compositionCount(std::uint32_t contextId) const {
    auto state = core_->context(contextId);
    if (!state) return 0;
    std::lock_guard composition(state->compositionMutex);
    return state->compositions;
}

const std::shared_ptr<dispatch::Clock>& RenderServer::clock() const { return core_->clock; }
const std::string& RenderServer::socketName() const { return core_->socketName; }

}  // namespace orvane::platform::graphics
