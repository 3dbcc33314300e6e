#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class LocalDb;
class QObject;

struct CachedRead
{
    QJsonValue body;
    QDateTime fetchedAt;
};

// The last answer of every server read, kept so a screen can still show what the
// device last saw while the server cannot be reached.
class ReadCache
{
public:
    // Answers from this size on are kept compressed. A cold read decrypts and
    // authenticates every page an answer fills (1 KiB each, a few microseconds apiece);
    // a list's JSON compresses well (a megabyte of runs to 5.6 %), so a large answer then
    // costs a seventeenth of the pages to read and to write. Smaller answers fill a few
    // pages either way. Level 6 (zlib's default) against level 3: a quarter fewer pages
    // and a fifth less time expanding them, which keeps the cold read within 1.3 times a
    // bare parse; compressing takes twice as long, on the database's own thread where the
    // engine keeps its answers.
    static constexpr qsizetype compressFrom = 16 * 1024;
    static constexpr int compressionLevel = 6;

    explicit ReadCache(LocalDb &db);
    ~ReadCache();
    ReadCache(const ReadCache &) = delete;
    ReadCache &operator=(const ReadCache &) = delete;

    void put(const QString &key, const QJsonValue &value);
    // The same with the answer already written as compact JSON text in UTF-8.
    void putText(const QString &key, const QByteArray &json);
    // The same, written on the database's background connection, so that a large answer
    // costs this thread nothing. get() and fetchedAt() see it at once; a later write of
    // the same key, or clear(), wins over it. Once it is in the file, `kept` runs on
    // this thread, unless `receiver` has gone by then; a failure is logged.
    void putTextSoon(const QString &key, const QByteArray &json, QObject *receiver, std::function<void()> kept);
    [[nodiscard]] std::optional<CachedRead> get(const QString &key) const;
    // When the answer under this key was kept, without reading the answer itself.
    [[nodiscard]] std::optional<QDateTime> fetchedAt(const QString &key) const;
    // Forgets every answer, also those still on their way to the file; the outbox is
    // not touched.
    void clear();
    // How many times clear() has run: an answer asked for before it belongs to whoever
    // the cache was emptied for.
    [[nodiscard]] quint64 clearCount() const { return _clears; }

private:
    struct Shared;

    LocalDb &_db;
    quint64 _clears = 0;
    // Shared with the writes on the background thread, which may outlive this object.
    std::shared_ptr<Shared> _shared;
};
