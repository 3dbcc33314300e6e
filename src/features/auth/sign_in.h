#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <stdexcept>

class ApiError;

// The pure steps of signing a device in: the form's checks, the request and reading
// the server's answer.
namespace SignIn {

inline constexpr const char *loginMethod = "wrenhaven.mobile.login";

// Each gives the message to show under its field, or an empty text when it is fine.
[[nodiscard]] QString emailProblem(const QString &email);
[[nodiscard]] QString passwordProblem(const QString &password);
[[nodiscard]] QString deviceNameProblem(const QString &deviceName);

// The host name, or the system's name in lower case when the host has none.
[[nodiscard]] QString suggestedDeviceName(const QString &hostName, const QString &systemName);
// "Windows", "macOS", "Linux": what the server lists the device under.
[[nodiscard]] QString platformName();
// "1.4.0+27" is sent as "1.4.0".
[[nodiscard]] QString versionWithoutBuild(const QString &version);

// The password goes exactly as typed; e-mail and device name are trimmed.
[[nodiscard]] QJsonObject loginArguments(const QString &email, const QString &password, const QString &deviceName,
                                         const QString &platform, const QString &appVersion);

// The server's answer did not have the shape a sign-in relies on.
class BadAnswer : public std::runtime_error
{
public:
    explicit BadAnswer(const QString &what)
        : std::runtime_error(what.toStdString())
    {
    }
};

struct Identity
{
    QString user;
    QString fullName;
    QStringList roles;
    QString device;
};

// The device token of the answer. Throws BadAnswer.
[[nodiscard]] QString tokenOf(const QJsonValue &answer);
// Who signed in: "full_name" falls back to "user", roles are kept as text. Throws BadAnswer.
[[nodiscard]] Identity identityOf(const QJsonValue &answer);

// The error box's text for a failed sign-in: the failure's message, and, when the
// server could not be reached or has no sign-in at that address (404), the address
// that was tried, so a mistyped one can be seen.
[[nodiscard]] QString failureText(const ApiError &failure, const QString &address);

} // namespace SignIn
