#pragma once

#include "shared/widgets/brief_messages.h"

#include "app/services.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>
#include <QVariantMap>

class SyncEngine;

// The brief-message host of the window the item is shown in, or null.
[[nodiscard]] QPointer<BriefMessages> messageHostOf(const QQuickItem *screen);

// The one way a screen makes a write: hands it to the engine and tells the user in the
// window's brief message whether it reached the server, was kept on the device, or was
// refused. True only when the server accepted it at once. The host is taken before
// anything is awaited, so the outcome shows even after the screen has gone.
// An empty queuedNoun means "change".
[[nodiscard]] QCoro::Task<bool> sendWrite(QQuickItem *screen, Services &services, QString method, QJsonObject args,
                                          QString label, QString queuedNoun = {});
[[nodiscard]] QCoro::Task<bool> sendWrite(QPointer<BriefMessages> host, SyncEngine &engine, QString method,
                                          QJsonObject args, QString label, QString queuedNoun = {});

// sendWrite for QML: WriteSender.send(Services, screen, method, args, label, noun)
// .then(function(sent) { ... }).
class WriteSender : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit WriteSender(QObject *parent = nullptr);

    Q_INVOKABLE QCoro::QmlTask send(Services *services, QQuickItem *screen, const QString &method,
                                    const QVariantMap &args, const QString &label,
                                    const QString &queuedNoun = QString());
};
