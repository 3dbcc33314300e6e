// Saves pictures of the sign-in screen, the shell at three widths and the states of the
// write queue, for people to look at. Not a test: scripts/screenshots runs it once for light and once for dark.
// usage: wrenhaven_screenshots OUTPUT_FOLDER SUFFIX
#include "app_harness.h"
#include "app/bootstrap.h"
#include "app/services.h"
#include "core/runtime/guard.h"
#include "core/network/wrenhaven_client.h"
#include "core/storage/secure_store.h"
#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/db/timestamps.h"
#include "support/wait.h"
#include "support/demo_server.h"
#include "recording_server.h"
#include "shared/widgets/brief_messages.h"
#include "shared/widgets/send_write.h"
#include "ui_environment.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cstdio>

namespace {

bool shoot(const AppHarness &app, const QString &ready, const QString &path)
{
    if (!QTest::qWaitFor([&] { return app.showing(ready); }, 10'000)) {
        std::fprintf(stderr, "%s did not show\n", qPrintable(ready));
        return false;
    }
    QTest::qWait(400); // let animations settle
    const QImage image = app.window()->grabWindow();
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool shootAll(const QString &face, const QString &ready, const QString &folder, const QString &suffix)
{
    const QList<QSize> sizes{{600, 900}, {900, 700}, {1200, 800}};
    AppHarness app;
    if (!app.start(sizes.first()))
        return false;
    for (const QSize &size : sizes) {
        app.window()->resize(size);
        if (!shoot(app, ready, QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(face).arg(size.width()).arg(suffix))))
            return false;
    }
    return true;
}

// The sign-in screen's states other than the first: the checks' messages, a failed
// sign-in, and the message after a revoked device was signed out.
bool shootSignInStates(const QString &folder, const QString &suffix)
{
    AppHarness app;
    if (!app.start({900, 700}))
        return false;
    const auto path = [&](const QString &name) {
        return QDir(folder).filePath(QStringLiteral("%1-900-%2.png").arg(name, suffix));
    };
    if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("loginScreen")); }, 10'000))
        return false;

    app.typeInto(QStringLiteral("deviceNameField"), QString());
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("loginScreen"), path(QStringLiteral("sign-in-problems"))))
        return false;

    // Nothing listens on the discard port, so the sign-in fails as offline.
    app.typeInto(QStringLiteral("emailField"), QStringLiteral("tech@wrenhaven.demo"));
    app.typeInto(QStringLiteral("passwordField"), QStringLiteral("tech-demo"));
    app.typeInto(QStringLiteral("deviceNameField"), QStringLiteral("Bay 3 tablet"));
    app.click(QStringLiteral("serverToggle"));
    app.typeInto(QStringLiteral("serverField"), QStringLiteral("http://127.0.0.1:9"));
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("errorBox"), path(QStringLiteral("sign-in-error"))))
        return false;

    RecordingServer silent; // answers nothing, so the sign-in stays under way
    app.typeInto(QStringLiteral("serverField"), silent.url());
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("busySpinner"), path(QStringLiteral("sign-in-busy"))))
        return false;

    QObject *messages = app.window()->property("briefMessages").value<QObject *>();
    QMetaObject::invokeMethod(messages, "show",
                              Q_ARG(QString, QStringLiteral("This device was signed out. Sign in again to carry on.")),
                              Q_ARG(BriefMessages::Tone, BriefMessages::Tone::Normal));
    return shoot(app, QStringLiteral("briefMessageBar"), path(QStringLiteral("signed-out")));
}

QJsonObject refusal(const QString &text)
{
    const QString inner = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact));
    const QString outer = QString::fromUtf8(QJsonDocument(QJsonArray{inner}).toJson(QJsonDocument::Compact));
    return {{QStringLiteral("_server_messages"), outer}};
}

QCoro::Task<> sendAndForget(QQuickItem *screen, Services *services, QString method, QJsonObject args, QString label,
                            QString noun)
{
    co_await sendWrite(screen, *services, std::move(method), std::move(args), std::move(label), std::move(noun));
}

