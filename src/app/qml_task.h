#pragma once

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>

// Hands a task to QML. A failure that escapes it is reported like any other unhandled
// one and QML's continuation receives undefined; nothing unwinds into the QML engine.
[[nodiscard]] QCoro::QmlTask toQml(QCoro::Task<> task);
