/*
 * Holds the steps of a sign-in that need no network or storage: checking the form, building the
 * request, reading the answer and wording a failure. The form checks return a message, with empty
 * text meaning no problem, while the answer readers throw BadAnswer when a needed part has the
 * wrong shape. LoginController calls them around its network call, passing the same answer to
 * tokenOf and then to identityOf.
 */
#include "features/auth/sign_in.h"

#include "core/json_text.h"
#include "core/network/api_error.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>

namespace SignIn {

namespace {

QString translated(const char *text)
{
    // The context must equal the one in the QT_TRANSLATE_NOOP marks, which only tag a text for
    // extraction; the lookup happens here.
    return QCoreApplication::translate("LoginScreen", text);
}

QJsonObject answerObject(const QJsonValue &answer)
{
    if (!answer.isObject())
        throw BadAnswer(QStringLiteral("The sign-in answer is not an object."));
    return answer.toObject();
}

QString requiredText(const QJsonObject &answer, const QString &key)
{
    const QJsonValue value = answer.value(key);
    // A missing key yields an undefined value, so it fails this test just as null or a number
    // does; nothing is converted to text.
    if (!value.isString())
        throw BadAnswer(QStringLiteral("The sign-in answer has no text \"%1\".").arg(key));
    return value.toString();
}

} // namespace

QString emailProblem(const QString &email)
{
    return email.trimmed().isEmpty() ? translated(QT_TRANSLATE_NOOP("LoginScreen", "Enter your email")) : QString();
}

QString passwordProblem(const QString &password)
{
    // A password may be nothing but blanks; only an empty one is missing.
    return password.isEmpty() ? translated(QT_TRANSLATE_NOOP("LoginScreen", "Enter your password")) : QString();
}

QString deviceNameProblem(const QString &deviceName)
{
    return deviceName.trimmed().isEmpty() ? translated(QT_TRANSLATE_NOOP("LoginScreen", "Give the device a name"))
                                          : QString();
}

QString suggestedDeviceName(const QString &hostName, const QString &systemName)
{
    return hostName.isEmpty() ? systemName.toLower() : hostName;
}

QString platformName()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macOS");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

QString versionWithoutBuild(const QString &version)
{
    // Without a plus sign the first section is the whole text, so "1.4.0" stays unchanged.
    return version.section(QLatin1Char('+'), 0, 0);
}

QJsonObject loginArguments(const QString &email, const QString &password, const QString &deviceName,
                           const QString &platform, const QString &appVersion)
{
    // Trims the same fields that the form checks trim, so what was checked is what gets sent.
    return QJsonObject{
        {QStringLiteral("usr"), email.trimmed()},
        {QStringLiteral("pwd"), password},
        {QStringLiteral("device_name"), deviceName.trimmed()},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("app_version"), appVersion},
    };
}

QString tokenOf(const QJsonValue &answer)
{
    return requiredText(answerObject(answer), QStringLiteral("token"));
}

Identity identityOf(const QJsonValue &answer)
{
    const QJsonObject object = answerObject(answer);
    Identity identity;
    identity.user = requiredText(object, QStringLiteral("user"));

    const QJsonValue fullName = object.value(QStringLiteral("full_name"));
    // Only a missing or null name falls back to the user; an empty string is kept as it is, and
    // any other type throws.
    if (fullName.isUndefined() || fullName.isNull())
        identity.fullName = identity.user;
    else if (fullName.isString())
        identity.fullName = fullName.toString();
    else
        throw BadAnswer(QStringLiteral("The sign-in answer's \"full_name\" is not text."));

    const QJsonValue roles = object.value(QStringLiteral("roles"));
    if (roles.isArray()) {
        // Missing or null roles skip this loop and leave the list empty, which is accepted.
        for (const QJsonValue &role : roles.toArray())
            identity.roles.append(JsonText::plain(role));
    } else if (!roles.isUndefined() && !roles.isNull()) {
        throw BadAnswer(QStringLiteral("The sign-in answer's \"roles\" is not a list."));
    }

    identity.device = requiredText(object, QStringLiteral("device"));
    return identity;
}

QString failureText(const ApiError &failure, const QString &address)
{
    // Casting a pointer gives null for any other kind of failure instead of throwing, hence the
    // check before status() is read.
    const auto *refused = dynamic_cast<const ApiRefused *>(&failure);
    const bool wrongPlace = dynamic_cast<const ApiOffline *>(&failure) != nullptr
                            || (refused && refused->status() == 404);
    if (!wrongPlace)
        return failure.message();
    // Both values go into one arg call, which fills the places in a single pass, so a "%2" inside
    // the failure's message is not replaced by the address.
    return translated("%1\nAddress tried: %2").arg(failure.message(), address);
}

} // namespace SignIn
