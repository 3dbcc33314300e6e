#pragma once

#include "http_connection.h"

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QTcpServer>

#include <optional>

class GarageApi;
class TestControls;

// The HTTP side: accepts connections up to a cap, routes POST /api/method/{name} to the API
// and /test/ to the test controls, and plays the test controls' scripts.
class HttpFront : public QObject {
public:
    struct Options {
        HttpLimits limits;
        int maxConnections = 1000;
        qint64 bodyBudgetBytes = 64 * 1024 * 1024;
    };

    HttpFront(GarageApi &api, TestControls *controls, const Options &options, QObject *parent = nullptr);
    ~HttpFront() override;

    // The port it listens on, or 0 when it cannot listen.
    [[nodiscard]] quint16 listen(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls);

private:
    class Listener : public QTcpServer {
    public:
        explicit Listener(HttpFront &front) : _front(front) {}

    protected:
        void incomingConnection(qintptr descriptor) override { _front._accept(descriptor); }

    private:
        HttpFront &_front;
    };

    void _accept(qintptr descriptor);
    bool _makeRoom();
    void _serve(const HttpRequest &request, const HttpReply &reply);
    void _serveMethod(const QString &method, const HttpRequest &request, const HttpReply &reply);

    GarageApi &_api;
    TestControls *_controls;
    Options _options;
    BodyBudget _budget;
    std::optional<QSslConfiguration> _tls;
    Listener _listener;
    QSet<HttpConnection *> _connections;
};
