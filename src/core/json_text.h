#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <optional>

// Any JSON value to and from its text, as the database stores answers and arguments.
namespace JsonText {

[[nodiscard]] QString write(const QJsonValue &value);
// The same text as UTF-8 bytes, written once and compact.
[[nodiscard]] QByteArray writeUtf8(const QJsonValue &value);
// How a value reads for people: a string as it is, anything else as its JSON text.
[[nodiscard]] QString plain(const QJsonValue &value);
// None on a syntax error.
[[nodiscard]] std::optional<QJsonValue> tryRead(const QString &text);
// Throws std::invalid_argument on a syntax error.
[[nodiscard]] QJsonValue read(const QString &text);
// The same from UTF-8 bytes; an object or an array is parsed in place, without a copy.
[[nodiscard]] QJsonValue readUtf8(const QByteArray &text);

} // namespace JsonText
