#pragma once

#include "app/services.h"
#include "data/sync/outbox.h"

#include <QHash>
#include <QSet>
#include <QCoro/QCoroQmlTask>
#include <QQuickItem>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class SyncEngine;

// A card's line about its own writes still in the outbox, keyed by the record's
// identifier as text: the writes whose arguments carry that identifier under `idKey`.
// Refused ones first ("Refused: {what} — {reason}"), then waiting ones
// ("Waiting to send: {what}, {what}"), one line each. {what} is the write's label, cut
// at its first " · " when `shortLabels` (the card already shows what follows it), with
// the label's first part put in the words of the card's button by `words` (the label
// stays as it is on This device, where no such button is in sight). The same {what}
// pressed again in a row is counted, "On the way ×2", so it does not read as a stutter.
[[nodiscard]] QVariantMap outboxLines(const QList<OutboxOp> &pending, const QList<OutboxOp> &refused,
                                      const QString &idKey, bool shortLabels, const QVariantMap &words = {});

// One card's writes as OutboxLines::entries() holds them, put in `words`.
[[nodiscard]] QString outboxLine(const QVariantMap &entry, const QVariantMap &words);

// The writes of every card, built one write at a time: every refused write first, then
// every waiting one, each in send order.
class OutboxLines
{
public:
    // `overtaken`: refused writes that a later one of the same kind has overtaken
    // (SyncEngine::overtaken); they are told as earlier attempts, not as the record's state.
    OutboxLines(QString idKey, bool shortLabels, QSet<QString> overtaken = {});

    void addRefused(const OutboxOp &op);
    void addPending(const OutboxOp &op);
    // Per identifier: "refused", a list of [what, reason]; "waiting", a list of what;
    // "earlier", a list of [what, reason, id, label] for overtaken refusals.
    [[nodiscard]] QVariantMap entries() const;
    [[nodiscard]] QVariantMap lines(const QVariantMap &words = {}) const;

private:
    QString _idKey;
    bool _shortLabels;
    QSet<QString> _overtaken;
    QHash<QString, QVariantList> _refused;
    QHash<QString, QStringList> _waiting;
    QHash<QString, QVariantList> _earlier;
};

// outboxLines kept up to date with the engine, for a screen's cards to bind to. The
// outbox is read on the database's background connection, a write at a time, so a long
// queue never holds up the window; changes that come while a reading runs are taken up
// by one more reading after it.
class PendingWrites : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString idKey READ idKey WRITE setIdKey NOTIFY idKeyChanged)
    Q_PROPERTY(bool shortLabels READ shortLabels WRITE setShortLabels NOTIFY shortLabelsChanged)
    Q_PROPERTY(QVariantMap words READ words WRITE setWords NOTIFY wordsChanged)
    Q_PROPERTY(QVariantMap lines READ lines NOTIFY linesChanged)
    Q_PROPERTY(QVariantMap entries READ entries NOTIFY linesChanged)

public:
    explicit PendingWrites(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);
    [[nodiscard]] QString idKey() const { return _idKey; }
    void setIdKey(const QString &key);
    [[nodiscard]] bool shortLabels() const { return _shortLabels; }
    void setShortLabels(bool value);
    [[nodiscard]] QVariantMap words() const { return _words; }
    void setWords(const QVariantMap &words);
    // Every card's line in `words`.
    [[nodiscard]] QVariantMap lines() const { return _lines; }
    [[nodiscard]] QVariantMap entries() const { return _entries; }
    // One card's line in words of its own, for cards whose buttons differ.
    Q_INVOKABLE QString lineOf(const QVariantMap &entry, const QVariantMap &words) const
    {
        return outboxLine(entry, words);
    }
    // The engine alone, without the container (setServices takes it from there).
    void setEngine(SyncEngine *engine);
    // Drops the refused writes of this record that later ones have overtaken, once the
    // user has confirmed.
    Q_INVOKABLE QCoro::QmlTask discardEarlier(QQuickItem *screen, const QString &key);

signals:
    void servicesChanged();
    void idKeyChanged();
    void shortLabelsChanged();
    void wordsChanged();
    void linesChanged();

private:
    void _update();
    // The lines again from the entries, in the words now set.
    void _word();
    void _read();
    // The entries as read, or none when the reading failed or found them as they were.
    void _readDone(quint64 generation, std::optional<QVariantMap> changedEntries);

    QPointer<Services> _services;
    QPointer<SyncEngine> _engine;
    QString _idKey;
    bool _shortLabels = false;
    QVariantMap _words;
    QVariantMap _entries;
    QVariantMap _lines;
    // Which reading a result belongs to; a result of an earlier one is dropped.
    quint64 _generation = 0;
    bool _reading = false;
    bool _readAgain = false;
};
