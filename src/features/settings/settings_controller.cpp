#include "features/settings/settings_controller.h"

#include "app/qml_task.h"
#include "core/network/api_error.h"
#include "core/runtime/guard.h"
#include "core/storage/secure_store.h"
#include "data/sync/sync_engine.h"
#include "shared/widgets/brief_messages.h"
#include "shared/widgets/refused_writes.h"
#include "shared/widgets/send_write.h"

#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTimer>

SettingsController::SettingsController(QObject *parent)
    : QObject(parent)
{
    Guard::run(_readVersion());
}

void SettingsController::setServices(Services *services)
{
    if (_services == services)
        return;
    if (_services) {
        _services->disconnect(this);
        _services->sync().disconnect(this);
    }
    _services = services;
    if (_services) {
        connect(_services, &Services::sessionChanged, this, &SettingsController::sessionChanged);
        connect(&_services->sync(), &SyncEngine::changed, this, &SettingsController::_engineChanged);
    }
    _outbox.setOutbox(_services ? &_services->sync().outbox() : nullptr);
    emit servicesChanged();
    emit sessionChanged();
    _engineChanged();
}

QString SettingsController::userLine() const
{
    if (!_services || !_services->session())
        return tr("Not signed in");
    return _services->displayName();
}

QString SettingsController::rolesText() const
{
    return _services && _services->session() ? rolesLine(_services->roles()) : QString();
}

QString SettingsController::serverAddress() const
{
    return _services ? _services->store().siteUrl() : QString();
}

QString SettingsController::envLabel() const
{
    return _services ? _services->envLabel() : QString();
}

void SettingsController::_engineChanged()
{
    const bool online = _services ? _services->sync().online() : true;
    if (online != _online) {
        _online = online;
        emit onlineChanged();
    }
    _reloadLater();
}

void SettingsController::_reloadLater()
{
    // A drain tells of every write it sends; the list is read again once for all of
    // those that arrive before the next frame.
    if (_reloadQueued)
        return;
    _reloadQueued = true;
    QTimer::singleShot(0, this, [this] {
        _reloadQueued = false;
        // The counts the engine last told of, so that the list and the banner agree.
        if (_services)
            _outbox.reload(_services->sync().pendingCount(), _services->sync().failedCount());
        else
            _outbox.reload();
    });
}

QCoro::Task<> SettingsController::_readVersion()
{
    QPointer<SettingsController> self(this);
    const std::optional<AppVersion> version = co_await applicationVersion();
    if (!self || version == _version)
        co_return;
    _version = version;
    emit versionChanged();
}

void SettingsController::sendNow()
{
    if (!_services)
        return;
    Guard::run(_services->sync().drain());
}

namespace {
QCoro::Task<> refusedDialog(QPointer<QQuickItem> screen, QPointer<Services> services)
{
    if (screen && services)
        co_await showRefusedDialog(screen, *services);
}
} // namespace

QCoro::QmlTask SettingsController::dealWithRefused(QQuickItem *screen)
{
    return toQml(refusedDialog(screen, _services));
}

QCoro::QmlTask SettingsController::signOut(QQuickItem *screen)
{
    return toQml(signOutDevice(screen, _services));
}

namespace {

// The warning's answer: consent only from "Sign out anyway"; any other way of closing
// it is "Stay".
class WarningAnswer : public QObject
{
    Q_OBJECT

public:
    bool consent = false;

public slots:
    void agree()
    {
        consent = true;
        emit finished();
    }

signals:
    void finished();
};

// Shows the warning over the window and waits for its answer.
QCoro::Task<bool> askBeforeSigningOut(QPointer<QQuickItem> screen, int pending)
{
    if (!screen || !screen->window())
        co_return false;
    QQmlEngine *qml = qmlEngine(screen);
    if (!qml)
        co_return false;
    QQuickItem *host = screen->window()->contentItem();
    QQmlComponent component(qml, QUrl(QStringLiteral("qrc:/Wrenhaven/features/settings/SignOutDialog.qml")));
    QPointer<QObject> dialog = component.createWithInitialProperties(
        {{QStringLiteral("text"), signOutWarningText(pending)}, {QStringLiteral("parent"), QVariant::fromValue(host)}});
    if (!dialog)
        throw std::runtime_error("the sign-out warning could not be made: " + component.errorString().toStdString());
    // Owned by the window: a screen that goes while it is open leaves a refusal behind.
    dialog->setParent(host);

    WarningAnswer answer;
    QObject::connect(dialog, SIGNAL(signOutAnyway()), &answer, SLOT(agree()));
    QObject::connect(dialog, SIGNAL(closed()), &answer, SIGNAL(finished()));
    QObject::connect(dialog, &QObject::destroyed, &answer, &WarningAnswer::finished);
    QMetaObject::invokeMethod(dialog, "open");
    co_await qCoro(&answer, &WarningAnswer::finished);
    if (dialog)
        dialog->deleteLater();
    co_return answer.consent;
}

} // namespace

QCoro::Task<> signOutDevice(QPointer<QQuickItem> screen, QPointer<Services> services)
{
    if (!services)
        co_return;
    // Everything the sign-out needs is taken now: the screen goes away on the way.
    QPointer<SyncEngine> engine(&services->sync());
    SecureStore &store = services->store();
    const QPointer<BriefMessages> messages = messageHostOf(screen);

    if (const int pending = engine->pendingCountForWarning(); pending > 0) {
        // Counted again as the dialog is built, in case a drain ran since the press.
        const bool consent = co_await askBeforeSigningOut(screen, engine->pendingCountForWarning());
        if (!consent || !services || !engine)
            co_return;
    }

    try {
        co_await engine->client().call(QStringLiteral("wrenhaven.mobile.sign_out"));
    } catch (const ApiError &) {
        if (messages)
            messages->show(QCoreApplication::translate(
                "SettingsScreen", "Signed out on this device. Revoke it from the desk as well when you can."));
    }
    if (!services)
        co_return;
    co_await store.clearSession();
    if (!services)
        co_return;
    services->sync().client().setToken(std::nullopt);
    services->invalidateSession();
}

#include "settings_controller.moc"
