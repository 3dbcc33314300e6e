#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

enum class SecretBackend { keystore };

// A thin wrapper over the OS secure storage (Credential Store, Keychain, Secret
// Service). There is deliberately no fallback: if the secure storage does not work,
// opening fails and nothing is ever written elsewhere.
class SecretStore
{
public:
    // The one service name every secret of the program is kept under.
    static constexpr const char *serviceName = "Wrenhaven";

    // Reads "probe" once to prove the secure storage answers on this machine.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<SecretStore>> open();

    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) const;
    [[nodiscard]] QCoro::Task<> write(QString key, QString value) const;
    // Deleting a key that is not there is no error.
    [[nodiscard]] QCoro::Task<> remove(QString key) const;

    [[nodiscard]] SecretBackend backend() const { return _backend; }

private:
    SecretStore() = default;

    SecretBackend _backend = SecretBackend::keystore;
};
