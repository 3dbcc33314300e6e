#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQuickItem>
#include <QString>

// What a confirmation asks. `name` names the dialog's parts ("{name}Dialog", ...).
struct Confirmation
{
    QString name;
    QString title;
    QString text;
    QString confirmText;
    QString cancelText;
    // The buttons' object names, when not "{name}Confirm" and "{name}Cancel".
    QString confirmName;
    QString cancelName;
};

// Shows the question over the window of `screen` and completes with true only when the
// confirming button was pressed; any other way of closing it, or a screen that has no
// window, is a no.
[[nodiscard]] QCoro::Task<bool> askToConfirm(QPointer<QQuickItem> screen, Confirmation question);
