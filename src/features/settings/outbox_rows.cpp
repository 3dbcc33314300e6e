/*
 * Turns the counts of waiting and refused writes into a flat list model and fetches the lines
 * behind it lazily. A reload takes new counts and sets the page caches aside; data() then maps a
 * row to its section through _where, and _line gets the page it needs, with _route choosing where
 * to start and _read going to the table. Pages too many steps away go through _readFar and come
 * back in _farRead, where the generation number decides whether the answer still fits the list.
 */
#include "features/settings/outbox_rows.h"

#include "shared/widgets/write_words.h"
#include "data/db/sqlite.h"


#include <QCoreApplication>

#include <algorithm>
#include <iterator>
#include <limits>

OutboxRows::OutboxRows(QObject *parent)
    : QAbstractListModel(parent)
{
}

void OutboxRows::setOutbox(const Outbox *outbox)
{
    _outbox = outbox;
    reload();
}

namespace {
// A section with lines takes two rows more, its heading and its button, and an empty one takes
// none: 3 waiting and 2 refused make 5 + 4 = 9 rows.
int rowsFor(int pending, int failed)
{
    return (pending > 0 ? pending + 2 : 0) + (failed > 0 ? failed + 2 : 0);
}
} // namespace

void OutboxRows::reload()
{
    reload(_outbox ? _outbox->pendingCount() : 0, _outbox ? _outbox->failedCount() : 0);
}

void OutboxRows::reload(int pending, int failed)
{
    // With both counts at zero rowCount() is 0, so data() turns back before it reaches _line,
    // which uses _outbox without a check.
    if (!_outbox)
        pending = failed = 0;
    const int before = rowsFor(_pending, _failed);
    const int after = rowsFor(pending, failed);
    const bool countsDiffer = pending != _pending || failed != _failed;

    // Rows are added or taken at the end and the rest told to redraw, so the list keeps
    // its place instead of starting again from the top.
    if (after < before)
        beginRemoveRows({}, after, before - 1);
    else if (after > before)
        beginInsertRows({}, before, after - 1);
    // rowCount() answers from these two, so they change between the begin and end calls, as the
    // model contract asks.
    _pending = pending;
    _failed = failed;
    _discarded = _outbox && _outbox->anyDiscarded();
    // What was read stays at hand to show while a far page is read again.
    for (auto &[fresh, stale] : {std::pair<Pages &, Pages &>{_pendingPages, _stalePending}, {_failedPages, _staleFailed}}) {
        // merge moves over only the pages that fresh lacks, so a page read since the last reload
        // wins over its older copy, and one not read since is carried along.
        fresh.merge(stale);
        stale = std::move(fresh);
        fresh.clear();
    }
    // From here pages can be asked for again; answers still on their way carry the old generation,
    // and _farRead drops them.
    _reading.clear();
    ++_generation;
    if (after < before)
        endRemoveRows();
    else if (after > before)
        endInsertRows();
    // A row that stays can change its kind as well as its text: when 3 waiting become 4, row 4
    // turns from the button into a line. So no roles are named here.
    if (const int common = std::min(before, after); common > 0)
        emit dataChanged(index(0), index(common - 1));
    if (countsDiffer)
        emit countsChanged();
}

void OutboxRows::setNow(const QDateTime &now)
{
    if (now == _now)
        return;
    _now = now;
    if (_pending > 0)
        emit dataChanged(index(1), index(_pending), {DetailRole});
}

int OutboxRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : rowsFor(_pending, _failed);
}

// Takes the waiting section off first and reads the rest as rows of the refused one. With 3
// waiting and 2 refused, row 4 is Send now, row 5 becomes 0 and is the refused heading, and row 8
// becomes 3, past both lines, and so is the last button. The row must be within rowCount().
OutboxRows::Where OutboxRows::_where(int row) const
{
    if (_pending > 0) {
        if (row == 0)
            return {PendingHeading};
        if (row <= _pending)
            return {Pending, row - 1};
        if (row == _pending + 1)
            return {SendNow};
        row -= _pending + 2;
    }
    if (_failed > 0) {
        if (row == 0)
            return {FailedHeading};
        if (row <= _failed)
            return {Failed, row - 1};
    }
    return {DealWith};
}

