#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace JsonText {

QString write(const QJsonValue &value)
{
    // QJsonDocument only holds containers; wrapping the value in an array and
    // stripping the brackets gives the text of a scalar too.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QString plain(const QJsonValue &value)
{
    return value.isString() ? value.toString() : write(value);
}

std::optional<QJsonValue> tryRead(const QString &text)
{
    // Inside the brackets only a single value makes a one-item array, and Qt rejects
    // anything after the closing bracket.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson((u'[' + text + u']').toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QJsonValue read(const QString &text)
{
    std::optional<QJsonValue> value = tryRead(text);
    if (!value)
        throw std::invalid_argument("stored JSON cannot be parsed");
    return *value;
}

} // namespace JsonText
