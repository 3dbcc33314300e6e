#pragma once

#include "app/services.h"
#include "features/settings/device_info.h"
#include "features/settings/outbox_rows.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QString>

class BriefMessages;

// What the "This device" screen shows, read afresh whenever the session or the engine
// reports a change, and the sign-out that starts from it.
class SettingsController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString userLine READ userLine NOTIFY sessionChanged)
    Q_PROPERTY(QString rolesText READ rolesText NOTIFY sessionChanged)
    Q_PROPERTY(QString serverAddress READ serverAddress NOTIFY sessionChanged)
    Q_PROPERTY(QString envLabel READ envLabel NOTIFY servicesChanged)
    Q_PROPERTY(QString versionText READ versionText NOTIFY versionChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(OutboxRows *outbox READ outbox CONSTANT)

public:
    explicit SettingsController(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);

    [[nodiscard]] QString userLine() const;
    [[nodiscard]] QString rolesText() const;
    [[nodiscard]] QString serverAddress() const;
    [[nodiscard]] QString envLabel() const;
    [[nodiscard]] QString versionText() const { return versionLine(_version); }
    [[nodiscard]] bool online() const { return _online; }
    [[nodiscard]] OutboxRows *outbox() { return &_outbox; }

    // Starts a drain of the outbox; the engine ignores it while one is running.
    Q_INVOKABLE void sendNow();
    // The refused-writes dialog, over the window of this screen.
    Q_INVOKABLE QCoro::QmlTask dealWithRefused(QQuickItem *screen);
    // Signs the device out, after asking when writes still wait to be sent.
    Q_INVOKABLE QCoro::QmlTask signOut(QQuickItem *screen);

signals:
    void servicesChanged();
    void sessionChanged();
    void versionChanged();
    void onlineChanged();

private:
    void _engineChanged();
    void _reloadLater();
    [[nodiscard]] QCoro::Task<> _readVersion();

    QPointer<Services> _services;
    OutboxRows _outbox;
    std::optional<AppVersion> _version;
    bool _online = true;
    bool _reloadQueued = false;
};

// The sign-out, in its order: asks first when writes are waiting, tells the server,
// forgets the session on this device and goes back to the sign-in screen. The outbox,
// the cache, the server address and the database key stay.
[[nodiscard]] QCoro::Task<> signOutDevice(QPointer<QQuickItem> screen, QPointer<Services> services);
