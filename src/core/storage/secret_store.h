#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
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
    // How long one call may wait for the secure storage to answer. A keyring daemon
    // that hangs would otherwise hold start-up for as long as its bus allows, or
    // for ever.
    static constexpr std::chrono::milliseconds defaultTimeout{30'000};

    // Reads "probe" once to prove the secure storage answers on this machine.
    [[nodiscard]] static QCoro::Task<std::unique_ptr<SecretStore>> open(std::chrono::milliseconds timeout = defaultTimeout);

    // Nothing only when the storage is open and the entry is not there: a locked
    // storage, one that fails or one that does not answer fails the read.
    [[nodiscard]] QCoro::Task<std::optional<QString>> read(QString key) const;
    [[nodiscard]] QCoro::Task<> write(QString key, QString value) const;
    // Deleting a key that is not there is no error.
    [[nodiscard]] QCoro::Task<> remove(QString key) const;

    [[nodiscard]] SecretBackend backend() const { return _backend; }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return _timeout; }

private:
    explicit SecretStore(std::chrono::milliseconds timeout)
        : _timeout(timeout)
    {
    }

    SecretBackend _backend = SecretBackend::keystore;
    std::chrono::milliseconds _timeout;
};
