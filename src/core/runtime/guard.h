#pragma once

#include <QCoro/QCoroTask>

#include <concepts>
#include <exception>
#include <functional>

// Every piece of asynchronous work that nobody awaits starts here. A failure that
// escapes it becomes one debug-log line, "Wrenhaven: unhandled — {what}", and the
// program goes on; no exception ever unwinds through the event loop.
namespace Guard {

void reportUnhandled(std::exception_ptr error);

// Awaits a task and reports a failure that escapes it instead of passing it on.
[[nodiscard]] QCoro::Task<> guarded(QCoro::Task<> task);

// Runs a task to its end in the background.
void run(QCoro::Task<> task);

// Calls a function that starts a task (or does its work at once); a failure thrown
// before the task exists is caught as well.
template <typename Fn>
    requires std::invocable<Fn>
void run(Fn &&fn)
{
    try {
        if constexpr (std::same_as<std::invoke_result_t<Fn>, QCoro::Task<>>)
            run(std::invoke(std::forward<Fn>(fn)));
        else
            std::invoke(std::forward<Fn>(fn));
    } catch (...) {
        reportUnhandled(std::current_exception());
    }
}

} // namespace Guard
