#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QQmlEngine>
#include <QString>

class LocalDb;

// The outbox as the settings screen lists it, one row per line on screen: the heading
// and lines of the waiting writes and their button, then those of the refused ones, or
// the one line that says everything was sent. With many thousands of writes waiting
// only the counts are read in full; the lines are read a page at a time as the list
// asks for them, so redrawing after every change of the engine stays cheap.
class OutboxRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read from the settings screen's controller")
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY countsChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY countsChanged)

public:
    enum Kind { PendingHeading, Pending, SendNow, FailedHeading, Failed, DealWith, AllSent };
    Q_ENUM(Kind)
    enum Role { KindRole = Qt::UserRole + 1, TextRole, DetailRole };

    static constexpr int pageSize = 64;

    explicit OutboxRows(QObject *parent = nullptr);

    // Reads from this database from now on; null empties the list.
    void setDb(LocalDb *db);
    // Counts again and forgets the lines read so far.
    void reload();
    // The same with the counts the engine has just taken.
    void reload(int pending, int failed);

    [[nodiscard]] int pendingCount() const { return _pending; }
    [[nodiscard]] int failedCount() const { return _failed; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countsChanged();

private:
    struct Line
    {
        QString label;
        QString detail;
    };
    struct Where
    {
        Kind kind;
        int line = -1; // the place among the writes of its state
    };

    [[nodiscard]] Where _where(int row) const;
    [[nodiscard]] const Line &_line(Kind kind, int line) const;
    [[nodiscard]] int _count(const char *state) const;

    LocalDb *_db = nullptr;
    int _pending = 0;
    int _failed = 0;
    // Pages read so far, by state and page number.
    mutable QHash<int, QList<Line>> _pendingPages;
    mutable QHash<int, QList<Line>> _failedPages;
};
