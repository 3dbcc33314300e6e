#include "core/runtime/guard.h"

#include "core/runtime/debug_log.h"

namespace Guard {

void reportUnhandled(std::exception_ptr error)
{
    QString what;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        what = QString::fromUtf8(e.what());
    } catch (...) {
        what = QStringLiteral("unknown failure");
    }
    debugLog(QStringLiteral("unhandled — %1").arg(what));
}

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandled(std::current_exception());
    }
}

void run(QCoro::Task<> task)
{
    // The returned task is dropped on purpose: a QCoro coroutine runs on by itself
    // and frees its frame when it finishes.
    (void)guarded(std::move(task));
}

} // namespace Guard
