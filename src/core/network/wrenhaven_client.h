#pragma once

#include "core/network/api_error.h"

#include <QByteArray>
#include <QDateTime>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QNetworkReply>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <optional>

class QNetworkAccessManager;

// Declared outside the class because a nested struct with member initialisers cannot
// serve as a default argument inside its own enclosing class.
struct WrenhavenClientLimits
{
    // Connect runs until the request is written; send and receive measure silence.
    std::chrono::milliseconds connect{15'000};
    std::chrono::milliseconds send{60'000};
    std::chrono::milliseconds receive{60'000};
    // No call outlasts the three together, however slowly the answer trickles in.
    [[nodiscard]] std::chrono::milliseconds overall() const { return connect + send + receive; }
    // Every answer the program expects is far smaller. Counted as the answer is unpacked,
    // so a small compressed answer cannot grow past it.
    qint64 maxAnswerBytes = 32 * 1024 * 1024;
    // A server's head is a few hundred bytes; a far larger one is not an answer.
    qint64 maxHeadBytes = 64 * 1024;
};

// The only way into the garage-management server: POST /api/method/{name} with a JSON
// object, the answer's "message" back, and every failure as one of the ApiError kinds.
class WrenhavenClient : public QObject
{
    Q_OBJECT

public:
    using Limits = WrenhavenClientLimits;

    WrenhavenClient(QString baseUrl, std::optional<QString> token, Limits limits = {}, QObject *parent = nullptr);
    // Calls still in flight fail with ApiOffline "Cancelled".
    ~WrenhavenClient() override;

    // Completes with the answer's "message" member (null when absent), or throws
    // ApiOffline, ApiRefused or ApiUnauthenticated.
    [[nodiscard]] QCoro::Task<QJsonValue> call(QString method, QJsonObject args = {});

    // An answer with its JSON text: the bytes the server sent for "message" where they
    // can be cut out of the body, else the value written out once, compact.
    struct Answer
    {
        QJsonValue value;
        QByteArray text;
    };
    // The same as call, for callers that keep the answer as text.
    [[nodiscard]] QCoro::Task<Answer> callWithText(QString method, QJsonObject args = {});

    // A non-empty token sets "Authorization: Wrenhaven {token}"; none or "" removes it.
    // Applies to requests started afterwards.
    void setToken(std::optional<QString> token);
    [[nodiscard]] std::optional<QString> token() const;

    // Points later requests at another server (sign-in uses it before logging in).
    void setBaseUrl(QString baseUrl);
    [[nodiscard]] QString baseUrl() const;

    // The envelope's pure steps. Public so that tests can pin them down without a
    // network; nothing else should call them.

    // What Qt reported for a request that ended without a usable response.
    struct TransportFailure
    {
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString description;
        bool abortedByTimeout = false;
        bool certificateRejected = false;
    };

    // What of an answer's head, beyond its status, decides how its body is read.
    struct AnswerHead
    {
        QByteArray contentType;
        // The host a 3xx points to; empty when it points nowhere.
        QString redirectHost;
        // How long a 502, 503 or 504 asked the client to wait, when it said so.
        std::optional<std::chrono::seconds> retryAfter;
    };

    // A Retry-After header's wait: seconds, or an HTTP date counted from now. None when it
    // reads as neither. A date already past is no wait at all.
    [[nodiscard]] static std::optional<std::chrono::seconds> retryAfterOf(const QByteArray &header, const QDateTime &now);

    // status is 0 when the response carried none. Returns the "message" member or
    // throws the ApiError kind that the status calls for.
    [[nodiscard]] static QJsonValue _unwrap(int status, const QByteArray &body, const AnswerHead &head = {});
    [[nodiscard]] static std::optional<QJsonObject> _asMap(const QByteArray &data);
    // Whether a failure's body is a web page (a web server's or proxy's error page).
    [[nodiscard]] static bool _isPage(const QByteArray &data, const AnswerHead &head);
    // What such a page means for the user, by its status.
    [[nodiscard]] static QString _pageWords(int status);
    [[nodiscard]] static std::optional<QString> _messageOf(const std::optional<QJsonObject> &body);
    // The text of the first "_server_messages" entry; empty when it says nothing.
    [[nodiscard]] static QString _serverMessagesText(const QString &raw);
    [[nodiscard]] static QString _stripHtml(const QString &text);
    // Always an ApiOffline or an ApiRefused.
    [[nodiscard]] static std::exception_ptr _fromTransport(const TransportFailure &failure);

private:
    struct Response
    {
        int status = 0;
        QByteArray body;
        AnswerHead head;
    };
    // Sends the request; throws the transport failures, returns any status.
    [[nodiscard]] QCoro::Task<Response> _post(QString method, QJsonObject args);
    // Later requests go out on a new manager, and so on new connections.
    void _retireManager();

    QNetworkAccessManager *_manager;
    QString _baseUrl;
    std::optional<QString> _token;
    Limits _limits;
};
