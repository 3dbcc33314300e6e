#pragma once

#include "app/services.h"
#include "data/sync/outbox.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

class SyncEngine;

// A card's line about its own writes still in the outbox, keyed by the record's
// identifier as text: the writes whose arguments carry that identifier under `idKey`.
// Refused ones first ("Refused: {what} — {reason}"), then waiting ones
// ("Waiting to send: {what}, {what}"), one line each. {what} is the write's label, cut
// at its first " · " when `shortLabels` (the card already shows what follows it).
[[nodiscard]] QVariantMap outboxLines(const QList<OutboxOp> &pending, const QList<OutboxOp> &refused,
                                      const QString &idKey, bool shortLabels);

// outboxLines kept up to date with the engine, for a screen's cards to bind to.
class PendingWrites : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString idKey READ idKey WRITE setIdKey NOTIFY idKeyChanged)
    Q_PROPERTY(bool shortLabels READ shortLabels WRITE setShortLabels NOTIFY shortLabelsChanged)
    Q_PROPERTY(QVariantMap lines READ lines NOTIFY linesChanged)

public:
    explicit PendingWrites(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);
    [[nodiscard]] QString idKey() const { return _idKey; }
    void setIdKey(const QString &key);
    [[nodiscard]] bool shortLabels() const { return _shortLabels; }
    void setShortLabels(bool value);
    [[nodiscard]] QVariantMap lines() const { return _lines; }

signals:
    void servicesChanged();
    void idKeyChanged();
    void shortLabelsChanged();
    void linesChanged();

private:
    void _update();

    QPointer<Services> _services;
    QPointer<SyncEngine> _engine;
    QString _idKey;
    bool _shortLabels = false;
    QVariantMap _lines;
};
