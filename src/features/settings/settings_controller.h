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
#include <QVariantList>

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
    // Why the device cannot work through its queue, with what to do; empty while it can.
    Q_PROPERTY(QString queueFaultText READ queueFaultText NOTIFY onlineChanged)
    Q_PROPERTY(OutboxRows *outbox READ outbox CONSTANT)
    // The writes of others, or for another server, one map per owner: "heading", "note",
    // "ownerId", "ownerName", "canAdopt", "adoptText", "rows" (maps of "id", "label",
    // "detail", "refused") and "more" (how many are not listed).
    Q_PROPERTY(QVariantList heldGroups READ heldGroups NOTIFY heldChanged)
    // What the device holds for offline use: one map per screen of the user that reads a
    // list, "label" and "text" ("Saved 10:42" or "Not saved yet").
    Q_PROPERTY(QVariantList savedCopies READ savedCopies NOTIFY savedCopiesChanged)
    // One line that counts everything the device holds unsent (outboxSummary).
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)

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
    [[nodiscard]] QString queueFaultText() const { return _queueFaultText; }
    [[nodiscard]] OutboxRows *outbox() { return &_outbox; }
    [[nodiscard]] QVariantList heldGroups() const { return _held; }
    [[nodiscard]] QVariantList savedCopies() const { return _savedCopies; }
    [[nodiscard]] QString summary() const { return _summary; }

    // How many held writes of one person are listed; the rest are counted.
    static constexpr int heldListed = 50;

    // Starts a drain of the outbox; the engine ignores it while one is running.
    Q_INVOKABLE void sendNow();
    // The refused-writes dialog, over the window of this screen.
    Q_INVOKABLE QCoro::QmlTask dealWithRefused(QQuickItem *screen);
    // Signs the device out, after asking when writes still wait to be sent.
    Q_INVOKABLE QCoro::QmlTask signOut(QQuickItem *screen);
    // One refused write: sent again (the outcome in a brief message), or dropped after
    // the user confirms.
    Q_INVOKABLE QCoro::QmlTask sendAgain(QQuickItem *screen, const QString &id);
    Q_INVOKABLE QCoro::QmlTask discardRefused(QQuickItem *screen, const QString &id, const QString &label);
    // Another person's writes for this server, sent as the signed-in user's after the
    // user confirms; or one held write dropped after the user confirms.
    Q_INVOKABLE QCoro::QmlTask adoptHeld(QQuickItem *screen, const QString &ownerId, const QString &ownerName, int count);
    Q_INVOKABLE QCoro::QmlTask discardHeld(QQuickItem *screen, const QString &id, const QString &label,
                                           const QString &ownerName);

signals:
    void servicesChanged();
    void sessionChanged();
    void versionChanged();
    void onlineChanged();
    void heldChanged();
    void savedCopiesChanged();
    void summaryChanged();

private:
    void _engineChanged();
    void _reloadLater();
    void _readHeld();
    void _readSavedCopies();
    void _summarise();
    // The clock moved: the times on the screen are told again.
    void _clockMoved();
    [[nodiscard]] QCoro::Task<> _readVersion();

    QPointer<Services> _services;
    OutboxRows _outbox;
    std::optional<AppVersion> _version;
    bool _online = true;
    QString _queueFaultText;
    bool _reloadQueued = false;
    QVariantList _held;
    QVariantList _savedCopies;
    QString _summary;
    int _heldForPeople = 0;
    int _heldForServers = 0;
};

// The sign-out, in its order: asks first when writes are waiting, tells the server,
// forgets the session on this device and goes back to the sign-in screen. The outbox,
// the cache, the server address and the database key stay.
[[nodiscard]] QCoro::Task<> signOutDevice(QPointer<QQuickItem> screen, QPointer<Services> services);
