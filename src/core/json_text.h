#pragma once

#include <QByteArray>
#include <QByteArrayView>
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

// The text of one member's value inside the text of a JSON object, exactly as written
// there, so that an answer can be kept without writing it out again. None when the
// text is not an object, or the member is absent, appears more than once or has a name
// written with escapes. Expects text that a JSON parser has accepted.
[[nodiscard]] std::optional<QByteArray> memberText(const QByteArray &objectText, QByteArrayView name);

} // namespace JsonText
