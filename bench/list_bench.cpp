// A 2,000-row list: the driver's screen (AsyncList with its placeholder rows) against a
// bare ListView of the same rows with plain text delegates, in the same window and run.
// How time to draw and frame times are taken: draw_bench.h.
//
//   list_bench [RUNS] [ROWS]   (12 runs of 2000 rows)
//
// Last, what an icon costs: 300 of them made and drawn, the font glyph against the
// former Shape-and-layer drawing.
//
// Run it under scripts/headless-session (Xvfb, a Secret Service for start-up).
#include "app/services.h"
#include "data/db/read_cache.h"
#include "draw_bench.h"
#include "shared/widgets/list_parse.h"
#include "ui_environment.h"

#include <QGuiApplication>

using namespace DrawBench;

namespace {

QByteArray runsAnswer(int rows)
{
    QJsonArray list;
    for (int i = 0; i < rows; ++i) {
        list.append(QJsonObject{
            {QStringLiteral("name"), QStringLiteral("MOV-2024-%1").arg(i, 5, 10, QLatin1Char('0'))},
            {QStringLiteral("plate_number"), QStringLiteral("WH%1 KXR").arg(i % 100, 2, 10, QLatin1Char('0'))},
            {QStringLiteral("movement_type"), i % 2 ? QStringLiteral("Delivery") : QStringLiteral("Collection")},
            {QStringLiteral("status"), QStringLiteral("Scheduled")},
            {QStringLiteral("customer_name"), QStringLiteral("Customer number %1 of the garage").arg(i)},
            {QStringLiteral("customer"), QStringLiteral("CUST-%1").arg(i)},
            {QStringLiteral("address"), QStringLiteral("%1 Harbour Road, Unit %2, Wrenhaven Industrial Estate, WH%3 4QT").arg(i).arg(i % 40).arg(i % 9)},
            {QStringLiteral("scheduled_from"), QStringLiteral("2024-05-14 08:30:00")},
            {QStringLiteral("scheduled_to"), QStringLiteral("2024-05-14 10:30:00")},
            {QStringLiteral("vehicle_model"), QStringLiteral("Ford Transit Custom 2.0 EcoBlue")},
            {QStringLiteral("notes"), QStringLiteral("Keys with reception. Call the customer twenty minutes before arriving; gate code 4471.")},
        });
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("message"), list}}).toJson(QJsonDocument::Compact);
}

// The icon as it was drawn before the icon font: Shape paths through a multisampled
// layer per icon (the lorry's path), against today's GarageIcon, 300 of each.
const char *iconsQml = R"(
import QtQuick
import QtQuick.Shapes
import Wrenhaven
Grid {
    property bool glyphs: true
    columns: 20
    Repeater {
        model: 300
        Loader { sourceComponent: glyphs ? glyph : shape }
    }
    Component { id: glyph; GarageIcon { name: "lorry"; size: 24; color: "#41474D" } }
    Component {
        id: shape
        Item {
            width: 24; height: 24
            Item {
                anchors.fill: parent
                layer.enabled: true
                layer.samples: 4
                layer.smooth: true
                Shape {
                    width: 24; height: 24
                    ShapePath {
                        strokeColor: "#41474D"; strokeWidth: 1.8; fillColor: "transparent"
                        capStyle: ShapePath.RoundCap; joinStyle: ShapePath.RoundJoin
                        PathSvg { path: "M5 17.5H3.5a.5 .5 0 0 1-.5-.5V6.5a.5 .5 0 0 1 .5-.5H14v11.5 M9 17.5h6.5 M14 9.5h4.2l2.8 3.8v3.7a.5 .5 0 0 1-.5 .5h-1 M5 17.5a2 2 0 1 0 4 0a2 2 0 1 0-4 0z M15.5 17.5a2 2 0 1 0 4 0a2 2 0 1 0-4 0z" }
                    }
                }
            }
        }
    }
}
)";

