#pragma once

#include <QString>

#include <chrono>
#include <optional>
#include <stdexcept>

// The only ways a server call fails. Each carries a message fit to show to the user
// unchanged.
class ApiError : public std::runtime_error
{
public:
    [[nodiscard]] QString message() const { return _message; }

protected:
    explicit ApiError(const QString &message)
        : std::runtime_error(message.toStdString())
        , _message(message)
    {
    }

private:
    QString _message;
};

// The server could not be reached or is not answering: keep the work, try later.
// With a status when something on the server's side said so (502, 503, 504): every
// device is told the same, so the retries are spread wide. It may add when to ask again.
class ApiOffline : public ApiError
{
public:
    explicit ApiOffline(const QString &message, std::optional<int> status = std::nullopt,
                        std::optional<std::chrono::seconds> retryAfter = std::nullopt)
        : ApiError(message)
        , _status(status)
        , _retryAfter(retryAfter)
    {
    }

    [[nodiscard]] std::optional<int> status() const { return _status; }
    [[nodiscard]] std::optional<std::chrono::seconds> retryAfter() const { return _retryAfter; }

private:
    std::optional<int> _status;
    std::optional<std::chrono::seconds> _retryAfter;
};

// The server answered and refused: sending the same again will not help. No status
// when the refusal came from the certificate check.
class ApiRefused : public ApiError
{
public:
    explicit ApiRefused(const QString &message, std::optional<int> status = std::nullopt)
        : ApiError(message)
        , _status(status)
    {
    }

    [[nodiscard]] std::optional<int> status() const { return _status; }

private:
    std::optional<int> _status;
};

// The server no longer accepts this device's token: sign in again.
class ApiUnauthenticated : public ApiError
{
public:
    explicit ApiUnauthenticated(const QString &message)
        : ApiError(message)
    {
    }
};
