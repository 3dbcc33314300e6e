#pragma once

#include <QJsonValue>
#include <QString>

// Any JSON value to and from its text, as the database stores answers and arguments.
namespace JsonText {

[[nodiscard]] QString write(const QJsonValue &value);
// Throws std::invalid_argument on a syntax error.
[[nodiscard]] QJsonValue read(const QString &text);

} // namespace JsonText