// Makes 300 icons of one kind over the window and times it to their first frame.
double iconsDrawn(QQuickWindow *window, QQmlEngine *engine, bool glyphs)
{
    QQmlComponent component(engine);
    component.setData(iconsQml, QUrl::fromLocalFile(QStringLiteral("/bench/Icons.qml")));
    const double start = nowMs();
    std::unique_ptr<QQuickItem> icons(qobject_cast<QQuickItem *>(component.createWithInitialProperties({{QStringLiteral("glyphs"), glyphs}})));
    if (!icons) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return -1;
    }
    icons->setParentItem(window->contentItem());
    icons->setZ(1000);
    double swapped = -1;
    QObject context;
    QObject::connect(window, &QQuickWindow::frameSwapped, &context, [&] {
        if (swapped < 0)
            swapped = nowMs();
    });
    window->update();
    QTest::qWaitFor([&] { return swapped >= 0; }, 10'000);
    icons.reset();
    QTest::qWait(50);
    return swapped - start;
}

} // namespace

int main(int argc, char *argv[])
{
    setUpRendering();
    QGuiApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 12;
    const int rows = argc > 2 ? std::max(1, atoi(argv[2])) : 2000;

    QTemporaryDir data;
    useOwnDataFolders(data);
    AnswerServer server(runsAnswer(rows));
    AppHarness app;
    if (!startSignedIn(app, {server.url(), QStringLiteral("driver@garage.test"), QStringLiteral("Dan Driver"),
                             {QStringLiteral("Driver")}}))
        return 1;
    if (!waitFor([&] { return visibleNamed(app, QStringLiteral("recordList")) != nullptr; })) {
        std::fprintf(stderr, "the list did not show\n");
        return 1;
    }
    std::printf("list_bench: %d rows, answer %.0f KiB, %d runs, window 900x1000, render loop basic\n", rows,
                server.size() / 1024.0, runs);

    const Screen screen{QStringLiteral("My runs"), QStringLiteral("driverScreen"), QStringLiteral("recordList"),
                        QStringLiteral("wrenhaven.garage_reception.movements.my_runs"), bareListQml("customer_name")};
    if (!compare(app, server, screen, runs, "AsyncList / bare ListView"))
        return 1;

    // Where the screen's extra time before its rows goes: the steps of a read on the
    // same answer, each alone, five times.
    const auto medianOf = [](const std::function<void()> &step) {
        QList<double> times;
        for (int i = 0; i < 5; ++i) {
            const double start = nowMs();
            step();
            times.append(nowMs() - start);
        }
        return percentile(times, 0.5);
    };
    const QJsonValue message = QJsonDocument::fromJson(server.body()).object().value(QStringLiteral("message"));
    ReadCache cache(app.services().db());
    std::printf("steps of a read of this answer, alone (median of 5):\n");
    std::printf("  %-44s %7.2f ms\n", "fromJson of the answer",
                medianOf([&] { (void)QJsonDocument::fromJson(server.body()); }));
    // As the engine stores it: the answer's own text, as the client hands it over.
    const QByteArray messageText = QJsonDocument(message.toArray()).toJson(QJsonDocument::Compact);
    std::printf("  %-44s %7.2f ms\n", "ReadCache::putText of the answer",
                medianOf([&] { cache.putText(QStringLiteral("bench.answer"), messageText); }));
    std::printf("  %-44s %7.2f ms\n", "ListParse::driverRuns (records as maps)",
                medianOf([&] { (void)ListParse::driverRuns(message); }));
    std::printf("  %-44s %7.2f ms\n", "bare toArray().toVariantList()",
                medianOf([&] { (void)message.toArray().toVariantList(); }));

    // What an icon costs: 300 made and drawn, glyph against the former shape, alternating.
    QQmlEngine *engine = qmlEngine(visibleNamed(app, QStringLiteral("recordList")));
    QList<double> glyphTimes, shapeTimes;
    iconsDrawn(app.window(), engine, true);
    iconsDrawn(app.window(), engine, false);
    for (int i = 0; i < 7; ++i) {
        glyphTimes.append(iconsDrawn(app.window(), engine, true));
        shapeTimes.append(iconsDrawn(app.window(), engine, false));
    }
    std::printf("300 icons made and drawn (7 times each):\n");
    printSpread("font glyph (GarageIcon)", glyphTimes, "ms");
    printSpread("Shape paths in a multisampled layer", shapeTimes, "ms");
    return 0;
}
