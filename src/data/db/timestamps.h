#pragma once

#include <QDateTime>
#include <QString>

// Local times as the database keeps them: ISO 8601, "T" between date and time,
// milliseconds (microseconds when not zero), no zone designator.
namespace Timestamps {

[[nodiscard]] QString format(const QDateTime &local);
[[nodiscard]] QString now();
// Throws std::invalid_argument for text that is not such a time.
[[nodiscard]] QDateTime parse(const QString &text);

} // namespace Timestamps
