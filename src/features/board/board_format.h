#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// How the workshop board writes a job out and how many columns its grid has.
namespace BoardFormat {

[[nodiscard]] QString plate(const QVariantMap &job);
[[nodiscard]] QString customer(const QVariantMap &job);
// The status as text; a job without one reads "null", as the server's value does.
[[nodiscard]] QString status(const QVariantMap &job);
// "Bay {bay}" and the lead technician, those that are present, joined by " · ".
[[nodiscard]] QString footLine(const QVariantMap &job);
// The dot's colour, by exact comparison of the status text.
[[nodiscard]] QColor statusColour(const QString &status);
// The grid's columns for a window this wide, in logical pixels.
[[nodiscard]] int columnsFor(qreal width);

} // namespace BoardFormat

class BoardTiles : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit BoardTiles(QObject *parent = nullptr);

    // plate, customer, status, colour and foot for the job.
    Q_INVOKABLE [[nodiscard]] static QVariantMap job(const QVariantMap &job);
    Q_INVOKABLE [[nodiscard]] static int columnsFor(qreal width) { return BoardFormat::columnsFor(width); }
};
