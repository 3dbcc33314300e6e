#pragma once

#include "core/storage/secret_store.h"

#include <QCoro/QCoroTask>
#include <QSettings>
#include <QThread>
#include <QStringList>

#include <memory>
#include <optional>

// Every setting and secret the program keeps between runs. Secrets (the device token
// and the database key) live in the OS secure storage; the rest in the preferences
// store. This facade knows every key and alone decides what signing out removes.
class SecureStore
{
public:
    static constexpr const char *siteUrlKey = "site.url";
    static constexpr const char *tokenKey = "device.token";
    static constexpr const char *userKey = "session.user";
    static constexpr const char *fullNameKey = "session.full_name";
    static constexpr const char *rolesKey = "session.roles";
    static constexpr const char *deviceIdKey = "device.id";
    static constexpr const char *dbKeyKey = "db.key";
    static constexpr const char *cacheOwnerKey = "cache.owner";

    // Opens the secure storage first, then loads the preferences.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<SecureStore>> open(
        std::chrono::milliseconds timeout = SecretStore::defaultTimeout);

    // The stored server URL, or the default (the build's, or --server's) while none is stored.
    [[nodiscard]] QString siteUrl() const;
    // Normalises the URL; a different server signs the device out before it is stored.
    [[nodiscard]] QCoro::Task<> setSiteUrl(QString url);

    [[nodiscard]] QCoro::Task<std::optional<QString>> token() const;
    [[nodiscard]] QCoro::Task<> setToken(QString token);
    [[nodiscard]] QCoro::Task<std::optional<QString>> dbKey() const;
    [[nodiscard]] QCoro::Task<> setDbKey(QString key);

    // Whose answers the read cache holds. Kept in the secure storage, where nobody can
    // read from the disk who used this device; signing out keeps it.
    [[nodiscard]] QCoro::Task<std::optional<QString>> cacheOwner() const;
    [[nodiscard]] QCoro::Task<> setCacheOwner(QString owner);

    [[nodiscard]] QCoro::Task<> setSession(QString user, QString fullName, QStringList roles, QString deviceId);
    // Removes the token and the session; keeps the server URL and the database key.
    [[nodiscard]] QCoro::Task<> clearSession();

    [[nodiscard]] std::optional<QString> user() const;
    [[nodiscard]] std::optional<QString> fullName() const;
    [[nodiscard]] QStringList roles() const;
    [[nodiscard]] std::optional<QString> deviceId() const;

    [[nodiscard]] const SecretStore &secrets() const { return *_secrets; }

    // Hands the store to another thread (call on the thread that opened it); start-up
    // opens it on a thread of its own and uses it on the UI thread.
    void moveToThread(QThread *thread) { _prefs->moveToThread(thread); }

    [[nodiscard]] static QString _normalise(const QString &url);

private:
    SecureStore(std::unique_ptr<SecretStore> secrets, std::unique_ptr<QSettings> prefs);

    [[nodiscard]] std::optional<QString> _text(const char *key) const;
    void _persist();

    std::unique_ptr<SecretStore> _secrets;
    std::unique_ptr<QSettings> _prefs;
};
