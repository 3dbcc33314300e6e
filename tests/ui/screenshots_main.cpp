// Saves pictures of the sign-in screen, the shell at three widths, the states of the
// write queue and a list screen in its states, for people to look at. Not a test:
// scripts/screenshots runs it once for light and once for dark.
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
#include "shared/widgets/clock.h"
#include "features/technician/job_card.h"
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

// Waits up to ten seconds for the item named by ready, lets the window settle, then grabs it and
// writes it to path. All pictures pass through here, so ready has to be an item that only the
// wanted state shows, or the caller must have brought that state about beforehand. False means the
// item did not come or the file was not saved, and stderr says which; a saved path goes to stdout.
bool shoot(const AppHarness &app, const QString &ready, const QString &path)
{
    // qWaitFor runs the event loop between its checks, so loading and network replies go on
    // meanwhile. An item that is already showing passes at once, without waiting for anything that
    // has just been changed.
    if (!QTest::qWaitFor([&] { return app.showing(ready); }, 10'000)) {
        std::fprintf(stderr, "%s did not show\n", qPrintable(ready));
        return false;
    }
    // qWait keeps handling events, unlike a plain sleep, so animations really advance. Where ready
    // was already showing before the last click or resize, these 400 ms are also the time that
    // change has to reach the screen.
    QTest::qWait(400); // let animations settle
    const QImage image = app.window()->grabWindow();
    // A null image means the grab itself failed. save() takes the format from the .png ending and
    // returns false when the file cannot be written, for instance because the folder does not
    // exist; main creates the folder for that reason.
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Takes one screen at three window sizes with a single running app. The caller must have stored
// the matching session first, because the app is started here. With face "shell" and suffix "dark"
// the second picture is shell-900-dark.png.
bool shootAll(const QString &face, const QString &ready, const QString &folder, const QString &suffix)
{
    // Only the width goes into the file name, so two entries of equal width would overwrite each
    // other's picture. The first entry is also the size the app starts at.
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
    // The four pictures come from one window and build on one another: what is typed for one stays
    // in the fields for the next. The steps therefore cannot be reordered freely. The app starts
    // with whatever session was stored last, which must be an empty one for the sign-in screen to
    // appear.
    AppHarness app;
    if (!app.start({900, 700}))
        return false;
    const auto path = [&](const QString &name) {
        // The two-argument arg() fills both markers in a single pass. The width is written into
        // the name because this window keeps its size of 900 throughout.
        return QDir(folder).filePath(QStringLiteral("%1-900-%2.png").arg(name, suffix));
    };
    if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("loginScreen")); }, 10'000))
        return false;

    // The device name is emptied, and email and password have not been typed yet, so the press is
    // stopped by the checks. The sign-in screen is already showing, which leaves the settling time
    // in shoot for the messages to appear.
    app.typeInto(QStringLiteral("deviceNameField"), QString());
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("loginScreen"), path(QStringLiteral("sign-in-problems"))))
        return false;

    // Nothing listens on the discard port, so the sign-in fails as offline.
    app.typeInto(QStringLiteral("emailField"), QStringLiteral("tech@wrenhaven.demo"));
    app.typeInto(QStringLiteral("passwordField"), QStringLiteral("tech-demo"));
    app.typeInto(QStringLiteral("deviceNameField"), QStringLiteral("Bay 3 tablet"));
    // Pressed once only. The next step types into serverField again without touching the toggle,
    // so the field has to stay open from here on.
    app.click(QStringLiteral("serverToggle"));
    app.typeInto(QStringLiteral("serverField"), QStringLiteral("http://127.0.0.1:9"));
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("errorBox"), path(QStringLiteral("sign-in-error"))))
        return false;

    // Declared after the app and so destroyed before it: the held request ends while the app still
    // exists. Email, password and device name are still those of the failed attempt, so only the
    // address changes.
    RecordingServer silent; // answers nothing, so the sign-in stays under way
    app.typeInto(QStringLiteral("serverField"), silent.url());
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("busySpinner"), path(QStringLiteral("sign-in-busy"))))
        return false;

    // Shows the message directly, without revoking a device; the sign-in held by the silent server
    // is still under way behind it. The call goes by name, and the Q_ARG types have to match the
    // parameters of show, otherwise invokeMethod finds no method and the wait for briefMessageBar
    // below runs out.
    QObject *messages = app.window()->property("briefMessages").value<QObject *>();
    QMetaObject::invokeMethod(messages, "show",
                              Q_ARG(QString, QStringLiteral("This device was signed out. Sign in again to carry on.")),
                              Q_ARG(BriefMessages::Tone, BriefMessages::Tone::Normal));
    return shoot(app, QStringLiteral("briefMessageBar"), path(QStringLiteral("signed-out")));
}

// The keyboard's focus: a failed sign-in to a mistyped address with the ring on
// "Sign in", and the icon-only rail with an entry focused and its tooltip.
bool shootKeyboard(const QString &folder, const QString &suffix)
{
    const auto path = [&](const QString &name) {
        return QDir(folder).filePath(QStringLiteral("%1-900-%2.png").arg(name, suffix));
    };
    {
        // The empty session is stored here because earlier groups of a full run leave a signed-in
        // one behind. The enclosing block closes this app before the next session is stored and
        // the second app starts.
        AppHarness::store({});
        AppHarness app;
        if (!app.start({900, 760}))
            return false;
        if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("loginScreen")); }, 10'000))
            return false;
        app.typeInto(QStringLiteral("emailField"), QStringLiteral("tech@wrenhaven.demo"));
        app.typeInto(QStringLiteral("passwordField"), QStringLiteral("tech-demo"));
        app.click(QStringLiteral("serverToggle"));
        // The scheme is misspelt on purpose, so the address itself is what makes this sign-in
        // fail.
        app.typeInto(QStringLiteral("serverField"), QStringLiteral("htps://127.0.0.1:9"));
        // Enter submits from within the server field, so the focus stays there. The Tab further
        // down counts on that to land on the button.
        app.pressEnter();
        if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("errorBox")); }, 20'000))
            return false;
        // From the server field to "Sign in" by Tab, so its ring shows.
        QTest::keyClick(app.window(), Qt::Key_Tab);
        if (!shoot(app, QStringLiteral("errorBox"), path(QStringLiteral("keyboard-sign-in"))))
            return false;
    }
    // The first value is the server address, left unset here because the rail can be shown without
    // one. The role decides which destinations the rail offers.
    AppHarness::store({std::nullopt, QStringLiteral("grace@garage.test"), QStringLiteral("Grace Liu"),
                       {QStringLiteral("System Manager")}});
    AppHarness app;
    if (!app.start({900, 700}))
        return false;
    if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("homeShell")); }, 10'000))
        return false;
    // Keys reach only the active window.
    app.window()->requestActivate();
    // The request to become active is only granted later by the window system, so the keys below
    // must wait for it; sent earlier they could go nowhere.
    if (!QTest::qWaitForWindowActive(app.window()))
        return false;
    // Tab brings the focus into the rail and Down moves it on by one entry. Both are real key
    // presses, so the focus counts as the keyboard's and its ring is drawn.
    QTest::keyClick(app.window(), Qt::Key_Tab);
    QTest::keyClick(app.window(), Qt::Key_Down);
    // The shell is showing already, so nothing waits for the tooltip as such. This pause and the
    // 400 ms in shoot give it 700 ms to come up.
    QTest::qWait(300);
    return shoot(app, QStringLiteral("homeShell"), path(QStringLiteral("keyboard-rail")));
}

