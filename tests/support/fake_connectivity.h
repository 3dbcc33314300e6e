/*
 * Subscribing only sets a flag, or throws and leaves the flag as it was; send() and fail() emit
 * the monitor's signals at once, subscribed or not.
 */
#pragma once

#include "data/sync/connectivity_monitor.h"

// A connectivity monitor the test drives by hand.
class FakeConnectivity : public ConnectivityMonitor
{
    Q_OBJECT

public:
    bool subscribeFails = false;
    bool subscribed = false;

    void subscribe() override
    {
        if (subscribeFails)
            throw std::runtime_error("no backend");
        subscribed = true;
    }
    void unsubscribe() override { subscribed = false; }

    void send(const QStringList &kinds) { emit changed(kinds); }
    void fail(const QString &error) { emit failed(error); }
};
