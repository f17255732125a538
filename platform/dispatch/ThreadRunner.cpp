#include "platform/dispatch/ThreadRunner.h"

#include "platform/dispatch/Completion.h"

#include <asio.hpp>

#include <utility>

namespace orvane::platform::dispatch {

struct ThreadRunner::Loop {
    asio::io_context context{1};
    // Keeps the thread waiting for work until the runner goes.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
};

ThreadRunner::ThreadRunner() : loop_(std::make_shared<Loop>()) {
    thread_ = std::thread([loop = loop_] { loop->context.run(); });
}

ThreadRunner::~ThreadRunner() {
    // The thread runs out of work once what was posted has run, and ends.
    loop_->work.reset();
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void ThreadRunner::post(std::function<void()> work) { asio::post(loop_->context, std::move(work)); }

void ThreadRunner::postAndWait(std::function<void()> work) {
    Completion done;
    post([&work, &done] {
        work();
        done.signal();
    });
    done.wait();
}

}  // namespace orvane::platform::dispatch