// The sync banner in its three colours, a refusal in the message bar and the refused
// writes' dialog, against a stand-in server that holds, refuses or fails each write as
// told.
bool shootWrites(const QString &folder, const QString &suffix)
{
    RecordingServer server;
    AppHarness::store({server.url(), QStringLiteral("dan@garage.test"), QStringLiteral("Dan Okafor"), {}});
    AppHarness app;
    if (!app.start({900, 700}) || !QTest::qWaitFor([&] { return app.showing(QStringLiteral("homeShell")); }, 10'000))
        return false;
    Services &services = app.services();
    QQuickItem *screen = app.find(QStringLiteral("homeShell"));
    const auto path = [&](const QString &name, int width) {
        return QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(width).arg(suffix));
    };
    const auto at = [&](int width) {
        app.window()->resize(width, app.window()->height());
        QTest::qWait(100);
    };
    const auto write = [&](const QString &method, const QJsonObject &args, const QString &label, const QString &noun) {
        // Not awaited: a held write stays on its way for as long as the pictures take.
        Guard::run(sendAndForget(screen, &services, method, args, label, noun));
    };
    const QString start = QStringLiteral("wrenhaven.garage_reception.movements.start");
    const QString complete = QStringLiteral("wrenhaven.garage_reception.movements.complete");
    const QString clock = QStringLiteral("wrenhaven.garage_core.technician.clock");

    // Brand blue: online, two writes on their way.
    write(start, {{QStringLiteral("movement"), QStringLiteral("MOV-0003")}}, QStringLiteral("On the way · MA70 TRS"), QStringLiteral("run"));
    write(clock, {{QStringLiteral("operation"), QStringLiteral("OP-0002")}, {QStringLiteral("action"), QStringLiteral("start")}},
          QStringLiteral("Clock started · Brake fluid change"), QStringLiteral("clock event"));
    for (int width : {900, 600}) {
        at(width);
        if (!shoot(app, QStringLiteral("syncBannerSendNow"), path(QStringLiteral("banner-brand"), width)))
            return false;
    }

    // Refusal red: the server refuses two writes; the message bar shows the last one.
    at(900);
    server.answerWith(417, refusal(QStringLiteral("This run cannot be completed: it is Delivered.")));
    write(complete, {{QStringLiteral("movement"), QStringLiteral("MOV-0001")}}, QStringLiteral("Delivered · SN66 JVA"), QStringLiteral("run"));
    QTest::qWait(300);
    server.answerWith(417, refusal(QStringLiteral("The clock is not running on this operation.")));
    write(clock, {{QStringLiteral("operation"), QStringLiteral("OP-0005")}, {QStringLiteral("action"), QStringLiteral("pause")}},
          QStringLiteral("Clock paused · Air conditioning regas"), QStringLiteral("clock event"));
    for (int width : {900, 600, 360}) {
        at(width);
        if (!shoot(app, QStringLiteral("syncBannerAttention"), path(QStringLiteral("banner-refusal"), width)))
            return false;
    }

    // The refused writes' dialog, opened from the banner.
    at(900);
    app.window()->property("briefMessages").value<BriefMessages *>()->dismiss();
    app.click(QStringLiteral("syncBannerAttention"));
    if (!shoot(app, QStringLiteral("refusedDialogTitle"), path(QStringLiteral("refused-dialog"), 900)))
        return false;
    at(360);
    if (!shoot(app, QStringLiteral("refusedDialogTitle"), path(QStringLiteral("refused-dialog"), 360)))
        return false;
    at(900);
    app.click(QStringLiteral("discardAllButton"));
    QTest::qWait(400);

    // Warning amber: the server stops answering; the next write is kept on the device.
    server.answerWith(503, {});
    write(start, {{QStringLiteral("movement"), QStringLiteral("MOV-0004")}}, QStringLiteral("On the way · WF20 KLD"), QStringLiteral("run"));
    for (int width : {900, 600}) {
        at(width);
        if (!shoot(app, QStringLiteral("syncBannerStatus"), path(QStringLiteral("banner-warning"), width)))
            return false;
    }
    return true;
}

QJsonObject someRuns()
{
    const QStringList plates{QStringLiteral("WH21 KXR"), QStringLiteral("LB70 TRA"), QStringLiteral("YD19 MNC"),
                             QStringLiteral("KP68 ZZU"), QStringLiteral("WH73 BQA"), QStringLiteral("RO17 FEN")};
    const QStringList customers{QStringLiteral("Harbour Bakery"), QStringLiteral("Ada Okafor"), QStringLiteral("Fenwick & Sons"),
                                QStringLiteral("Maria Costa"), QStringLiteral("Wrenhaven Surgery"), QStringLiteral("Tom Becker")};
    QJsonArray runs;
    for (qsizetype i = 0; i < plates.size(); ++i)
        runs.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("MOV-%1").arg(i)},
                                {QStringLiteral("plate_number"), plates[i]},
                                {QStringLiteral("customer_name"), customers[i]}});
    return {{QStringLiteral("message"), runs}};
}

