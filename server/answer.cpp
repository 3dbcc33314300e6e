/*
 * Serialises the three kinds of API answer into compact JSON, each a one-key object paired with
 * its status; media type and retry delay keep the struct's defaults.
 */
#include "answer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
} // namespace

Answer Answer::ok(const QJsonValue &message)
{
    return {200, compact(QJsonObject{{QStringLiteral("message"), message}})};
}

Answer Answer::rule(const QString &text, int status)
{
    // Twice-encoded on purpose: an array of JSON texts, each an object with "message".
    const QString inner = QString::fromUtf8(compact(QJsonObject{{QStringLiteral("message"), text}}));
    // Putting text in an array escapes it again, so a reader parses three times: the body, the
    // array held as a string, then its element.
    const QString outer = QString::fromUtf8(QJsonDocument(QJsonArray{inner}).toJson(QJsonDocument::Compact));
    return {status, compact(QJsonObject{{QStringLiteral("_server_messages"), outer}})};
}

Answer Answer::exception(int status, const QString &name, const QString &text)
{
    return {status, compact(QJsonObject{{QStringLiteral("exception"), name + QStringLiteral(": ") + text}})};
}
