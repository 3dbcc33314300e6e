#pragma once

#include <QObject>
#include <QStringList>

#include <memory>

// Tells the sync engine when the device's connections change. Each notification
// carries the current connection kinds; "none" alone (or no kind) means no connection.
class ConnectivityMonitor : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts the notifications; throws when the platform cannot provide them.
    virtual void subscribe() = 0;
    virtual void unsubscribe() = 0;

signals:
    void changed(const QStringList &kinds);
    void failed(const QString &error);
};

// The platform's monitor, on QNetworkInformation's reachability.
class NetworkInformationMonitor : public ConnectivityMonitor
{
    Q_OBJECT

public:
    using ConnectivityMonitor::ConnectivityMonitor;

    void subscribe() override;
    void unsubscribe() override;

private:
    void _report();

    QMetaObject::Connection _reachability;
    QMetaObject::Connection _medium;
};
