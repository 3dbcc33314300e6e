// The arrival queue and the workshop board with 2,000 records: each screen (AsyncList
// with its real tiles) against a bare view of the same records with plain text
// delegates (a ListView for the queue, a GridView of the same cells for the board), in
// the same window and run. How time to draw and frame times are taken: draw_bench.h.
//
//   reception_bench arrival|board [RUNS] [ROWS]   (12 runs of 2000 records)
//
// Run it under scripts/headless-session.
#include "draw_bench.h"
#include "ui_environment.h"

#include <QDateTime>
#include <QGuiApplication>

using namespace DrawBench;

namespace {

bool board = false;

// Visits or jobs with every field the tiles read, and the variety they draw.
QByteArray recordsAnswer(int rows)
{
    const QStringList statuses{QStringLiteral("In Progress"), QStringLiteral("Awaiting Approval"), QStringLiteral("Ready"),
                               QStringLiteral("Awaiting Parts"), QStringLiteral("Queued")};
    const QDateTime now = QDateTime::currentDateTime();
    QJsonArray list;
    for (int i = 0; i < rows; ++i) {
        const QString plate = QStringLiteral("WH%1 KXR").arg(i % 100, 2, 10, QLatin1Char('0'));
        if (board)
            list.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("JOB-%1").arg(i, 5, 10, QLatin1Char('0'))},
                {QStringLiteral("plate_number"), plate},
                {QStringLiteral("customer"), QStringLiteral("Customer number %1 of the garage").arg(i)},
                {QStringLiteral("vehicle_model"), QStringLiteral("Ford Transit Custom 2.0 EcoBlue")},
                {QStringLiteral("status"), statuses.at(i % statuses.size())},
                {QStringLiteral("bay"), i % 7 ? QJsonValue(i % 12 + 1) : QJsonValue()},
                {QStringLiteral("lead_technician"), i % 5 ? QJsonValue(QStringLiteral("Priya Natarajan")) : QJsonValue()},
                {QStringLiteral("is_comeback"), 0},
            });
        else
            list.append(QJsonObject{
                {QStringLiteral("name"), QStringLiteral("VIS-%1").arg(i, 5, 10, QLatin1Char('0'))},
                {QStringLiteral("queue_position"), i + 1},
                {QStringLiteral("plate_number"), plate},
                {QStringLiteral("customer"), QStringLiteral("Customer number %1 of the garage").arg(i)},
                {QStringLiteral("vehicle_model"), QStringLiteral("Ford Transit Custom 2.0 EcoBlue")},
                {QStringLiteral("status"), QStringLiteral("Waiting")},
                {QStringLiteral("arrived_at"), now.addSecs(-60 * (i % 150)).toString(Qt::ISODate)},
                {QStringLiteral("source"), i % 3 ? QJsonValue(QStringLiteral("Walk-in")) : QJsonValue()},
            });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), list}}).toJson(QJsonDocument::Compact);
}

const char *bareGridQml = R"(
import QtQuick
Rectangle {
    property alias model: list.model
    property alias list: list
    color: "white"
    GridView {
        id: list
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.topMargin: 12
        clip: true
        cellWidth: width / 2
        cellHeight: 160
        delegate: Item {
            required property var modelData
            width: GridView.view.cellWidth
            height: GridView.view.cellHeight
            Text { x: 14; y: 14; text: modelData.plate_number; font.pixelSize: 20; font.weight: Font.Bold }
            Text { x: 14; y: 44; text: modelData.customer; font.pixelSize: 12; color: "#41474D" }
            Text { x: 14; y: 110; text: modelData.status; font.pixelSize: 14; font.weight: Font.DemiBold }
        }
    }
}
)";

} // namespace

int main(int argc, char *argv[])
{
    setUpRendering();
    QGuiApplication application(argc, argv);
    if (argc < 2 || (qstrcmp(argv[1], "arrival") != 0 && qstrcmp(argv[1], "board") != 0)) {
        std::fprintf(stderr, "usage: reception_bench arrival|board [RUNS] [ROWS]\n");
        return 2;
    }
    board = qstrcmp(argv[1], "board") == 0;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 12;
    const int rows = argc > 3 ? std::max(1, atoi(argv[3])) : 2000;

    QTemporaryDir data;
    useOwnDataFolders(data);
    AnswerServer server(recordsAnswer(rows));
    const Screen screen = board ? Screen{QStringLiteral("Board"), QStringLiteral("boardScreen"), QStringLiteral("recordGrid"),
                                         QStringLiteral("wrenhaven.api.job_board"), bareGridQml}
                                : Screen{QStringLiteral("Arrival"), QStringLiteral("arrivalScreen"), QStringLiteral("recordList"),
                                         QStringLiteral("wrenhaven.garage_reception.arrival.queue"), bareListQml("customer")};
    AppHarness app;
    if (!startSignedIn(app, {server.url(), QStringLiteral("amelia@garage.test"), QStringLiteral("Amelia Hart"),
                             {QStringLiteral("Service Advisor")}}))
        return 1;
    goTo(app, screen.destination);
    if (!waitFor([&] { return visibleNamed(app, screen.viewName) != nullptr; })) {
        std::fprintf(stderr, "the list did not show\n");
        return 1;
    }
    std::printf("reception_bench %s: %d records, answer %.0f KiB, %d runs, window 900x1000, render loop basic\n",
                argv[1], rows, server.size() / 1024.0, runs);

    return compare(app, server, screen, runs, board ? "board / bare view" : "arrival queue / bare view") ? 0 : 1;
}