// Builds the body of a refused request in the shape Frappe uses for messages: _server_messages is
// a string holding a JSON array, whose entries are strings holding JSON objects. The text "No"
// becomes {"message":"No"}, then an array with that object as one quoted string, then the value of
// the key.
QJsonObject refusal(const QString &text)
{
    const QString inner = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("message"), text}}).toJson(QJsonDocument::Compact));
    // The object goes into the array as text and not as an object, so its quotes are escaped once
    // more. A reader has to parse the body, then the array, then the entry.
    const QString outer = QString::fromUtf8(QJsonDocument(QJsonArray{inner}).toJson(QJsonDocument::Compact));
    return {{QStringLiteral("_server_messages"), outer}};
}

// Turns sendWrite into a task without a result, which can be started and left or waited for. The
// strings and arguments are taken by value on purpose: a coroutine keeps its parameters in its own
// frame, while references to a caller's temporaries would dangle after the first suspension.
// Screen and services are plain pointers and must outlive the write.
QCoro::Task<> sendAndForget(QQuickItem *screen, Services *services, QString method, QJsonObject args, QString label,
                            QString noun)
{
    co_await sendWrite(screen, *services, std::move(method), std::move(args), std::move(label), std::move(noun));
}

// The shell signed in against a stand-in server, writing as a screen would.
struct WritesScene
{
    // The order of the members matters twice. The scenes fill them as {folder, suffix, {}, {}},
    // and members are destroyed in reverse, so the app goes before the server it talks to.
    QString folder;
    QString suffix;
    RecordingServer server;
    AppHarness app;

    // Stores a session that points at this scene's server, starts the app on it and waits for the
    // shell. The other methods need this to have returned true. No answer is set yet, so whatever
    // the app asks for before the first answerWith is held.
    bool start()
    {
        AppHarness::store({server.url(), QStringLiteral("dan@garage.test"), QStringLiteral("Dan Okafor"), {}});
        return app.start({900, 700}) && QTest::qWaitFor([&] { return app.showing(QStringLiteral("homeShell")); }, 10'000);
    }
    // The width is a parameter because a scene is resized between pictures: banner-refusal at 360
    // with suffix "dark" gives banner-refusal-360-dark.png.
    [[nodiscard]] QString path(const QString &name, int width) const
    {
        return QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(width).arg(suffix));
    }
    // Changes the width alone; the height stays at the 700 the scene was started with. The short
    // wait lets the layout follow before the next click or picture.
    void at(int width)
    {
        app.window()->resize(width, app.window()->height());
        QTest::qWait(100);
    }
    // Not awaited: a held write stays on its way for as long as the pictures take.
    void write(const QString &method, const QJsonObject &args, const QString &label, const QString &noun)
    {
        // The references given to write are copied into the parameters of sendAndForget, so the
        // temporaries at the call sites may go as soon as this returns. The shell is passed as the
        // screen that does the writing.
        Guard::run(sendAndForget(app.find(QStringLiteral("homeShell")), &app.services(), method, args, label, noun));
    }
};

// The server methods that more than one scene calls, kept here so the scenes send the same names.
const QString startRun = QStringLiteral("wrenhaven.garage_reception.movements.start");
const QString completeRun = QStringLiteral("wrenhaven.garage_reception.movements.complete");
const QString clockEvent = QStringLiteral("wrenhaven.garage_core.technician.clock");

// The sync banner on the refusal and warning colours, a refusal in the message bar and
// the refused writes' dialog.
bool shootWrites(const QString &folder, const QString &suffix)
{
    // One queue runs through the whole function: two writes are refused, looked at in the dialog
    // and discarded, then a third is kept waiting. Each part needs the queue as the part before
    // left it.
    WritesScene scene{folder, suffix, {}, {}};
    if (!scene.start())
        return false;

    // Refusal red: the server refuses two writes; the message bar shows the last one.
    scene.at(900);
    // The server gives one fixed answer to whatever it is asked, so the answer must be set before
    // the write that is meant to receive it.
    scene.server.answerWith(417, refusal(QStringLiteral("This run cannot be completed: it is Delivered.")));
    scene.write(completeRun, {{QStringLiteral("movement"), QStringLiteral("MOV-0001")}}, QStringLiteral("Delivered · SN66 JVA"), QStringLiteral("run"));
    // Time for the first write to be refused before the answer is replaced. Without it both writes
    // could come back with the second text.
    QTest::qWait(300);
    scene.server.answerWith(417, refusal(QStringLiteral("The clock is not running on this operation.")));
    scene.write(clockEvent, {{QStringLiteral("operation"), QStringLiteral("OP-0005")}, {QStringLiteral("action"), QStringLiteral("pause")}},
                QStringLiteral("Clock paused · Air conditioning regas"), QStringLiteral("clock event"));
    // The banner stays up while the window is resized, so the writes are sent once and pictured
    // three times. 360 is the narrowest width used for any picture.
    for (int width : {900, 600, 360}) {
        scene.at(width);
        if (!shoot(scene.app, QStringLiteral("syncBannerAttention"), scene.path(QStringLiteral("banner-refusal"), width)))
            return false;
    }

    // The refused writes' dialog, opened from the banner.
    scene.at(900);
    // The message bar still holds the last refusal; it is cleared so that it does not lie over the
    // dialog.
    scene.app.window()->property("briefMessages").value<BriefMessages *>()->dismiss();
    scene.app.click(QStringLiteral("syncBannerAttention"));
    // The dialog stays open between the pictures and is only laid out anew at each width.
    for (int width : {900, 1200, 600, 360}) {
        scene.at(width);
        if (!shoot(scene.app, QStringLiteral("refusedDialogTitle"), scene.path(QStringLiteral("refused-dialog"), width)))
            return false;
    }
    scene.at(900);
    // The refused writes have to go before the next part, which is about the banner's warning
    // colour and not its refusal colour. The pause after the click lets the dialog close.
    scene.app.click(QStringLiteral("discardAllButton"));
    QTest::qWait(400);

    // Warning amber: the server stops answering; the next write is kept on the device.
    scene.server.answerWith(503, {});
    // The two statuses take the write different ways. A 417 with a message is the server's verdict
    // and puts the write among the refused; a 503 leaves it waiting to be sent again. That is why
    // the pictures below wait for syncBannerStatus and not for syncBannerAttention.
    scene.write(startRun, {{QStringLiteral("movement"), QStringLiteral("MOV-0004")}}, QStringLiteral("On the way · WF20 KLD"), QStringLiteral("run"));
    for (int width : {900, 600}) {
        scene.at(width);
        if (!shoot(scene.app, QStringLiteral("syncBannerStatus"), scene.path(QStringLiteral("banner-warning"), width)))
            return false;
    }
    return true;
}

