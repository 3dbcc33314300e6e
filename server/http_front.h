#pragma once

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <QSslConfiguration>

#include <optional>

class GarageApi;
class TestControls;
struct Answer;

// The HTTP side: routes POST /api/method/{name} to the API, enforces the body limit and
// plays the test controls' scripts.
class HttpFront : public QObject {
public:
    HttpFront(GarageApi &api, TestControls *controls, QObject *parent = nullptr);

    // The port it listens on, or 0 when it cannot listen.
    [[nodiscard]] quint16 listen(const QHostAddress &address, quint16 port, const std::optional<QSslConfiguration> &tls);

    static constexpr qsizetype maxBodyBytes = 1024 * 1024;

private:
    void _serve(const QString &method, const QHttpServerRequest &request, QHttpServerResponder &&responder);

    GarageApi &_api;
    TestControls *_controls;
    QHttpServer _server;
};
