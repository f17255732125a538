/*
 * Checks a stream that holds a current value and hands each published one to its subscribers. A
 * receiver buffers values until the test takes them with next, which waits, or tryNext, which does
 * not; a queue subscription runs a callback on a dispatch queue instead. With a manual clock the
 * callbacks wait for runUntilIdle, so a test can look at the state between publishing and
 * delivery.
 */
#include "platform/dispatch/BroadcastStream.h"

#include "platform/dispatch/MainRunLoop.h"
#include "platform/dispatch/ManualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::platform::dispatch {
namespace {

// Takes what is buffered now and stops at the first empty answer, without waiting. T appears only
// inside a nested type name, from which it cannot be deduced, so callers write
// drain<int>(receiver).
template <typename T>
std::vector<T> drain(typename BroadcastStream<T>::Receiver& receiver) {
    std::vector<T> values;
    while (auto value = receiver.tryNext()) values.push_back(*value);
    return values;
}

TEST(BroadcastStream, NewSubscriberGetsTheCurrentValueFirstThenEveryChangeInOrder) {
    BroadcastStream<int> stream(1);
    stream.publish(2);
    auto early = stream.subscribe();
    stream.publish(3);
    auto late = stream.subscribe();
    stream.publish(4);
    EXPECT_EQ(drain<int>(early), (std::vector<int>{2, 3, 4}));
    // The late subscriber starts from 3, which was current when it joined, and never sees 2.
    EXPECT_EQ(drain<int>(late), (std::vector<int>{3, 4}));
    EXPECT_EQ(stream.current(), 4);
}

TEST(BroadcastStream, EndingASubscriptionRemovesItAndDropsWhatItBuffered) {
    BroadcastStream<std::string> stream("a");
    auto kept = stream.subscribe();
    auto cancelled = stream.subscribe();
    {
        // Leaving this scope ends the subscription through its destructor, which takes the count
        // from 3 to 2.
        auto dropped = stream.subscribe();
        EXPECT_EQ(stream.subscriberCount(), 3u);
    }
    EXPECT_EQ(stream.subscriberCount(), 2u);
    stream.publish("b");
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isActive());
    EXPECT_EQ(stream.subscriberCount(), 1u);
    // "a" and "b" were buffered, but cancelling dropped them. The call must return at once, since
    // nothing could wake it any more.
    EXPECT_EQ(cancelled.next(), std::nullopt);
    stream.publish("c");
    EXPECT_EQ(drain<std::string>(kept), (std::vector<std::string>{"a", "b", "c"}));
    cancelled.cancel();  // twice is harmless
}

TEST(BroadcastStream, MovedSubscriptionStaysSubscribedOnce) {
    BroadcastStream<int> stream(0);
    auto first = stream.subscribe();
    auto moved = std::move(first);
    EXPECT_EQ(stream.subscriberCount(), 1u);
    stream.publish(1);
    EXPECT_EQ(drain<int>(moved), (std::vector<int>{0, 1}));
    // The new subscription is made before the assignment ends the old one, so the count is briefly
    // 2 and must settle at 1.
    moved = stream.subscribe();  // the old one ends
    EXPECT_EQ(stream.subscriberCount(), 1u);
}

TEST(BroadcastStream, BuffersWithoutLimitForASlowSubscriber) {
    BroadcastStream<int> stream(0);
    auto receiver = stream.subscribe();
    for (int i = 1; i <= 20000; ++i) stream.publish(i);
    const auto values = drain<int>(receiver);
    ASSERT_EQ(values.size(), 20001u);
    // ASSERT ends the test at the first wrong value instead of reporting up to 20001 failures.
    for (int i = 0; i <= 20000; ++i) ASSERT_EQ(values[i], i);
}

TEST(BroadcastStream, ConcurrentPublishersReachEverySubscriberInOneOrder) {
    BroadcastStream<int> stream(-1);
    auto a = stream.subscribe();
    auto b = stream.subscribe();
    constexpr int publishers = 4;
    constexpr int perPublisher = 1000;
    std::vector<std::thread> threads;
    for (int p = 0; p < publishers; ++p) {
        threads.emplace_back([&, p] {
            // Publisher p owns the range from p * 1000 to p * 1000 + 999, so dividing a value by
            // 1000 gives its publisher back: 2417 is item 417 of publisher 2.
            for (int i = 0; i < perPublisher; ++i) stream.publish(p * perPublisher + i);
        });
    }
    for (auto& t : threads) t.join();
    const auto seenByA = drain<int>(a);
    EXPECT_EQ(seenByA, drain<int>(b));
    ASSERT_EQ(seenByA.size(), 1u + publishers * perPublisher);
    // Publishers may interleave in any way, but each one's own values must rise. The loop starts
    // at 1 to skip the initial -1, which belongs to no publisher.
    std::vector<int> last(publishers, -1);
    for (std::size_t i = 1; i < seenByA.size(); ++i) {
        const int p = seenByA[i] / perPublisher;
        EXPECT_GT(seenByA[i], last[p]);
        last[p] = seenByA[i];
    }
    // Holds only if storing the current value and handing it to subscribers happen as one step.
    // Otherwise two publishers could store in one order and deliver in the other.
    EXPECT_EQ(stream.current(), seenByA.back());
}

