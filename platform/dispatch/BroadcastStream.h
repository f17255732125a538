#pragma once
// A value that changes over time, with any number of subscribers. A new subscriber first
// receives the current value, then every published value in order; each subscriber buffers
// without limit, so publishing never blocks and nothing is lost. Ending a subscription (cancel
// or destruction) removes it from the stream.
//
// Two ways to receive: on a queue, one callback per value in publication order (the way a
// main-thread loop consumes changes), or by pulling with next() from a thread of one's own.

#include "platform/dispatch/DispatchQueue.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orvane::platform::dispatch {

template <typename T>
class BroadcastStream {
    struct Sink {
        virtual ~Sink() = default;
        virtual void deliver(const T& value) = 0;
        // The stream has gone (keepBuffered) or the subscriber cancelled (drop what is buffered).
        virtual void end(bool keepBuffered) = 0;
        std::atomic<bool> active{true};  // still attached to the stream
    };

    struct PullSink final : Sink {
        void deliver(const T& value) override {
            {
                std::lock_guard lock(mutex);
                if (ended) return;
                buffer.push_back(value);
            }
            arrived.notify_all();
        }

        void end(bool keepBuffered) override {
            this->active.store(false);
            {
                std::lock_guard lock(mutex);
                ended = true;
                if (!keepBuffered) buffer.clear();
            }
            arrived.notify_all();
        }

        std::optional<T> take(bool wait) {
            std::unique_lock lock(mutex);
            if (wait) arrived.wait(lock, [this] { return ended || !buffer.empty(); });
            if (buffer.empty()) return std::nullopt;
            std::optional<T> value(std::move(buffer.front()));
            buffer.pop_front();
            return value;
        }

        std::mutex mutex;
        std::condition_variable arrived;
        std::deque<T> buffer;  // guarded by mutex
        bool ended = false;    // guarded by mutex
    };

    struct QueueSink final : Sink, std::enable_shared_from_this<QueueSink> {
        QueueSink(DispatchQueue q, std::function<void(const T&)> f) : queue(std::move(q)), onValue(std::move(f)) {}

        // The flag is read again on the queue, so a cancel made there stops every later callback.
        void deliver(const T& value) override {
            queue.async([self = this->shared_from_this(), value] {
                if (!self->cancelled.load()) self->onValue(value);
            });
        }

        // Values already handed to the queue still arrive when only the stream has gone.
        void end(bool keepBuffered) override {
            this->active.store(false);
            if (!keepBuffered) cancelled.store(true);
        }

        const DispatchQueue queue;
        const std::function<void(const T&)> onValue;
        std::atomic<bool> cancelled{false};
    };

    struct Core {
        explicit Core(T initial) : current(std::move(initial)) {}

        mutable std::mutex mutex;
        T current;                                           // guarded by mutex
        std::map<std::uint64_t, std::shared_ptr<Sink>> sinks;  // guarded by mutex
        std::uint64_t nextID = 0;                            // guarded by mutex
    };

public:
    // Move-only; ends itself when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept { swap(other); }
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                cancel();
                Subscription moved(std::move(other));
                swap(moved);
            }
            return *this;
        }
        ~Subscription() { cancel(); }

        // Any thread. Once this returns no further value reaches this subscriber; cancelling
        // from the subscriber's own queue therefore stops delivery at once.
        void cancel() {
            if (!sink_) return;
            std::shared_ptr<Sink> removed;  // released outside the stream's lock
            if (auto core = core_.lock()) {
                std::lock_guard lock(core->mutex);
                if (auto it = core->sinks.find(id_); it != core->sinks.end()) {
                    removed = std::move(it->second);
                    core->sinks.erase(it);
                }
            }
            sink_->end(false);
        }

        // False once cancelled or once the stream has gone.
        bool isActive() const { return sink_ && sink_->active.load(); }

    protected:
        Subscription(std::weak_ptr<Core> core, std::uint64_t id, std::shared_ptr<Sink> sink)
            : core_(std::move(core)), id_(id), sink_(std::move(sink)) {}

        Sink* sink() const { return sink_.get(); }

    private:
        friend class BroadcastStream;
        void swap(Subscription& other) noexcept {
            core_.swap(other.core_);
            std::swap(id_, other.id_);
            sink_.swap(other.sink_);
        }

        std::weak_ptr<Core> core_;
        std::uint64_t id_ = 0;
        std::shared_ptr<Sink> sink_;
    };

    // A subscription read by pulling.
    class Receiver : public Subscription {
    public:
        Receiver() = default;

        // Blocks until a value is there. None once the subscription is cancelled (even while
        // waiting, from another thread) or once the stream is gone and the buffer is empty.
        std::optional<T> next() { return pull(true); }
        // The next buffered value, without waiting.
        std::optional<T> tryNext() { return pull(false); }

    private:
        friend class BroadcastStream;
        Receiver(std::weak_ptr<Core> core, std::uint64_t id, std::shared_ptr<Sink> sink)
            : Subscription(std::move(core), id, std::move(sink)) {}

        std::optional<T> pull(bool wait) {
            auto* sink = static_cast<PullSink*>(this->sink());
            return sink ? sink->take(wait) : std::nullopt;
        }
    };

    explicit BroadcastStream(T initial) : core_(std::make_shared<Core>(std::move(initial))) {}

    // Receivers still get what they have buffered, then none; queue subscribers get the values
    // already handed to their queue.
    ~BroadcastStream() {
        std::map<std::uint64_t, std::shared_ptr<Sink>> sinks;
        {
            std::lock_guard lock(core_->mutex);
            sinks.swap(core_->sinks);
        }
        for (auto& [id, sink] : sinks) sink->end(true);
    }

    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    // Any thread. Concurrent publications reach every subscriber in the same order, the order in
    // which they became current.
    void publish(T value) {
        std::lock_guard lock(core_->mutex);
        core_->current = std::move(value);
        for (auto& [id, sink] : core_->sinks) sink->deliver(core_->current);
    }

    T current() const {
        std::lock_guard lock(core_->mutex);
        return core_->current;
    }

    std::size_t subscriberCount() const {
        std::lock_guard lock(core_->mutex);
        return core_->sinks.size();
    }

    Receiver subscribe() {
        auto sink = std::make_shared<PullSink>();
        const auto id = add(sink);
        return Receiver(core_, id, sink);
    }

    // `onValue` runs on `queue`, once per value, in order.
    Subscription subscribe(const DispatchQueue& queue, std::function<void(const T&)> onValue) {
        auto sink = std::make_shared<QueueSink>(queue, std::move(onValue));
        const auto id = add(sink);
        return Subscription(core_, id, sink);
    }

private:
    // The current value goes in under the same lock that admits the subscriber, so no
    // publication can slip in between or ahead of it.
    std::uint64_t add(const std::shared_ptr<Sink>& sink) {
        std::lock_guard lock(core_->mutex);
        sink->deliver(core_->current);
        const auto id = core_->nextID++;
        core_->sinks.emplace(id, sink);
        return id;
    }

    std::shared_ptr<Core> core_;
};

}  // namespace orvane::platform::dispatch
