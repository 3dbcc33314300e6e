#include "app/qml_task.h"

#include "core/runtime/guard.h"

#include <QVariant>

namespace {
QCoro::Task<QVariant> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        Guard::reportUnhandled(std::current_exception());
    }
    co_return QVariant();
}
} // namespace

QCoro::QmlTask toQml(QCoro::Task<> task)
{
    return guarded(std::move(task));
}