// The driver's list in each of its states: the list, the list from this device's copy
// under the stale notice, an empty list, and the two panels of a first load that failed.
bool shootListStates(const QString &folder, const QString &suffix)
{
    RecordingServer server;
    server.answerWith(200, someRuns());
    AppHarness::store({server.url(), QStringLiteral("dan@garage.test"), QStringLiteral("Dan Driver"), {QStringLiteral("Driver")}});
    TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(QStringLiteral("screenshot-token")));
    AppHarness app;
    if (!app.start({900, 700}))
        return false;
    const auto path = [&](const QString &name, int width = 900) {
        return QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(width).arg(suffix));
    };
    const auto goTo = [&](const QString &label) {
        for (QQuickItem *entry : AppHarness::findAll(app.window()->contentItem(), QStringLiteral("navigationEntry")))
            if (AppHarness::shown(entry) && entry->property("text").toString() == label)
                app.click(entry);
    };
    // A screen made anew reads again after its first frame.
    const auto reopen = [&] {
        goTo(QStringLiteral("Settings"));
        QTest::qWaitFor([&] { return app.pageName() == QLatin1String("settingsScreen"); }, 5'000);
        goTo(QStringLiteral("My runs"));
    };
    WrenhavenClient &client = app.services().sync().client();
    const QString unreachable = QStringLiteral("http://127.0.0.1:9");

    if (!shoot(app, QStringLiteral("recordList"), path(QStringLiteral("list"))))
        return false;

    // Seen 95 minutes ago, and the server out of reach.
    app.services().db().db().execute(QStringLiteral("UPDATE cache SET fetched_at = ?;"),
                                     {Timestamps::format(QDateTime::currentDateTime().addSecs(-95 * 60))});
    client.setBaseUrl(unreachable);
    app.click(QStringLiteral("refreshButton"));
    if (!shoot(app, QStringLiteral("staleNotice"), path(QStringLiteral("list-stale"))))
        return false;
    app.window()->resize(600, 900);
    app.click(QStringLiteral("refreshButton"));
    if (!shoot(app, QStringLiteral("staleNotice"), path(QStringLiteral("list-stale"), 600)))
        return false;
    app.window()->resize(900, 700);

    server.answerWith(200, {{QStringLiteral("message"), QJsonArray()}});
    client.setBaseUrl(server.url());
    app.click(QStringLiteral("refreshButton"));
    if (!shoot(app, QStringLiteral("emptyPanel"), path(QStringLiteral("list-empty"))))
        return false;

    server.answerWith(403, {{QStringLiteral("exception"),
                             QStringLiteral("frappe.PermissionError: You are not permitted to see the runs of other drivers.")}});
    reopen();
    if (!shoot(app, QStringLiteral("errorPanel"), path(QStringLiteral("list-error"))))
        return false;

    app.services().db().db().execute(QStringLiteral("DELETE FROM cache;"));
    client.setBaseUrl(unreachable);
    reopen();
    if (!shoot(app, QStringLiteral("offlinePanel"), path(QStringLiteral("list-offline"))))
        return false;
    app.window()->resize(600, 900);
    return shoot(app, QStringLiteral("offlinePanel"), path(QStringLiteral("list-offline"), 600));
}

