#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QQmlEngine>
#include <QString>

#include <map>
#include <set>
#include <utility>

#include "data/sync/outbox.h"

// The outbox as the settings screen lists it, one row per line on screen: the heading
// and lines of the waiting writes and their button, then those of the refused ones
// (nothing when there are none: the screen's summary line says so). With many thousands of writes waiting
// nothing is read in full: the counts are the outbox's own, and the lines are read a
// page at a time as the list asks for them, each page found from the nearest one read
// (or the nearer end of the queue) by its place in the send order, so redrawing after a
// change of the engine reads only what shows, and scrolling on reads the next page from
// the one before it. A page far from any read (a jump deep into a long queue) is read on
// the database's background connection instead: its lines show as they were before the
// last change, or empty, until it arrives.
class OutboxRows : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read from the settings screen's controller")
    Q_PROPERTY(int pendingCount READ pendingCount NOTIFY countsChanged)
    Q_PROPERTY(int failedCount READ failedCount NOTIFY countsChanged)

public:
    enum Kind { PendingHeading, Pending, SendNow, FailedHeading, Failed, DealWith };
    Q_ENUM(Kind)
    enum Role { KindRole = Qt::UserRole + 1, TextRole, DetailRole, IdRole };

    static constexpr int pageSize = 64;
    // How many index entries a page may lie from the nearest known place and still be
    // read on the spot (about a millisecond of stepping).
    static constexpr qint64 nearSteps = 4096;

    explicit OutboxRows(QObject *parent = nullptr);

    // Lists this outbox from now on; null empties the list.
    void setOutbox(const Outbox *outbox);
    // Takes the outbox's counts and forgets the lines read so far.
    void reload();
    // The same with the counts the engine has just taken.
    void reload(int pending, int failed);

    [[nodiscard]] int pendingCount() const { return _pending; }
    [[nodiscard]] int failedCount() const { return _failed; }
    // Whether anything was ever dropped unsent, as of the last reload.
    [[nodiscard]] bool anyDiscarded() const { return _discarded; }
    // The time the waiting writes' times are told against ("18:07", "yesterday 18:07");
    // a change redraws those lines' times and nothing else.
    void setNow(const QDateTime &now);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

signals:
    void countsChanged();

private:
    struct Line
    {
        QString id;
        QString label;
        QString detail;
        QDateTime createdAt;
    };
    struct Where
    {
        Kind kind;
        int line = -1; // the place among the writes of its state
    };
    // A page read, with the send-order numbers of its first and last line: the keys
    // from which its neighbours are found.
    struct Page
    {
        qint64 first = 0;
        qint64 last = 0;
        QList<Line> lines;
    };
    using Pages = std::map<int, Page>;
    // Where a page's first line is found: so many index entries after a known number
    // (forwards) or before it.
    struct Route
    {
        bool forwards = true;
        qint64 from = 0;
        qint64 skip = 0;
    };

    [[nodiscard]] Where _where(int row) const;
    [[nodiscard]] const Line &_line(Kind kind, int line) const;
    [[nodiscard]] Route _route(int page, const Pages &pages, int count) const;
    [[nodiscard]] static Page _read(SqliteConnection &db, const Outbox::Scope &scope, Outbox::State state, const Route &route);
    void _readFar(Outbox::State state, int page, const Route &route) const;
    void _farRead(quint64 generation, Outbox::State state, int page, const Page &read);

    const Outbox *_outbox = nullptr;
    QDateTime _now = QDateTime::currentDateTime();
    int _pending = 0;
    int _failed = 0;
    bool _discarded = false;
    // Pages read so far, by state and page number.
    mutable Pages _pendingPages;
    mutable Pages _failedPages;
    // Pages as they were before the last change, shown while a far one is read afresh.
    Pages _stalePending;
    Pages _staleFailed;
    // Far pages being read now, by state (pending true) and page number.
    mutable std::set<std::pair<bool, int>> _reading;
    // Which set of counts a far page was asked for; one from before a change is dropped.
    quint64 _generation = 0;
};
