#include "common/PromptThread.h"

#include <pthread.h>
#include <sched.h>

#include <memory>
#include <vector>

namespace orvane {

struct PromptThread::State {
    std::function<void()> body;
    cpu_set_t allowed;
    bool narrowed = false;
    pthread_t thread{};
};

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
    cpu_set_t elsewhere;
    const int here = ::sched_getcpu();
    if (::sched_getaffinity(0, sizeof state->allowed, &state->allowed) == 0 && here >= 0 &&
        CPU_ISSET(here, &state->allowed) && CPU_COUNT(&state->allowed) > 1) {
        elsewhere = state->allowed;
        CPU_CLR(here, &elsewhere);
        state->narrowed = ::pthread_attr_setaffinity_np(&attributes, sizeof elsewhere, &elsewhere) == 0;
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
        join();
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

void PromptThread::join() {
    if (!state_) return;
    ::pthread_join(state_->thread, nullptr);
    delete std::exchange(state_, nullptr);
}

Result<void> sideBySide(int count, const std::function<Result<void>(int)>& part) {
    std::vector<std::unique_ptr<Beside<Result<void>>>> others;
    for (int index = 1; index < count; ++index)
        others.push_back(std::make_unique<Beside<Result<void>>>([&part, index] { return part(index); }));
    Result<void> done = count > 0 ? part(0) : Result<void>{};
    for (auto& other : others) {
        Result<void> otherDone = other->get();
        if (done && !otherDone) done = std::move(otherDone);
    }
    return done;
}

}  // namespace orvane