// The sync banner on the brand colour: online, with writes held by the server. A new
// write waits behind older ones, so this needs a server of its own.
bool shootWaitingBanner(const QString &folder, const QString &suffix)
{
    // answerWith is not called in this scene, so both writes stay unanswered while the pictures
    // are taken and the banner cannot move on to another state.
    WritesScene scene{folder, suffix, {}, {}};
    if (!scene.start())
        return false;

    // Brand blue: online, two writes on their way.
    scene.write(startRun, {{QStringLiteral("movement"), QStringLiteral("MOV-0003")}}, QStringLiteral("On the way · MA70 TRS"), QStringLiteral("run"));
    scene.write(clockEvent, {{QStringLiteral("operation"), QStringLiteral("OP-0002")}, {QStringLiteral("action"), QStringLiteral("start")}},
                QStringLiteral("Clock started · Brake fluid change"), QStringLiteral("clock event"));
    for (int width : {900, 600}) {
        scene.at(width);
        if (!shoot(scene.app, QStringLiteral("syncBannerSendNow"), scene.path(QStringLiteral("banner-brand"), width)))
            return false;
    }
    return true;
}

// The answer to a list request with six runs. Plates and customers are paired by index, so both
// lists must have the same length: i = 1 gives MOV-1 with the second plate and the second
// customer. A successful answer carries its result under "message".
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
    // The states follow one another in one app. Two things are varied: what the server answers,
    // and whether the client's address leads to it at all. The first list fills the device's copy,
    // which the stale picture needs and the offline panel must not find.
    RecordingServer server;
    server.answerWith(200, someRuns());
    AppHarness::store({server.url(), QStringLiteral("dan@garage.test"), QStringLiteral("Dan Driver"), {QStringLiteral("Driver")}});
    // The inner wait opens the store, the outer one waits for the token to be written. Both must
    // be done before the app starts, since it loads its list right after. The recording server
    // gives its fixed answer whatever the token is.
    TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(QStringLiteral("screenshot-token")));
    AppHarness app;
    if (!app.start({900, 700}))
        return false;
    // The width is 900 unless a picture is taken at another size; it only names the file and does
    // not resize the window.
    const auto path = [&](const QString &name, int width = 900) {
        return QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(width).arg(suffix));
    };
    // Clicks the entry of the navigation with this text, passing over entries that exist but are
    // not visible. A label that matches nothing clicks nothing, and the next wait for a screen
    // then runs out.
    const auto goTo = [&](const QString &label) {
        for (QQuickItem *entry : AppHarness::findAll(app.window()->contentItem(), QStringLiteral("navigationEntry")))
            if (AppHarness::shown(entry) && entry->property("text").toString() == label)
                app.click(entry);
    };
    // A screen made anew reads again after its first frame.
    const auto reopen = [&] {
        goTo(QStringLiteral("Settings"));
        // The second click must wait until the settings page has replaced the list. Otherwise the
        // old screen could still be there and would not be made anew.
        if (!QTest::qWaitFor([&] { return app.pageName() == QLatin1String("settingsScreen"); }, 5'000))
            qWarning("the settings screen did not open");
        goTo(QStringLiteral("My runs"));
    };
    WrenhavenClient &client = app.services().sync().client();
    // The server object keeps running; only the client is pointed elsewhere. Setting the address
    // back is then enough to bring the server back, with its recorded state intact.
    const QString unreachable = QStringLiteral("http://127.0.0.1:9");

    if (!shoot(app, QStringLiteral("recordList"), path(QStringLiteral("list"))))
        return false;

    // Seen 95 minutes ago, and the server out of reach.
    app.services().db().waitForBackground();
    // The update has no condition, so each cached answer becomes 95 minutes old: -95 * 60 is 5700
    // seconds back. Background work is waited for first, because an answer still being stored
    // would come in afterwards with a fresh time. Timestamps::format writes the text in the form
    // the app uses itself.
    app.services().db().db().execute(QStringLiteral("UPDATE cache SET fetched_at = ?;"),
                                     {Timestamps::format(QDateTime::currentDateTime().addSecs(-95 * 60))});
    // The address is changed before the refresh, so the reload fails and the aged copy stays on
    // the screen. A reload that succeeded would replace both the copy and its age.
    client.setBaseUrl(unreachable);
    app.click(QStringLiteral("refreshButton"));
    if (!shoot(app, QStringLiteral("staleNotice"), path(QStringLiteral("list-stale"))))
        return false;
    app.window()->resize(600, 900);
    app.click(QStringLiteral("refreshButton"));
    if (!shoot(app, QStringLiteral("staleNotice"), path(QStringLiteral("list-stale"), 600)))
        return false;
    app.window()->resize(900, 700);

    // A successful reply with no entries, which is a different state from a failed load. It is set
    // before the refresh so the six runs do not come back once more.
    server.answerWith(200, {{QStringLiteral("message"), QJsonArray()}});
    client.setBaseUrl(server.url());
    app.click(QStringLiteral("refreshButton"));
    if (!shoot(app, QStringLiteral("emptyPanel"), path(QStringLiteral("list-empty"))))
        return false;

    // Here the server is reached and says no, which leads to errorPanel. Further down it cannot be
    // reached, which leads to offlinePanel.
    server.answerWith(403, {{QStringLiteral("exception"),
                             QStringLiteral("frappe.PermissionError: You are not permitted to see the runs of other drivers.")}});
    // The panels belong to a first load, so the screen is made anew instead of being refreshed.
    reopen();
    if (!shoot(app, QStringLiteral("errorPanel"), path(QStringLiteral("list-error"))))
        return false;

    app.services().db().waitForBackground();
    // With a copy on the device the screen would show that under the stale notice, as above, and
    // not the offline panel. Pending background work is finished first so that it cannot fill the
    // table again after the delete.
    app.services().db().db().execute(QStringLiteral("DELETE FROM cache;"));
    client.setBaseUrl(unreachable);
    reopen();
    if (!shoot(app, QStringLiteral("offlinePanel"), path(QStringLiteral("list-offline"))))
        return false;
    app.window()->resize(600, 900);
    return shoot(app, QStringLiteral("offlinePanel"), path(QStringLiteral("list-offline"), 600));
}

// Four runs picked for their differences: both directions, three statuses, an empty address, and a
// start time that is missing or written in one of three ways (with a T and milliseconds, with a
// space and six decimals, or as a date alone). MOV-2 is also the run that shootEarlierAttempt
// reports on.
QJsonObject floorRuns()
{
    // Builds one run from plain literals, read as Latin-1. A null start time becomes JSON null,
    // which tells "no time set" apart from an empty text.
    const auto run = [](const char *name, const char *direction, const char *status, const char *plate,
                        const char *customer, const char *address, const char *from) {
        return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                           {QStringLiteral("direction"), QLatin1String(direction)},
                           {QStringLiteral("status"), QLatin1String(status)},
                           {QStringLiteral("plate_number"), QLatin1String(plate)},
                           {QStringLiteral("customer_name"), QLatin1String(customer)},
                           {QStringLiteral("address"), QLatin1String(address)},
                           {QStringLiteral("scheduled_from"), from ? QJsonValue(QLatin1String(from)) : QJsonValue()}};
    };
    return {{QStringLiteral("message"),
             QJsonArray{run("MOV-1", "Pickup", "Scheduled", "HT12 OPS", "Nadia Ivanova", "14 Quay Street, Wrenhaven WH1 4QS",
                            "2024-05-03T09:30:00.000"),
                        run("MOV-2", "Delivery", "On the Way", "EK15 RTY", "Daniel Frost", "2 Mill Lane, Ashby",
                            "2024-05-03 11:00:00.000000"),
                        run("MOV-3", "Pickup", "On the Way", "LD65 UYT", "Sarah Collins", "", nullptr),
                        run("MOV-4", "Delivery", "Delivered", "RV14 NMT", "Tobias Reed", "9 Orchard Row", "2024-05-03")}}};
}

