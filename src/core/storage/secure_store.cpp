/*
 * Splits what the program remembers between a secret store and a QSettings object, both owned by
 * the SecureStore that open hands out. Calls for a secret pass on the secret store's own task. The
 * other values are read straight from QSettings, and each change to them is followed by _persist,
 * which turns a failed save into a PlatformError. A change of server runs clearSession first, so
 * the old token is gone before the new address is stored.
 */
#include "core/storage/secure_store.h"

#include "core/config/server_address.h"
#include "core/state_error.h"
#include "core/platform/private_files.h"

#include <QFileInfo>

namespace {

QString settingsFailure(QSettings::Status status)
{
    switch (status) {
    case QSettings::AccessError:
        return QStringLiteral("The settings file could not be read or written.");
    case QSettings::FormatError:
        return QStringLiteral("The settings file is damaged.");
    case QSettings::NoError:
        break;
    }
    return {};
}

// Only an access error is blamed on the folder; a damaged file counts as unknown.
FailureCause settingsCause(QSettings::Status status)
{
    return status == QSettings::AccessError ? FailureCause::folderNotWritable : FailureCause::unknown;
}

} // namespace

SecureStore::SecureStore(std::unique_ptr<SecretStore> secrets, std::unique_ptr<QSettings> prefs)
    : _secrets(std::move(secrets))
    , _prefs(std::move(prefs))
{
}

QCoro::Task<std::unique_ptr<SecureStore>> SecureStore::open(std::chrono::milliseconds timeout)
{
    auto secrets = co_await SecretStore::open(timeout);
    // The default constructor finds its place through the organisation and application names set
    // on QCoreApplication, so those must be set before this runs.
    auto prefs = std::make_unique<QSettings>();
    if (prefs->status() != QSettings::NoError)
        throw PlatformError(settingsFailure(prefs->status()), settingsCause(prefs->status()),
                            QFileInfo(prefs->fileName()).absolutePath());
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // An ini file here. Made private before the first write; saving keeps a file's mode.
    const QString file = prefs->fileName();
    makePrivateFolder(QFileInfo(file).absolutePath());
    keepFilePrivate(file, true);
#endif
    // The constructor is private, so std::make_unique could not call it.
    co_return std::unique_ptr<SecureStore>(new SecureStore(std::move(secrets), std::move(prefs)));
}

// Gives one spelling per server, so that setSiteUrl can compare addresses as text: "myhost// "
// loses the blank and both slashes, then gets the https prefix.
QString SecureStore::_normalise(const QString &url)
{
    QString text = url.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
        return text;
    return QStringLiteral("https://") + text;
}

QString SecureStore::siteUrl() const
{
    return _text(siteUrlKey).value_or(ServerAddress::defaultUrl());
}

QCoro::Task<> SecureStore::setSiteUrl(QString url)
{
    const QString normalised = _normalise(url);
    // Compared with the stored address, not the default: while none is stored, even setting the
    // default clears the session.
    if (_text(siteUrlKey) == normalised)
        co_return;
    // A token is only valid on the server that handed it out.
    co_await clearSession();
    _prefs->setValue(QLatin1String(siteUrlKey), normalised);
    _persist();
}

QCoro::Task<std::optional<QString>> SecureStore::token() const
{
    return _secrets->read(QLatin1String(tokenKey));
}

QCoro::Task<> SecureStore::setToken(QString token)
{
    return _secrets->write(QLatin1String(tokenKey), token);
}

QCoro::Task<std::optional<QString>> SecureStore::dbKey() const
{
    return _secrets->read(QLatin1String(dbKeyKey));
}

QCoro::Task<> SecureStore::setDbKey(QString key)
{
    return _secrets->write(QLatin1String(dbKeyKey), key);
}

QCoro::Task<std::optional<QString>> SecureStore::cacheOwner() const
{
    return _secrets->read(QLatin1String(cacheOwnerKey));
}

QCoro::Task<> SecureStore::setCacheOwner(QString owner)
{
    return _secrets->write(QLatin1String(cacheOwnerKey), owner);
}

QCoro::Task<> SecureStore::setSession(QString user, QString fullName, QStringList roles, QString deviceId)
{
    const std::pair<const char *, QVariant> values[] = {
        {userKey, user}, {fullNameKey, fullName}, {rolesKey, roles}, {deviceIdKey, deviceId}};
    for (const auto &[key, value] : values) {
        _prefs->setValue(QLatin1String(key), value);
        _persist();
    }
    // Nothing is awaited above; this makes the function a coroutine, so a throw from _persist
    // travels in the task.
    co_return;
}

QCoro::Task<> SecureStore::clearSession()
{
    // The token goes first: if its removal throws, the session's settings are still whole.
    co_await _secrets->remove(QLatin1String(tokenKey));
    for (const char *key : {userKey, fullNameKey, rolesKey, deviceIdKey}) {
        _prefs->remove(QLatin1String(key));
        _persist();
    }
}

std::optional<QString> SecureStore::user() const
{
    return _text(userKey);
}

std::optional<QString> SecureStore::fullName() const
{
    return _text(fullNameKey);
}

QStringList SecureStore::roles() const
{
    return _prefs->value(QLatin1String(rolesKey)).toStringList();
}

std::optional<QString> SecureStore::deviceId() const
{
    return _text(deviceIdKey);
}

std::optional<QString> SecureStore::_text(const char *key) const
{
    const QVariant value = _prefs->value(QLatin1String(key));
    // An absent key gives an invalid value; a stored empty text is valid and comes back as empty.
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void SecureStore::_persist()
{
    // Without this QSettings would write later on its own, and the status below would miss a
    // failed save.
    _prefs->sync();
    if (_prefs->status() != QSettings::NoError)
        throw PlatformError(settingsFailure(_prefs->status()), settingsCause(_prefs->status()),
                            QFileInfo(_prefs->fileName()).absolutePath());
}
