// Stopping a long call on request (Ctrl-C in the Python caller).
//
// The thread that starts a call may install a StopCheck for the call's
// duration. Long loops call check_interrupt() every so often (parallel_rows
// does it before every band of rows); when the check says stop, it throws
// Interrupted, which unwinds the algorithm (every buffer is owned, so nothing
// leaks) up to whoever installed the check. Bands running on pool workers
// carry no check: they finish their band, and the pool starts no more bands
// of a group whose task threw, and a long task on a worker that calls
// check_interrupt() stops too once its group is cancelled. Without an
// installed check (C++ callers, the unit tests) nothing ever stops.
#pragma once

#include <tbb/task_group.h>

namespace olv {

// Thrown out of a call that was asked to stop.
struct Interrupted {};

// The calling thread's stop test: `stop(ctx)` returns true to stop. It must
// be cheap when nothing is pending (it is called between bands of rows).
struct StopCheck {
    bool (*stop)(void* ctx) = nullptr;
    void* ctx = nullptr;
};

namespace detail {
inline thread_local const StopCheck* t_stop_check = nullptr;
}

// Installs `check` on this thread for its lifetime (restoring the previous one).
class StopCheckScope {
public:
    explicit StopCheckScope(const StopCheck* check) : prev_(detail::t_stop_check) { detail::t_stop_check = check; }
    ~StopCheckScope() { detail::t_stop_check = prev_; }
    StopCheckScope(const StopCheckScope&) = delete;
    StopCheckScope& operator=(const StopCheckScope&) = delete;

private:
    const StopCheck* prev_;
};

// Throws Interrupted when the installed check asks to stop or, on a pool
// worker, when the group of tasks it works for is being cancelled.
inline void check_interrupt() {
    if (const StopCheck* c = detail::t_stop_check) {
        if (c->stop(c->ctx)) throw Interrupted{};
    } else if (tbb::is_current_task_group_canceling()) {
        throw Interrupted{};
    }
}

}  // namespace olv
