/*
 * Starts a thread away from its creator's processor, then lifts that restriction once it runs. The
 * constructor puts the body and the creator's affinity mask into a heap State, which run reads on
 * the new thread and join frees. sideBySide builds on this through Beside and uses the calling
 * thread for part 0.
 */
#include "common/PromptThread.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>
#include <vector>

namespace orvane {

struct PromptThread::State {
    std::function<void()> body;
    cpu_set_t allowed;
    bool narrowed = false;
    pthread_t thread{};
};

namespace {

// The processors are dealt out in turn, the creator's own skipped: threads started together,
// from one creator or several, start on processors of their own as long as there are enough.
int startingProcessor(const cpu_set_t& allowed, int here) {
    static std::atomic<unsigned> turn{0};
    // Needs two or more allowed processors, or the modulus below is zero; the constructor checks
    // this. With 0 to 3 allowed, here 1 and turn 4, wanted is 4 % 3 = 1: 0 is passed over, 1
    // skipped, 2 returned.
    const int others = CPU_COUNT(&allowed) - 1;
    int wanted = static_cast<int>(turn.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(others));
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed) || cpu == here) continue;
        if (wanted-- == 0) return cpu;
    }
    return here;
}

}  // namespace

void* PromptThread::run(void* argument) {
    auto& state = *static_cast<State*>(argument);
    // Where it starts is all that mattered: from here on it goes wherever the scheduler likes.
    if (state.narrowed) (void)::sched_setaffinity(0, sizeof state.allowed, &state.allowed);
    state.body();
    return nullptr;
}

PromptThread::PromptThread(std::function<void()> body) {
    auto* state = new State{.body = std::move(body), .allowed = {}, .narrowed = false, .thread = {}};
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) {
        delete state;
        return;
    }
    const int here = ::sched_getcpu();
    if (::sched_getaffinity(0, sizeof state->allowed, &state->allowed) == 0 && here >= 0 &&
        CPU_ISSET(here, &state->allowed) && CPU_COUNT(&state->allowed) > 1) {
        cpu_set_t start;
        CPU_ZERO(&start);
        CPU_SET(startingProcessor(state->allowed, here), &start);
        // Set before the thread exists, so run reads it without a lock.
        state->narrowed = ::pthread_attr_setaffinity_np(&attributes, sizeof start, &start) == 0;
    }
    const bool created = ::pthread_create(&state->thread, &attributes, run, state) == 0;
    ::pthread_attr_destroy(&attributes);
    if (!created) {
        delete state;
        return;
    }
    state_ = state;
}

PromptThread::PromptThread(PromptThread&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}

PromptThread& PromptThread::operator=(PromptThread&& other) noexcept {
    if (this != &other) {
        // Blocks until the thread held so far ends; overwriting state_ would leak its State.
        join();
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

void PromptThread::join() {
    if (!state_) return;
    ::pthread_join(state_->thread, nullptr);
    // Freed only after the join, since run uses the State until the body returns.
    delete std::exchange(state_, nullptr);
}

Result<void> sideBySide(int count, const std::function<Result<void>(int)>& part) {
    std::vector<std::unique_ptr<Beside<Result<void>>>> others;
    for (int index = 1; index < count; ++index)
        others.push_back(std::make_unique<Beside<Result<void>>>([&part, index] { return part(index); }));
    // If part(0) throws, destroying others joins their threads, so none outlives the reference to
    // part.
    Result<void> done = count > 0 ? part(0) : Result<void>{};
    for (auto& other : others) {
        Result<void> otherDone = other->get();
        // With parts 1 and 3 failing, part 1's error stays, yet part 3 is still waited for.
        if (done && !otherDone) done = std::move(otherDone);
    }
    return done;
}

}  // namespace orvane