OutboxRows::Route OutboxRows::_route(int page, const Pages &pages, int count) const
{
    // No OFFSET over whole rows: the first line of the page is found by stepping over
    // the (state, seq) index alone from the nearest page already read, or from the end
    // of the queue that is closer, and the page is then read from that number on.
    const qint64 row = qint64(page) * pageSize;
    // Only pages that came back with lines are keys (one read past a shrunken end has none).
    auto above = pages.upper_bound(page);
    while (above != pages.end() && above->second.lines.isEmpty())
        ++above;
    // lower_bound gives the first page not before the wanted one, so the nearest page before it is
    // always std::prev(below).
    auto below = pages.lower_bound(page);
    while (below != pages.begin() && std::prev(below)->second.lines.isEmpty())
        --below;
    const bool hasBelow = below != pages.begin();
    const bool hasAbove = above != pages.end();
    // Entries to step over after the last line of the page below: for page 10 with page 7 read,
    // 640 - 8 * 64 = 128. With no page below, the count starts at the head of the queue.
    const qint64 belowSkip = hasBelow ? row - qint64(std::prev(below)->first + 1) * pageSize : row;
    // One less going backwards, as the entry just before the known line is already step 0: for
    // page 2 with page 3 read, 192 - 128 - 1 = 63.
    const qint64 aboveSkip = hasAbove ? qint64(above->first) * pageSize - row - 1 : count - 1 - row;
    if (belowSkip <= aboveSkip)
        return {true, hasBelow ? std::prev(below)->second.last : std::numeric_limits<qint64>::min(), std::max<qint64>(belowSkip, 0)};
    return {false, hasAbove ? above->second.first : std::numeric_limits<qint64>::max(), std::max<qint64>(aboveSkip, 0)};
}

// Static and given its connection, so that the same code serves the on-the-spot read and the
// background one without touching the model's members. Whichever way the route runs, it only finds
// the number of the first line; the lines are then read from there on. No such number gives an
// empty page.
OutboxRows::Page OutboxRows::_read(SqliteConnection &db, const Outbox::Scope &scope, Outbox::State state, const Route &route)
{
    const std::optional<qint64> from = route.forwards ? Outbox::seqAfter(db, scope, state, route.from, route.skip)
                                                      : Outbox::seqBefore(db, scope, state, route.from, route.skip);
    Page read;
    if (!from)
        return read;
    const QList<Outbox::Listed> listed = Outbox::listFrom(db, scope, state, *from, pageSize);
    read.lines.reserve(listed.size());
    for (const Outbox::Listed &entry : listed) {
        const bool pending = state == Outbox::State::pending;
        read.lines.append({entry.op.id, entry.op.label, pending ? QString() : entry.op.error.value_or(QString()),
                           entry.op.createdAt});
    }
    if (!listed.isEmpty()) {
        read.first = listed.first().seq;
        read.last = listed.last().seq;
    }
    return read;
}

void OutboxRows::_readFar(Outbox::State state, int page, const Route &route) const
{
    // The view asks for several roles of many lines on one page; only the first request starts a
    // read.
    if (!_reading.insert({state == Outbox::State::pending, page}).second)
        return;
    // data() is const, but the answer, when it comes, has to fill the cache and emit dataChanged.
    auto *self = const_cast<OutboxRows *>(this);
    _outbox->readInBackground<Page>(
        self, "a page of the outbox",
        [scope = _outbox->scope(), state, route](SqliteConnection &db) { return _read(db, scope, state, route); },
        [self, generation = _generation, state, page](std::optional<Page> read) {
            // A read that yields nothing is stored as an empty page, so it is not asked for again
            // before the next reload.
            self->_farRead(generation, state, page, read.value_or(Page()));
        });
}

