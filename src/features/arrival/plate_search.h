#pragma once

#include "app/services.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

class WrenhavenClient;

// The car search of the arrival screen: one live call on the server client, never
// cached and never queued, at most one at a time. Made with the sheet and thrown away
// with it; once closed, whatever answer arrives changes nothing.
class PlateSearch : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    static constexpr const char *method = "wrenhaven.garage_reception.arrival.search";

    explicit PlateSearch(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);
    // Where there is no container (tests): search through this client.
    void setClient(WrenhavenClient *client);
    [[nodiscard]] QVariantList results() const { return _results; }
    [[nodiscard]] QString message() const { return _message; }
    [[nodiscard]] bool busy() const { return _busy; }

    // Searches for the text, trimmed. Nothing happens while a search runs or when fewer
    // than two characters remain.
    Q_INVOKABLE QCoro::QmlTask run(const QString &text);
    [[nodiscard]] QCoro::Task<> search(QString text);
    // The sheet has closed: a search still under way ends unseen.
    Q_INVOKABLE void close();

signals:
    void servicesChanged();
    void resultsChanged();
    void messageChanged();
    void busyChanged();

private:
    [[nodiscard]] WrenhavenClient *_client() const;
    void _setBusy(bool busy);
    void _setMessage(const QString &message);

    QPointer<Services> _services;
    QPointer<WrenhavenClient> _ownClient;
    QVariantList _results;
    QString _message;
    bool _busy = false;
    bool _closed = false;
};
