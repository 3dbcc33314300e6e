#pragma once

// INTERFACE AGREED WITH THE SYNC ENGINE: keep these public signatures.

#include "core/network/api_error.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

// The only way into the garage-management server: POST /api/method/{name} with a JSON
// object, the answer's "message" back, and every failure as one of the ApiError kinds.
class WrenhavenClient : public QObject
{
    Q_OBJECT

public:
    struct Timeouts
    {
        std::chrono::milliseconds connect{15'000};
        std::chrono::milliseconds send{60'000};
        std::chrono::milliseconds receive{60'000};
    };

    WrenhavenClient(QString baseUrl, std::optional<QString> token, Timeouts timeouts = {}, QObject *parent = nullptr);
    ~WrenhavenClient() override;

    // Completes with the answer's "message" member (null when absent), or throws
    // ApiOffline, ApiRefused or ApiUnauthenticated.
    [[nodiscard]] QCoro::Task<QJsonValue> call(QString method, QJsonObject args = {});

    // A non-empty token sets "Authorization: Wrenhaven {token}"; none or "" removes it.
    // Applies to requests started afterwards.
    void setToken(std::optional<QString> token);
    [[nodiscard]] std::optional<QString> token() const;

    // Points later requests at another server (sign-in uses it before logging in).
    void setBaseUrl(QString baseUrl);
    [[nodiscard]] QString baseUrl() const;
};
