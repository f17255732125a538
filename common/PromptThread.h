#pragma once
// A thread for work that runs beside a caller who keeps working. The scheduler may queue a new
// thread on its creator's processor, where it waits until the creator blocks or a balancing
// tick moves it (milliseconds, while other processors idle), and threads placed by the
// scheduler's own turn from different creators land on one processor together. A prompt thread
// is therefore started on a processor dealt out in turn among the allowed ones but the
// creator's current one, and allowed everywhere again once it runs. With a single allowed
// processor it starts as a plain thread.

#include <exception>
#include <functional>
#include <optional>

#include "common/Result.h"
#include <type_traits>
#include <utility>

namespace orvane {

class PromptThread {
public:
    PromptThread() = default;
    // Starts `body`; when no thread can be had, nothing runs and started() is false.
    explicit PromptThread(std::function<void()> body);
    ~PromptThread() { join(); }
    PromptThread(PromptThread&& other) noexcept;
    PromptThread& operator=(PromptThread&& other) noexcept;
    PromptThread(const PromptThread&) = delete;
    PromptThread& operator=(const PromptThread&) = delete;

    bool started() const { return state_ != nullptr; }
    // Waits for the body to end; nothing when it never started or was joined.
    void join();

private:
    struct State;
    static void* run(void* state);
    State* state_ = nullptr;
};

// A step run on a prompt thread, whose result get() gives once it is done; where no thread can
// be started, the step runs in get(). An exception of the step comes out of get().
template <typename Result>
class Beside {
public:
    Beside() = default;
    template <typename Step>
    explicit Beside(Step step) : step_(std::move(step)) {
        thread_ = PromptThread([this] { run(); });
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    // The thread refers to this object, so it stays where it was made.
    Beside(Beside&&) = delete;
    Beside& operator=(Beside&&) = delete;
    ~Beside() { thread_.join(); }

    bool valid() const { return static_cast<bool>(step_) && !taken_; }
    Result get() {
        thread_.join();
        if (!result_ && !failure_) run();
        taken_ = true;
        if (failure_) std::rethrow_exception(failure_);
        return std::move(*result_);
    }

private:
    // Made in place: the step's result is never a temporary moved in.
    struct Made {
        std::function<Result()>& step;
        operator Result() const { return step(); }
    };
    void run() {
        try {
            result_.emplace(Made{step_});
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    std::function<Result()> step_;
    std::optional<Result> result_;
    std::exception_ptr failure_;
    bool taken_ = false;
    PromptThread thread_;
};

// Runs part(0) here and part(1) to part(count - 1) on prompt threads, side by side (in turn
// here where no thread can be had); once all are done, the first failure in the parts' order,
// if any.
Result<void> sideBySide(int count, const std::function<Result<void>(int)>& part);

}  // namespace orvane
