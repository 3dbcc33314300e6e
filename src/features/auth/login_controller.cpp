#include "features/auth/login_controller.h"

#include "app/property_change.h"
#include "app/qml_task.h"
#include "app/services.h"
#include "core/network/wrenhaven_client.h"
#include "core/storage/secure_store.h"
#include "data/db/cache_owner.h"
#include "features/auth/sign_in.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSysInfo>

LoginController::LoginController(QObject *parent)
    : QObject(parent)
{
}

void LoginController::setServices(Services *services)
{
    if (_services == services)
        return;
    _services = services;
    emit servicesChanged();
}

QString LoginController::storedServer() const
{
    return _services ? _services->store().siteUrl() : QString();
}

QString LoginController::suggestedDeviceName() const
{
    return SignIn::suggestedDeviceName(QSysInfo::machineHostName(), SignIn::platformName());
}

QString LoginController::emailProblem(const QString &email)
{
    return SignIn::emailProblem(email);
}

QString LoginController::passwordProblem(const QString &password)
{
    return SignIn::passwordProblem(password);
}

QString LoginController::deviceNameProblem(const QString &deviceName)
{
    return SignIn::deviceNameProblem(deviceName);
}

QCoro::QmlTask LoginController::submit(const QString &email, const QString &password, const QString &deviceName,
                                       const QString &server)
{
    if (_busy || !_services)
        return toQml([]() -> QCoro::Task<> { co_return; }());
    return toQml(_submit(_services, email, password, deviceName, server));
}

QCoro::Task<> LoginController::_submit(QPointer<Services> services, QString email, QString password,
                                       QString deviceName, QString server)
{
    QPointer<LoginController> self(this);
    _setBusy(true);
    // However the sign-in ends, the button is free again (unless the screen has gone).
    const auto idle = qScopeGuard([&self] {
        if (self)
            self->_setBusy(false);
    });
    _setError(QString());
    try {
        co_await services->store().setSiteUrl(server);
        if (!self || !services)
            co_return;
        SecureStore &store = services->store();
        SyncEngine &sync = services->sync();
        WrenhavenClient &client = sync.client();
        // The password goes only to the server the user chose, and the token that
        // comes back belongs to the address stored with it.
        client.setBaseUrl(store.siteUrl());
        client.setToken(std::nullopt);

        const QString version = SignIn::versionWithoutBuild(QCoreApplication::applicationVersion());
        const QJsonObject arguments
            = SignIn::loginArguments(email, password, deviceName, SignIn::platformName(), version);
        password.clear();
        const QJsonValue answer = co_await client.call(QString::fromLatin1(SignIn::loginMethod), arguments);
        if (!self || !services)
            co_return;

        const QString token = SignIn::tokenOf(answer);
        co_await store.setToken(token);
        if (!self || !services)
            co_return;

        const SignIn::Identity identity = SignIn::identityOf(answer);
        // Offline, the lists come from the cache: they must be this user's own, from
        // this server. Done before the session exists, so a failure here signs nobody in.
        co_await CacheOwner::claim(store, services->cache(), identity.user, store.siteUrl());
        if (!self || !services)
            co_return;
        co_await store.setSession(identity.user, identity.fullName, identity.roles, identity.device);
        if (!self || !services)
            co_return;

        client.setToken(token);
        // The writes this user kept on the device go now.
        services->signInCompleted();
    } catch (const ApiError &failure) {
        if (self)
            _setError(services ? SignIn::failureText(failure, services->sync().client().baseUrl()) : failure.message());
    }
}

void LoginController::_setBusy(bool busy)
{
    updateProperty(this, _busy, busy, &LoginController::busyChanged);
}

void LoginController::_setError(const QString &error)
{
    updateProperty(this, _error, error, &LoginController::errorChanged);
}
