/*
 * Awaits a task without a result under Guard, then gives QML an empty QVariant.
 */
#include "app/qml_task.h"

#include "core/runtime/guard.h"

#include <QVariant>

namespace {
QCoro::Task<QVariant> toVariant(QCoro::Task<> task)
{
    co_await Guard::guarded(std::move(task));
    co_return QVariant();
}
} // namespace

QCoro::QmlTask toQml(QCoro::Task<> task)
{
    return toVariant(std::move(task));
}