TEST(BroadcastStream, WaitingReceiverWakesWhenCancelledOrWhenTheStreamGoes) {
    auto stream = std::make_unique<BroadcastStream<int>>(5);
    auto cancelledWhileWaiting = stream->subscribe();
    auto outlivesStream = stream->subscribe();
    ASSERT_EQ(cancelledWhileWaiting.next(), 5);
    // Starts with a value, so the nullopt checked below can only come from the waiting call.
    std::optional<int> woke = 0;
    std::thread waiter([&] { woke = cancelledWhileWaiting.next(); });
    // May run before or after the waiter enters next(); both orders must end in nullopt. The
    // result is read only after the join.
    cancelledWhileWaiting.cancel();
    waiter.join();
    EXPECT_EQ(woke, std::nullopt);

    stream->publish(6);
    stream.reset();
    EXPECT_FALSE(outlivesStream.isActive());
    // The end of the stream leaves buffered values readable, 5 and then 6, and only then gives
    // nullopt. Cancelling, by contrast, drops them.
    EXPECT_EQ(outlivesStream.next(), 5);
    EXPECT_EQ(outlivesStream.next(), 6);
    EXPECT_EQ(outlivesStream.next(), std::nullopt);
}

// The clock is declared before the queue because members are initialized in that order and the
// queue takes the clock.
struct QueueSubscriber : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    DispatchQueue queue{"test.subscriber", clock};
    BroadcastStream<int> stream{0};
    std::vector<int> received;
};

TEST_F(QueueSubscriber, ReceivesOnItsQueueInOrder) {
    bool onQueue = true;
    auto subscription = stream.subscribe(queue, [&](const int& value) {
        onQueue = onQueue && queue.isCurrent();
        received.push_back(value);
    });
    stream.publish(1);
    stream.publish(2);
    // The initial 0 and both changes are only queued so far; nothing runs inside publish.
    EXPECT_TRUE(received.empty());
    clock->runUntilIdle();
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onQueue);
}

TEST_F(QueueSubscriber, CancelFromItsOwnCallbackStopsValuesAlreadyQueued) {
    // Declared ahead of the subscribe call so that the callback can capture it by reference. It is
    // assigned before the callback first runs, as delivery waits for the clock.
    BroadcastStream<int>::Subscription subscription;
    subscription = stream.subscribe(queue, [&](const int& value) {
        received.push_back(value);
        // 3, 4 and 5 are already queued at this point, so the subscription has to be checked again
        // when each value is delivered.
        if (value == 2) subscription.cancel();
    });
    for (int i = 1; i <= 5; ++i) stream.publish(i);
    clock->runUntilIdle();
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(stream.subscriberCount(), 0u);
}

TEST_F(QueueSubscriber, ValuesQueuedBeforeTheStreamWentStillArrive) {
    auto owned = std::make_unique<BroadcastStream<int>>(7);
    auto subscription = owned->subscribe(queue, [&](const int& value) { received.push_back(value); });
    owned->publish(8);
    owned.reset();
    clock->runUntilIdle();
    EXPECT_EQ(received, (std::vector<int>{7, 8}));
    EXPECT_FALSE(subscription.isActive());
}

// The shape of the extension's power-state loop: changes published from elsewhere, consumed on
// the main thread until the consumer is done.
TEST(BroadcastStreamOnMainQueue, AMainThreadLoopConsumesChangesFromAnotherThread) {
    BroadcastStream<int> stream(0);
    std::vector<int> received;
    std::vector<std::thread::id> threads;
    // The callback runs on the main thread alone, so the two vectors need no lock although another
    // thread publishes.
    auto subscription = stream.subscribe(DispatchQueue::main(), [&](const int& value) {
        received.push_back(value);
        threads.push_back(std::this_thread::get_id());
        if (value == 3) stopMainQueue();
    });
    std::thread publisher([&] {
        for (int i = 1; i <= 3; ++i) stream.publish(i);
    });
    // Blocks this thread and runs callbacks until value 3 calls stopMainQueue.
    runMainQueue();
    publisher.join();
    subscription.cancel();
    EXPECT_EQ(received, (std::vector<int>{0, 1, 2, 3}));
    // Four entries: one for the initial 0 and one for each published value.
    EXPECT_EQ(threads, std::vector<std::thread::id>(4, std::this_thread::get_id()));
}

}  // namespace
}  // namespace orvane::platform::dispatch