// The arrival queue, the car search and the workshop board against the demo server,
// signed in as the service advisor, at 600, 900 and 1400 wide; the board also from this
// device's copy under the stale notice.
bool shootReception(const QString &folder, const QString &suffix)
{
    DemoServer demo;
    if (!demo.start())
        return false;
    const QString advisor = QStringLiteral("advisor@wrenhaven.demo");
    const QString token = demo.signIn(advisor);
    AppHarness::store({demo.url(), advisor, QStringLiteral("Amelia Hart"), {QStringLiteral("Service Advisor")}});
    TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(token));
    AppHarness app;
    if (!app.start({900, 800}))
        return false;
    const auto path = [&](const QString &name, int width) {
        return QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(width).arg(suffix));
    };
    const auto goTo = [&](const QString &label) {
        for (QQuickItem *entry : AppHarness::findAll(app.window()->contentItem(), QStringLiteral("navigationEntry")))
            if (AppHarness::shown(entry) && entry->property("text").toString() == label)
                app.click(entry);
    };
    const QList<int> widths{600, 900, 1400};
    for (int width : widths) {
        app.window()->resize(width, 800);
        if (!shoot(app, QStringLiteral("visitTile"), path(QStringLiteral("arrival"), width)))
            return false;
    }
    app.window()->resize(900, 800);
    QTest::qWait(100);
    app.click(QStringLiteral("findCarButton"));
    QTest::qWait(400);
    app.typeInto(QStringLiteral("searchField"), QStringLiteral("collins"));
    app.pressEnter();
    if (!shoot(app, QStringLiteral("searchHit"), path(QStringLiteral("arrival-search"), 900)))
        return false;
    app.typeInto(QStringLiteral("searchField"), QStringLiteral("zz99"));
    app.pressEnter();
    if (!shoot(app, QStringLiteral("searchMessage"), path(QStringLiteral("arrival-search-none"), 900)))
        return false;
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTest::qWait(400);

    goTo(QStringLiteral("Board"));
    for (int width : widths) {
        app.window()->resize(width, 800);
        if (!shoot(app, QStringLiteral("jobTile"), path(QStringLiteral("board"), width)))
            return false;
    }
    app.services().db().db().execute(QStringLiteral("UPDATE cache SET fetched_at = ?;"),
                                     {Timestamps::format(QDateTime::currentDateTime().addSecs(-25 * 60))});
    app.services().sync().client().setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
    app.click(QStringLiteral("refreshButton"));
    return shoot(app, QStringLiteral("staleNotice"), path(QStringLiteral("board-stale"), 1400));
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: wrenhaven_screenshots OUTPUT_FOLDER SUFFIX [reception]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString suffix = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir data;
    useOwnDataFolders(data);
    QDir().mkpath(folder);

    // Only the arrival queue, the search and the board.
    if (argc == 4 && qstrcmp(argv[3], "reception") == 0)
        return shootReception(folder, suffix) ? 0 : 1;

    AppHarness::store({});
    if (!shootAll(QStringLiteral("sign-in"), QStringLiteral("loginScreen"), folder, suffix))
        return 1;

    if (!shootSignInStates(folder, suffix))
        return 1;

    // A manager sees every destination.
    AppHarness::store({std::nullopt, QStringLiteral("grace@garage.test"), QStringLiteral("Grace Liu"),
                       {QStringLiteral("System Manager")}});
    if (!shootAll(QStringLiteral("shell"), QStringLiteral("homeShell"), folder, suffix))
        return 1;

    if (!shootWrites(folder, suffix))
        return 1;
    if (!shootListStates(folder, suffix))
        return 1;
    if (!shootReception(folder, suffix))
        return 1;
    return 0;
}
