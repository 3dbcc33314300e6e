// The baselines of the start-up measured from outside (startup_outside.cpp): a bare
// Qt Quick Controls window (Material style, one label, the program's window size) and,
// with --queue, the same window that reads the arrival queue from the server and draws
// it in a bare ListView, the least a program can do to show that answer. Linked against
// Qt alone, so it loads no library that a bare window would not.
//
//   startup_bare                   the bare window
//   startup_bare --queue URL TOKEN the bare window with the queue read from URL
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>

namespace {

const char *bareQml = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    visible: true; width: 1100; height: 760
    Label { anchors.centerIn: parent; text: "Wrenhaven" }
})";

const char *queueQml = R"(
import QtQuick
import QtQuick.Controls
ApplicationWindow {
    id: window
    property var records: []
    visible: true; width: 1100; height: 760
    ListView {
        anchors.fill: parent
        anchors.margins: 12
        clip: true
        model: window.records
        delegate: Item {
            required property var modelData
            width: ListView.view.width
            height: 76
            Text { x: 14; y: 8; text: modelData.plate_number; font.pixelSize: 17; font.weight: Font.Bold }
            Text { x: 14; y: 32; text: modelData.customer + " · " + modelData.vehicle_model; font.pixelSize: 14 }
            Text { x: 14; y: 52; text: modelData.status; font.pixelSize: 12; color: "#41474D" }
        }
    }
})";

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const bool queue = argc > 3 && qstrcmp(argv[1], "--queue") == 0;

    // The read goes out first and overlaps with loading the window, as a program that
    // wants the answer on screen soonest would do it.
    QNetworkAccessManager network;
    QNetworkReply *reply = nullptr;
    if (queue) {
        QNetworkRequest request(QUrl(QString::fromLocal8Bit(argv[2])
                                     + QStringLiteral("/api/method/wrenhaven.garage_reception.arrival.queue")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        request.setRawHeader("Authorization", QByteArrayLiteral("Wrenhaven ") + QByteArray(argv[3]));
        reply = network.post(request, QByteArrayLiteral("{}"));
    }

    QQmlApplicationEngine engine;
    engine.loadData(queue ? queueQml : bareQml);
    QObject *window = engine.rootObjects().value(0);
    if (!window)
        return 2;
    if (reply) {
        QObject::connect(reply, &QNetworkReply::finished, window, [reply, window] {
            const QJsonValue message = QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("message"));
            if (reply->error() != QNetworkReply::NoError || !message.isArray()) {
                std::fprintf(stderr, "startup_bare: the queue could not be read: %s\n", qPrintable(reply->errorString()));
                QCoreApplication::exit(3);
                return;
            }
            window->setProperty("records", message.toArray().toVariantList());
            reply->deleteLater();
        });
    }
    return app.exec();
}
