#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace JsonText {

QByteArray writeUtf8(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument only holds containers; wrapping the value in an array and
    // stripping the brackets gives the text of a scalar too.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QString write(const QJsonValue &value)
{
    return QString::fromUtf8(writeUtf8(value));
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

QJsonValue readUtf8(const QByteArray &text)
{
    qsizetype first = 0;
    while (first < text.size() && QChar::isSpace(uchar(text.at(first))))
        ++first;
    const char opening = first < text.size() ? text.at(first) : '\0';
    if (opening != '{' && opening != '[')
        return read(QString::fromUtf8(text));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::invalid_argument("stored JSON cannot be parsed");
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

QJsonValue read(const QString &text)
{
    std::optional<QJsonValue> value = tryRead(text);
    if (!value)
        throw std::invalid_argument("stored JSON cannot be parsed");
    return *value;
}

} // namespace JsonText