// Two jobs that cover the cases of a card. JOB-1 has a running, two pending and two completed
// operations, some not approved and one not the technician's own; JOB-2 has no complaint and a
// null model. The order matters: shootFocusWalk changes the second operation of the first job by
// its index.
QJsonObject floorJobs()
{
    // running is a QJsonValue so that a time or null can be passed. approved is a number, 0 or 1,
    // while mine is a real boolean, and the minutes may have a fraction such as 12.5.
    const auto op = [](const char *name, const char *description, const char *status, QJsonValue running, int approved,
                       double minutes, bool mine) {
        return QJsonObject{{QStringLiteral("name"), QLatin1String(name)},
                           {QStringLiteral("description"), QLatin1String(description)},
                           {QStringLiteral("status"), QLatin1String(status)},
                           {QStringLiteral("running_since"), running},
                           {QStringLiteral("is_approved"), approved},
                           {QStringLiteral("actual_minutes"), minutes},
                           {QStringLiteral("mine"), mine}};
    };
    QJsonArray jobs{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("JOB-1")},
                    {QStringLiteral("plate_number"), QStringLiteral("LD65 UYT")},
                    {QStringLiteral("status"), QStringLiteral("In Progress")},
                    {QStringLiteral("vehicle_model"), QStringLiteral("Ford Focus 1.0 EcoBoost")},
                    {QStringLiteral("is_comeback"), 1},
                    {QStringLiteral("complaint"), QStringLiteral("Grinding noise from the front when braking.")},
                    {QStringLiteral("operations"),
                     QJsonArray{op("OP-1", "Replace front brake pads and discs", "In Progress",
                                   QStringLiteral("2024-05-03 09:12:00"), 1, 25, true),
                                op("OP-2", "Brake fluid change", "Pending", QJsonValue(), 1, 12.5, true),
                                op("OP-3", "Inspect rear brakes", "Completed", QJsonValue(), 1, 20, false),
                                op("OP-4", "Replace ignition coil pack", "Pending", QJsonValue(), 0, 0, true),
                                op("OP-5", "Diagnostic scan", "Completed", QJsonValue(), 0, 30, true)}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("JOB-2")},
                    {QStringLiteral("plate_number"), QStringLiteral("KP68 ZZU")},
                    {QStringLiteral("status"), QStringLiteral("Ready")},
                    {QStringLiteral("vehicle_model"), QJsonValue()},
                    {QStringLiteral("operations"), QJsonArray{op("OP-6", "Annual service", "Completed", QJsonValue(), 1, 95, false)}}}};
    // The jobs sit one level deeper than the runs: under "jobs" inside "message", where the runs
    // are the message itself.
    return {{QStringLiteral("message"), QJsonObject{{QStringLiteral("jobs"), jobs}}}};
}

// The driver's runs and the technician's jobs at 600 and 1200 wide, then with a report
// kept on the device while the server is out of reach.
bool shootFloor(const QString &folder, const QString &suffix)
{
    const auto path = [&](const QString &name, int width) {
        return QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(width).arg(suffix));
    };
    // What differs between the two roles: the role stored in the session, the item that shows the
    // list has loaded, and the button pressed once the server is out of reach.
    struct Face
    {
        QString name, role, list, first;
        QJsonObject answer;
    };
    // Each role gets its own server, session and app. All of them end with the pass, so nothing of
    // the driver's app is running when the technician's starts.
    for (const Face &face : {Face{QStringLiteral("runs"), QStringLiteral("Driver"), QStringLiteral("runCard"),
                                  QStringLiteral("runStart"), floorRuns()},
                             Face{QStringLiteral("jobs"), QStringLiteral("Technician"), QStringLiteral("jobCard"),
                                  QStringLiteral("operationStart"), floorJobs()}}) {
        RecordingServer server;
        server.answerWith(200, face.answer);
        AppHarness::store({server.url(), QStringLiteral("sam@garage.test"), QStringLiteral("Sam Hale"), {face.role}});
        TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(QStringLiteral("screenshot-token")));
        AppHarness app;
        if (!app.start({600, 900}))
            return false;
        if (!shoot(app, face.list, path(face.name, 600)))
            return false;
        app.window()->resize(1200, 800);
        if (!shoot(app, face.list, path(face.name, 1200)))
            return false;
        // Each dialog of the card at both widths: opened, shot, closed with Escape.
        const auto shootDialog = [&](const QString &opener, bool byKey, const QString &part, const QString &name) {
            // The dialog is opened afresh for each width and closed again without accepting, so no
            // report is sent and the card is the same for the next dialog.
            for (const int width : {600, 1200}) {
                app.window()->resize(width, width == 600 ? 900 : 800);
                // Looked up again in each pass, since the list may have rebuilt its cards after
                // the resize.
                QQuickItem *button = app.find(opener);
                if (!button)
                    return false;
                if (byKey) {
                    // The Tab reason makes Qt treat the focus as the keyboard's, so the controls
                    // draw their ring as they would for someone using the keys. Return then
                    // presses the focused button.
                    button->forceActiveFocus(Qt::TabFocusReason);
                    QTest::keyClick(app.window(), Qt::Key_Return);
                } else {
                    app.click(button);
                }
                if (!shoot(app, part, path(name, width)))
                    return false;
                QTest::keyClick(app.window(), Qt::Key_Escape);
                // The old dialog has to be gone before the next pass. If it were still closing,
                // the wait in shoot would find it and picture the wrong one.
                if (!QTest::qWaitFor([&] { return !app.showing(part); }, 10'000))
                    return false;
                QTest::qWait(300);
            }
            return true;
        };
        // && binds tighter than the conditional, so each role has a pair of dialogs and the second
        // is tried only when the first succeeded. In each pair one is opened by mouse and the
        // other by key.
        const bool dialogsShot = face.role == QLatin1String("Driver")
            ? shootDialog(QStringLiteral("runFail"), false, QStringLiteral("askDialogArea"), QStringLiteral("fail-dialog"))
                  && shootDialog(QStringLiteral("runComplete"), true, QStringLiteral("askDialogLine"), QStringLiteral("odometer-dialog"))
            : shootDialog(QStringLiteral("addNote"), false, QStringLiteral("askDialogArea"), QStringLiteral("note-dialog"))
                  && shootDialog(QStringLiteral("operationComplete"), true, QStringLiteral("completeOperationConfirm"),
                                 QStringLiteral("done-dialog"));
        if (!dialogsShot)
            return false;
        app.window()->resize(1200, 800);
        // With the address leading nowhere, the report made by the next click cannot be delivered.
        // It is kept on the device, and the card shows it as outboxLine.
        app.services().sync().client().setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
        app.click(face.first);
        if (!shoot(app, QStringLiteral("outboxLine"), path(face.name + QStringLiteral("-waiting"), 1200)))
            return false;
        app.window()->resize(600, 900);
        if (!shoot(app, QStringLiteral("outboxLine"), path(face.name + QStringLiteral("-waiting"), 600)))
            return false;
        if (face.role == QLatin1String("Driver")) {
            // The odometer dialog refusing a reading it cannot read.
            app.click(QStringLiteral("runComplete"));
            if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("askDialogLine")); }, 10'000))
                return false;
            QTest::qWait(300);
            // Sets the text directly and skips the key handling of the field. The reading has a
            // space between its digits, which the dialog answers with askDialogProblem when it is
            // accepted. The wait above makes sure the field exists.
            app.find(QStringLiteral("askDialogLine"))->setProperty("text", QStringLiteral("48 210"));
            app.click(QStringLiteral("askDialogAccept"));
            if (!shoot(app, QStringLiteral("askDialogProblem"), path(QStringLiteral("odometer-problem"), 600)))
                return false;
        } else {
            // The lock's reason, shown to the keyboard's focus.
            QQuickItem *lock = app.find(QStringLiteral("operationLocked"));
            // Without a lock on the screen this one picture is left out and the function goes on;
            // the other pictures here are required.
            if (lock) {
                lock->forceActiveFocus(Qt::TabFocusReason);
                if (!shoot(app, QStringLiteral("operationLocked"), path(QStringLiteral("lock-focus"), 600)))
                    return false;
            }
        }
    }
    return true;
}