void OutboxRows::_farRead(quint64 generation, Outbox::State state, int page, const Page &read)
{
    if (generation != _generation)
        return;
    const bool pending = state == Outbox::State::pending;
    _reading.erase({pending, page});
    (pending ? _pendingPages : _failedPages)[page] = read;
    (pending ? _stalePending : _staleFailed).erase(page);
    const int count = pending ? _pending : _failed;
    // Refused lines start after the whole waiting section and their own heading. With 200 waiting
    // and 100 refused, page 1 of the refused starts at row 203 + 64 = 267 and, having 36 lines,
    // ends at row 302.
    const int firstRow = (pending ? 1 : (_pending > 0 ? _pending + 3 : 1)) + page * pageSize;
    const int lastRow = firstRow + std::min(pageSize, count - page * pageSize) - 1;
    if (lastRow >= firstRow)
        emit dataChanged(index(firstRow), index(lastRow));
}

// The reference points into a page cache or at the shared empty line. Adding pages leaves it
// valid, as std::map does not move its entries, but a reload does not: copy what is needed at
// once.
const OutboxRows::Line &OutboxRows::_line(Kind kind, int line) const
{
    static const Line missing;
    const bool pending = kind == Pending;
    const Outbox::State state = pending ? Outbox::State::pending : Outbox::State::failed;
    Pages &pages = pending ? _pendingPages : _failedPages;
    const int page = line / pageSize;
    const int at = line % pageSize;
    auto found = pages.find(page);
    if (found == pages.end()) {
        const Route route = _route(page, pages, pending ? _pending : _failed);
        // With 20000 waiting and nothing read, page 64 is 4096 steps in and is still read here,
        // while page 100, at 6400, goes to the background.
        if (route.skip > nearSteps) {
            _readFar(state, page, route);
            const Pages &stale = pending ? _stalePending : _staleFailed;
            const auto before = stale.find(page);
            return before != stale.end() && at < before->second.lines.size() ? before->second.lines.at(at) : missing;
        }
        found = pages.emplace(page, _read(_outbox->connection(), _outbox->scope(), state, route)).first;
    }
    // A line taken from the table since the last count shows empty until the next one.
    return at < found->second.lines.size() ? found->second.lines.at(at) : missing;
}

QVariant OutboxRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Where where = _where(index.row());
    switch (role) {
    case KindRole:
        return int(where.kind);
    case TextRole:
        switch (where.kind) {
        case PendingHeading:
            return QCoreApplication::translate("SettingsScreen", "%1 waiting to send").arg(_pending);
        case FailedHeading:
            return QCoreApplication::translate("SettingsScreen", "%1 refused by the server").arg(_failed);
        case Pending:
        case Failed:
            return _line(where.kind, where.line).label;
        case SendNow:
            return QCoreApplication::translate("SettingsScreen", "Send now");
        case DealWith:
            return QCoreApplication::translate("SettingsScreen", "Deal with these");
        }
        return {};
    case DetailRole:
        if (where.kind == Pending) {
            // Told against the screen's clock, so the time reads right after midnight too.
            const QDateTime createdAt = _line(where.kind, where.line).createdAt;
            // An empty line, shown while a far page is on its way, has no valid time and so shows
            // no text.
            return createdAt.isValid() ? WriteWords::when(createdAt, _now) : QString();
        }
        if (where.kind == Failed)
            return _line(where.kind, where.line).detail;
        return QString();
    case IdRole:
        if (where.kind == Pending || where.kind == Failed)
            return _line(where.kind, where.line).id;
        return QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> OutboxRows::roleNames() const
{
    return {{KindRole, "kind"}, {TextRole, "text"}, {DetailRole, "detail"}, {IdRole, "writeId"}};
}