// A full disk when a sent write must leave the queue: the banner and This device say so.
bool shootQueueFault(const QString &folder, const QString &suffix)
{
    RecordingServer server;
    // The note must first be kept in the queue, so the server starts by failing and accepts only
    // after the database has been given its limit.
    server.answerWith(503, {});
    AppHarness::store({server.url(), QStringLiteral("tom@garage.test"), QStringLiteral("Tom Becker"), {QStringLiteral("Technician")}});
    AppHarness app;
    if (!app.start({600, 900}) || !QTest::qWaitFor([&] { return app.showing(QStringLiteral("homeShell")); }, 10'000))
        return false;
    // Changes the page through the shell's controller, so no click in the navigation is needed at
    // a width where it may be laid out differently.
    app.window()->findChild<QObject *>(QStringLiteral("shellController"))->setProperty("selectedIndex", 1);
    Services &services = app.services();
    // Waited for, unlike the notes in shootDevice: the write has to be dealt with before the
    // database is prevented from growing, or it could not be stored in the first place.
    TestSupport::wait(sendAndForget(app.find(QStringLiteral("homeShell")), &services,
                                    QStringLiteral("wrenhaven.garage_core.technician.add_note"),
                                    {{QStringLiteral("job_card"), QStringLiteral("JOB-0001")}, {QStringLiteral("note"), QStringLiteral("Parts arrived")}},
                                    QStringLiteral("Note · JOB-0001"), QStringLiteral("note")));
    // No room for the file to grow: the accepted write cannot leave the queue.
    SqliteConnection &db = services.db().db();
    // Deleting a row normally only frees space and would succeed in a full file. The trigger makes
    // each delete from the outbox store 65536 bytes first, so taking a write out of the queue
    // needs new pages. When that insert fails, the delete fails with it and the row stays.
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS ballast (b BLOB);"
                           "CREATE TRIGGER IF NOT EXISTS room BEFORE DELETE ON outbox BEGIN INSERT INTO ballast VALUES (zeroblob(65536)); END;"));
    // Caps the file at the pages it has now, so SQLite reports a full disk as soon as more are
    // needed. This comes after the table and the trigger, which need room themselves. The limit
    // belongs to this connection, so it has to be the one the queue works on.
    db.exec(QStringLiteral("PRAGMA max_page_count = %1;").arg(db.query(QStringLiteral("PRAGMA page_count;")).first().value(0).toLongLong()));
    server.answerWith(200, {});
    // Started without waiting: the server now accepts the note, and the fault that follows from
    // removing it is what the next line looks for.
    Guard::run(services.sync().drain());
    if (!QTest::qWaitFor([&] { return services.sync().queueFault() == SyncEngine::QueueFault::diskFull; }, 10'000))
        return false;
    app.messages()->dismiss();
    for (int width : {600, 1200}) {
        app.window()->resize(width, width == 600 ? 900 : 800);
        if (!shoot(app, QStringLiteral("queueFault"), QDir(folder).filePath(QStringLiteral("device-disk-full-%1-%2.png").arg(width).arg(suffix))))
            return false;
    }
    return true;
}

// A run whose Delivered was refused, then taken: the card tells of the earlier attempt.
bool shootEarlierAttempt(const QString &folder, const QString &suffix)
{
    RecordingServer server;
    server.answerWith(200, floorRuns());
    AppHarness::store({server.url(), QStringLiteral("sam@garage.test"), QStringLiteral("Sam Hale"), {QStringLiteral("Driver")}});
    TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(QStringLiteral("screenshot-token")));
    AppHarness app;
    if (!app.start({600, 900}) || !QTest::qWaitFor([&] { return app.showing(QStringLiteral("runCard")); }, 10'000))
        return false;
    // The write is sent in the name of the driver's screen, which is the one whose card is to tell
    // of the attempt.
    QQuickItem *screen = app.find(QStringLiteral("driverScreen"));
    // The same arguments serve both sends, so the second is a repeat of the first for the same run
    // and not a separate report.
    const QJsonObject args{{QStringLiteral("movement"), QStringLiteral("MOV-2")},
                           {QStringLiteral("data"), QJsonObject{{QStringLiteral("odometer_km"), 48210}}}};
    server.answerWith(417, refusal(QStringLiteral("The reading is below the last one recorded.")));
    // Waited for, so that the refusal is recorded before the answer changes. The order of refused
    // first and accepted second is the whole point of the scene.
    TestSupport::wait(sendAndForget(screen, &app.services(), completeRun, args, QStringLiteral("Delivered · EK15 RTY"),
                                    QStringLiteral("handover")));
    // The answer is a full list of runs because the server gives it to any request, including a
    // reload of the list. MOV-2 is still in it as on the way, so its card stays on the screen to
    // carry the note.
    server.answerWith(200, floorRuns());
    TestSupport::wait(sendAndForget(screen, &app.services(), completeRun, args, QStringLiteral("Delivered · EK15 RTY"),
                                    QStringLiteral("handover")));
    app.messages()->dismiss();
    for (int width : {600, 1200}) {
        app.window()->resize(width, width == 600 ? 900 : 800);
        if (!shoot(app, QStringLiteral("discardEarlier"),
                   QDir(folder).filePath(QStringLiteral("runs-earlier-attempt-%1-%2.png").arg(width).arg(suffix))))
            return false;
    }
    return true;
}

// This device: an empty outbox, refused writes, writes waiting offline beside them and
// alone, and the question before signing out, at 600 and 1200 wide.
bool shootDevice(const QString &folder, const QString &suffix)
{
    // One app goes through all states, and the counts of waiting and refused writes lead the way:
    // 0 and 0, 0 and 1, 0 and 2, 3 and 2, 3 and 0, then 0 and 1 and 1 and 1 for the second user. A
    // step that is added or dropped shifts the counts expected after it.
    RecordingServer server;
    server.answerWith(417, refusal(QStringLiteral("There is no job JOB-0099.")));
    AppHarness::store({server.url(), QStringLiteral("tom@garage.test"), QStringLiteral("Tom Becker"),
                       {QStringLiteral("Technician")}});
    AppHarness app;
    if (!app.start({600, 900}) || !QTest::qWaitFor([&] { return app.showing(QStringLiteral("homeShell")); }, 10'000))
        return false;
    app.window()->findChild<QObject *>(QStringLiteral("shellController"))->setProperty("selectedIndex", 1);
    Services &services = app.services();
    QQuickItem *screen = app.find(QStringLiteral("homeShell"));
    BriefMessages *messages = app.window()->property("briefMessages").value<BriefMessages *>();
    // Queues a note as the technician's screen would, with the label made by the same JobCard
    // function. The job's name stands in the place of the plate because there is no job record
    // here to take one from.
    const auto note = [&](const QString &job, const QString &text) {
        Guard::run(sendAndForget(screen, &services, QStringLiteral("wrenhaven.garage_core.technician.add_note"),
                                 {{QStringLiteral("job_card"), job}, {QStringLiteral("note"), text}},
                                 JobCard::noteLabel({{QStringLiteral("plate_number"), job}}, text), QStringLiteral("note")));
        // Lets this write get under way before the caller queues another or changes the server's
        // answer.
        QTest::qWait(150);
    };
    const auto both = [&](const QString &name, const QString &ready) {
        for (int width : {600, 1200}) {
            app.window()->resize(width, width == 600 ? 900 : 800);
            QTest::qWait(100);
            if (!shoot(app, ready, QDir(folder).filePath(QStringLiteral("%1-%2-%3.png").arg(name).arg(width).arg(suffix))))
                return false;
        }
        return true;
    };

    // Each picture once the writes have settled, without the brief message of the last.
    const auto settled = [&](int pending, int failed) {
        // Both counts must match exactly at the same moment. Checking just one would let a picture
        // be taken while a write is still on its way from waiting to refused.
        const bool done = QTest::qWaitFor([&] {
            return services.sync().pendingCountForWarning() == pending && services.sync().failedOps().size() == failed;
        }, 10'000);
        messages->dismiss();
        if (!done)
            std::fprintf(stderr, "the writes did not settle at %d waiting, %d refused\n", pending, failed);
        return done;
    };

    // Nothing has been written yet, so the answer set above has not been used and the outbox is
    // empty.
    if (!both(QStringLiteral("device-empty"), QStringLiteral("outboxSummary")))
        return false;
    note(QStringLiteral("JOB-0099"), QStringLiteral("Customer called back"));
    if (!settled(0, 1))
        return false;
    // Each refusal gets a text of its own, so the two entries in the list can be told apart by
    // their reason as well.
    server.answerWith(417, refusal(QStringLiteral("There is no job JOB-0098.")));
    note(QStringLiteral("JOB-0098"), QStringLiteral("Parts arrived"));
    if (!settled(0, 2))
        return false;
    if (!both(QStringLiteral("device-refused"), QStringLiteral("failedHeading")))
        return false;
    server.answerWith(503, {});
    // All three meet a 503 and stay in the queue, beside the two refused before: 3 waiting and 2
    // refused.
    for (const QString &job : {QStringLiteral("JOB-0001"), QStringLiteral("JOB-0002"), QStringLiteral("JOB-0003")})
        note(job, QStringLiteral("Waiting for the customer"));
    if (!settled(3, 2))
        return false;
    if (!both(QStringLiteral("device-waiting-refused"), QStringLiteral("pendingHeading")))
        return false;
    // The question before signing out counts the refused writes too.
    app.window()->resize(600, 900);
    // The list was last shown somewhere else than at its top, and a click needs the sign-out
    // button in view. The pause lets the view place its items first.
    QMetaObject::invokeMethod(app.find(QStringLiteral("deviceList")), "positionViewAtBeginning");
    QTest::qWait(200);
    app.click(QStringLiteral("signOut"));
    if (!both(QStringLiteral("device-sign-out-refused"), QStringLiteral("signOutDialogText")))
        return false;
    // Escape leaves the question unanswered, so the user stays signed in and the queue is kept for
    // the next steps.
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTest::qWait(300);
    // The refused ones dealt with: only the waiting block is left.
    services.sync().discardFailed();
    // The server still answers 503, so discarding the refused writes leaves the three waiting ones
    // where they are.
    if (!settled(3, 0))
        return false;
    if (!both(QStringLiteral("device-waiting"), QStringLiteral("pendingHeading")))
        return false;
    // The sign-out sits above the lists, at the top of the screen.
    app.window()->resize(600, 900);
    QMetaObject::invokeMethod(app.find(QStringLiteral("deviceList")), "positionViewAtBeginning");
    QTest::qWait(200);
    app.click(QStringLiteral("signOut"));
    if (!both(QStringLiteral("device-sign-out-dialog"), QStringLiteral("signOutDialogText")))
        return false;
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTest::qWait(300);

    // A shared tablet: Tom's writes wait while Priya is signed in, beside one Tom queued
    // for the server the device used before; one of hers was refused.
    services.sync().setOwner(OutboxOwner{QStringLiteral("tom@garage.test"), QStringLiteral("Tom Becker"),
                                         QStringLiteral("https://old-garage.example")});
    // The note takes the owner that is set at the time it is queued, so the owner had to be
    // changed to the former server just before.
    note(QStringLiteral("JOB-0004"), QStringLiteral("Road test done"));
    // Changes the user in the store directly, without the sign-in screen. The services are then
    // told to drop the old session, and the engine hears of the sign-in last. The refusing answer
    // is set before that, since sending may begin from there on.
    TestSupport::wait(services.store().setSession(QStringLiteral("priya@garage.test"), QStringLiteral("Priya Natarajan"),
                                                  {QStringLiteral("Technician")}, QStringLiteral("device-2")));
    services.invalidateSession();
    server.answerWith(417, refusal(QStringLiteral("The clock is not running on this operation.")));
    services.sync().signedIn();
    note(QStringLiteral("JOB-0006"), QStringLiteral("Belt tension checked"));
    // Kept while the engine still thinks the server is away; the next pass sends it.
    Guard::run(services.sync().drain());
    // The first user's four notes, JOB-0001 to JOB-0004, are still on the device but are not in
    // these counts, which are about the user now signed in: none waiting and one refused.
    if (!settled(0, 1))
        return false;
    // And one of hers waiting: the summary counts all three kinds.
    server.answerWith(503, {});
    note(QStringLiteral("JOB-0007"), QStringLiteral("Customer wants the old brake pads back in the boot"));
    // The one note refused before and this one kept by the 503. Together with the first user's
    // notes all kinds are now present for the summary.
    if (!settled(1, 1))
        return false;
    // The summary at the top of the picture, the lists under it.
    const auto summaryOnTop = [&] {
        QQuickItem *list = app.find(QStringLiteral("deviceList"));
        QQuickItem *summary = app.find(QStringLiteral("outboxSummary"));
        // Starts from a known scroll position, since the resize and the picture before may have
        // left the list anywhere.
        QMetaObject::invokeMethod(list, "positionViewAtBeginning");
        QTest::qWait(100);
        // mapToItem gives the place of the summary within the visible part of the list, so adding
        // it to contentY scrolls the summary to the upper edge, and taking off 16 leaves a margin.
        // With contentY 0 and y 316 the list moves to 300 and the summary stands at 16.
        const qreal y = summary->mapToItem(list, QPointF()).y();
        list->setProperty("contentY", list->property("contentY").toReal() + y - 16);
    };
    for (int width : {600, 1200}) {
        app.window()->resize(width, width == 600 ? 900 : 800);
        QTest::qWait(150);
        // Done again for each width, because text wraps differently and the summary ends up at
        // another height.
        summaryOnTop();
        if (!shoot(app, QStringLiteral("outboxSummary"),
                   QDir(folder).filePath(QStringLiteral("device-summary-%1-%2.png").arg(width).arg(suffix))))
            return false;
    }
    // The writes held for another user or server are listed last, so the list is scrolled to its
    // end before their heading is pictured.
    QMetaObject::invokeMethod(app.find(QStringLiteral("deviceList")), "positionViewAtEnd");
    return both(QStringLiteral("device-held"), QStringLiteral("heldHeading"));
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
    // The demo server checks who is asking, so the token comes from a real sign-in there; a
    // made-up one serves only with the recording server.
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
    // The server goes, and an hour passes on the clock: the copy's age and every wait
    // have moved without a reload.
    app.services().sync().client().setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
    // This refresh fails and brings up the notice. The wait comes before the clock is moved, so
    // the copy is already on the screen when the hour passes.
    app.click(QStringLiteral("refreshButton"));
    if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("staleNotice")); }, 10'000))
        return false;
    // The clock is one object for the whole program and takes seconds, so 60 * 60 is one hour. It
    // is set back to 0 after the two pictures, since otherwise all later ones would be an hour
    // ahead too.
    Clock::instance().setAhead(60 * 60);
    for (int width : {600, 1200}) {
        app.window()->resize(width, 800);
        if (!shoot(app, QStringLiteral("staleNotice"), path(QStringLiteral("arrival-hour-later"), width)))
            return false;
    }
    Clock::instance().setAhead(0);
    app.services().sync().client().setBaseUrl(demo.url());
    app.click(QStringLiteral("refreshButton"));
    // Waits for the notice to go, which shows that fresh data has arrived before the search
    // begins.
    if (!QTest::qWaitFor([&] { return !app.showing(QStringLiteral("staleNotice")); }, 10'000))
        return false;
    app.window()->resize(900, 800);
    QTest::qWait(100);
    app.click(QStringLiteral("findCarButton"));
    QTest::qWait(400);
    app.typeInto(QStringLiteral("searchField"), QStringLiteral("collins"));
    app.pressEnter();
    if (!shoot(app, QStringLiteral("searchHit"), path(QStringLiteral("arrival-search"), 900)))
        return false;
    // A text that matches no car, so the search answers with a message in place of hits. The
    // search is still open from the picture before.
    app.typeInto(QStringLiteral("searchField"), QStringLiteral("zz99"));
    app.pressEnter();
    if (!shoot(app, QStringLiteral("searchMessage"), path(QStringLiteral("arrival-search-none"), 900)))
        return false;
    // Closes the search first, as it would otherwise lie over the navigation that is clicked next.
    QTest::keyClick(app.window(), Qt::Key_Escape);
    QTest::qWait(400);

    goTo(QStringLiteral("Board"));
    for (int width : widths) {
        app.window()->resize(width, 800);
        if (!shoot(app, QStringLiteral("jobTile"), path(QStringLiteral("board"), width)))
            return false;
    }
    app.services().db().waitForBackground();
    // Makes the board's copy 25 minutes old, in the same way as the driver's list: wait for the
    // background work, then set the time of all cached answers.
    app.services().db().db().execute(QStringLiteral("UPDATE cache SET fetched_at = ?;"),
                                     {Timestamps::format(QDateTime::currentDateTime().addSecs(-25 * 60))});
    app.services().sync().client().setBaseUrl(QStringLiteral("http://127.0.0.1:9"));
    app.click(QStringLiteral("refreshButton"));
    if (!shoot(app, QStringLiteral("staleNotice"), path(QStringLiteral("board-stale"), 1400)))
        return false;
    // The server is found again: the board comes back by itself, nobody touches it.
    QObject *board = app.find(QStringLiteral("boardScreen"))->property("controller").value<QObject *>();
    // Changes the controller's first retry, so that the board's own attempt falls well within the
    // 15 seconds allowed below. No refresh is clicked after the address is put back, so only that
    // attempt can take the notice away.
    board->setProperty("retryFirst", 300);
    app.services().sync().client().setBaseUrl(demo.url());
    if (!QTest::qWaitFor([&] { return !app.showing(QStringLiteral("staleNotice")); }, 15'000))
        return false;
    for (int width : {600, 1200}) {
        app.window()->resize(width, 800);
        if (!shoot(app, QStringLiteral("jobTile"), path(QStringLiteral("board-back"), width)))
            return false;
    }
    return true;
}

// The focus ring where the keyboard leaves it on the technician's jobs, 600 wide: on a
// card reached by the arrows, on Pause after Start was pressed by key, and on the last
// control of the list once the sync banner has grown under it.
bool shootFocusWalk(const QString &folder, const QString &suffix)
{
    const auto path = [&](const QString &name) {
        return QDir(folder).filePath(QStringLiteral("%1-600-%2.png").arg(name, suffix));
    };
    RecordingServer server;
    server.answerWith(200, floorJobs());
    AppHarness::store({server.url(), QStringLiteral("sam@garage.test"), QStringLiteral("Sam Hale"), {QStringLiteral("Technician")}});
    TestSupport::wait(TestSupport::wait(SecureStore::open())->setToken(QStringLiteral("screenshot-token")));
    AppHarness app;
    if (!app.start({600, 760}))
        return false;
    app.window()->requestActivate();
    if (!QTest::qWaitForWindowActive(app.window()))
        return false;
    // Waits up to five seconds for the focus to reach an item with this object name. No item may
    // have the focus at all, hence the check for null. As the condition of the Tab loop below, it
    // decides before each press whether another is needed.
    const auto focusedIs = [&](const QString &name) {
        const bool reached = QTest::qWaitFor([&] {
            QQuickItem *item = app.window()->activeFocusItem();
            return item && item->objectName() == name;
        }, 5'000);
        if (!reached)
            std::fprintf(stderr, "the focus is not on %s\n", qPrintable(name));
        return reached;
    };
    // No key has been pressed yet: the screen is expected to put the focus on a card by itself
    // once the jobs are loaded.
    if (!focusedIs(QStringLiteral("jobCard")))
        return false;
    // Down and Up end on the card they began with, but the focus has now been moved by the arrows,
    // which is what makes its ring show. The second job gives Down somewhere to go.
    QTest::keyClick(app.window(), Qt::Key_Down);
    QTest::keyClick(app.window(), Qt::Key_Up);
    if (!shoot(app, QStringLiteral("jobCard"), path(QStringLiteral("focus-card"))))
        return false;

    // Tab into the card to Start, pressed by Enter: the garage now says it runs.
    for (int i = 0; i < 6 && !focusedIs(QStringLiteral("operationStart")); ++i)
        QTest::keyClick(app.window(), Qt::Key_Tab);
    // Qt's JSON classes hand out copies, so each level is taken out, changed and put back from the
    // inside outwards: operation, operations, job, jobs, message. Leaving out one of the inserts
    // would lose the change.
    QJsonObject running = floorJobs();
    QJsonObject message = running.value(QStringLiteral("message")).toObject();
    QJsonArray jobs = message.value(QStringLiteral("jobs")).toArray();
    QJsonObject first = jobs.at(0).toObject();
    QJsonArray operations = first.value(QStringLiteral("operations")).toArray();
    // Index 1 is OP-2, the first operation of JOB-1 that is pending, approved and the technician's
    // own, and so the first that can be started.
    QJsonObject fluid = operations.at(1).toObject();
    fluid.insert(QStringLiteral("running_since"), QStringLiteral("2024-05-03 09:40:00"));
    fluid.insert(QStringLiteral("status"), QStringLiteral("In Progress"));
    operations.replace(1, fluid);
    first.insert(QStringLiteral("operations"), operations);
    jobs.replace(0, first);
    message.insert(QStringLiteral("jobs"), jobs);
    running.insert(QStringLiteral("message"), message);
    // Set before the key is pressed, because the list is read again after the write and must then
    // find the operation running.
    server.answerWith(200, running);
    QTest::keyClick(app.window(), Qt::Key_Return);
    // Start disappears once the operation runs. The focus has to pass to Pause in its place and
    // not fall back to the card or the window.
    if (!focusedIs(QStringLiteral("operationPause")))
        return false;
    // The brief message ("Saved.") gone first.
    QTest::qWaitFor([&] { return !app.showing(QStringLiteral("briefMessageBar")); }, 8'000);
    if (!shoot(app, QStringLiteral("operationPause"), path(QStringLiteral("focus-successor"))))
        return false;

    // The last control of the list, at its foot; then the server is gone and the banner grows.
    QTest::keyClick(app.window(), Qt::Key_End);
    QTest::keyClick(app.window(), Qt::Key_Tab);
    if (!focusedIs(QStringLiteral("addNote")))
        return false;
    server.answerWith(503, {});
    // The reload is called on the controller by name, so neither a click nor a key disturbs the
    // focus. It meets the 503, and the banner that grows from it takes room at the foot of the
    // list.
    QMetaObject::invokeMethod(app.find(QStringLiteral("technicianScreen"))->findChild<QObject *>(QStringLiteral("asyncListController")),
                              "refresh");
    return shoot(app, QStringLiteral("syncBannerStatus"), path(QStringLiteral("focus-banner")));
}

} // namespace

// Runs one named group of pictures or all of them, in light or dark as the caller set it up. The
// exit code is 0 when all were saved, 1 when a picture failed, which stops the run at once, and 2
// for wrong usage. argc counts the program itself, so 3 means the full run and 4 a single group.
int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    // A third argument "device" takes the pictures of This device alone.
    if (argc == 4 && QByteArray(argv[3]) == "device") {
        // Holds the app's data for this run and is removed with everything in it when main
        // returns. It must be set up before the first session is stored, or that would go into the
        // user's own folders.
        QTemporaryDir data;
        useOwnDataFolders(data);
        // QImage::save does not create folders, so this has to come first. An existing folder is
        // fine.
        QDir().mkpath(QString::fromLocal8Bit(argv[1]));
        return shootDevice(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]))
                && shootQueueFault(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]))
            ? 0
            : 1;
    }
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: wrenhaven_screenshots OUTPUT_FOLDER SUFFIX [device|reception|floor|keyboard]\n");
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
    // Only the driver's runs and the technician's jobs.
    if (argc == 4 && qstrcmp(argv[3], "floor") == 0)
        return shootFloor(folder, suffix) && shootEarlierAttempt(folder, suffix) ? 0 : 1;
    // Only the keyboard's focus.
    if (argc == 4 && qstrcmp(argv[3], "keyboard") == 0)
        return shootKeyboard(folder, suffix) && shootFocusWalk(folder, suffix) ? 0 : 1;

    // An empty session brings up the sign-in screen. It stays in place for shootSignInStates,
    // which stores none of its own.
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

    // From here on the groups store the sessions they need themselves, so they do not depend on
    // the manager's session above.
    if (!shootWrites(folder, suffix) || !shootWaitingBanner(folder, suffix))
        return 1;
    if (!shootListStates(folder, suffix))
        return 1;
    if (!shootDevice(folder, suffix) || !shootQueueFault(folder, suffix))
        return 1;
    if (!shootFloor(folder, suffix) || !shootEarlierAttempt(folder, suffix))
        return 1;
    if (!shootReception(folder, suffix))
        return 1;
    if (!shootKeyboard(folder, suffix) || !shootFocusWalk(folder, suffix))
        return 1;
    return 0;
}
