#include "core/network/wrenhaven_client.h"
#include "data/db/local_db.h"
#include "data/db/read_cache.h"
#include "data/sync/outbox.h"
#include "data/sync/sync_engine.h"
#include "shared/widgets/async_list_controller.h"
#include "shared/widgets/clock.h"
#include "shared/widgets/list_parse.h"
#include "shared/widgets/record_list_model.h"
#include "shared/widgets/stale_notice.h"
#include "support/demo_server.h"
#include "support/fake_connectivity.h"
#include "support/wait.h"

#include <QNetworkAccessManager>
#include <QJsonArray>
#include <QJsonDocument>
#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString myRuns = QStringLiteral("wrenhaven.garage_reception.movements.my_runs");
const QString startRun = QStringLiteral("wrenhaven.garage_reception.movements.start");

QJsonValue json(const char *text)
{
    if (QByteArray(text).isEmpty())
        return QJsonValue(QJsonValue::Undefined);
    // Wrapped, so that any value (null, a number) parses.
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0);
}

QString deadUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
}

} // namespace

// The list page's decisions without a window: the age on the stale notice, how each
// screen reads its answer, and the controller's states against the demo server.
class ListLogicTest : public QObject
{
    Q_OBJECT

    DemoServer _server;
    QString _token;
    QTemporaryDir _dir;
    int _files = 0;
    std::unique_ptr<LocalDb> _db;
    std::unique_ptr<Outbox> _outbox;
    std::unique_ptr<ReadCache> _cache;
    std::unique_ptr<WrenhavenClient> _client;
    std::unique_ptr<SyncEngine> _engine;

    std::unique_ptr<AsyncListController> controller(AsyncListController::Parser parser = AsyncListController::Parser::Driver,
                                                    const QString &method = myRuns)
    {
        auto list = std::make_unique<AsyncListController>();
        list->setEngine(_engine.get());
        list->setMethod(method);
        list->setParser(parser);
        return list;
    }

    void reload(AsyncListController &list) { TestSupport::wait(list.reload()); }

    struct Shown
    {
        bool loading, hasResult, stale;
        int count;
        AsyncListController::ErrorKind error;
        bool operator==(const Shown &) const = default;
    };
    static Shown shown(const AsyncListController &list)
    {
        auto &self = const_cast<AsyncListController &>(list);
        return {list.loading(), list.hasResult(), list.stale(), self.items()->count(), list.errorKind()};
    }

private slots:
    // A reload changes rows in place, matched by their "name": a record that moved takes
    // its row with it, one that changed redraws alone, and the list is never reset. Rows
    // that left go first and new ones come in runs, so a job leaving the top of a long
    // board moves no row below it.
    void aReloadMatchesRecordsByTheirName_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("redrawn");
        QTest::addColumn<int>("removals"); // rowsRemoved signals
        QTest::addColumn<int>("insertions"); // rowsInserted signals
        QTest::newRow("the same") << QStringList{"A:1", "B:1", "C:1"} << QStringList{"A:1", "B:1", "C:1"} << 0 << 0 << 0 << 0;
        QTest::newRow("one changed") << QStringList{"A:1", "B:1", "C:1"} << QStringList{"A:1", "B:2", "C:1"} << 0 << 1 << 0 << 0;
        QTest::newRow("last to the top") << QStringList{"A:1", "B:1", "C:1"} << QStringList{"C:1", "A:1", "B:1"} << 1 << 0 << 0 << 0;
        QTest::newRow("one gone, one new") << QStringList{"A:1", "B:1", "C:1"} << QStringList{"A:1", "D:1", "C:2"} << 0 << 1 << 1 << 1;
        QTest::newRow("oldest gone, one new at the end")
            << QStringList{"A:1", "B:1", "C:1", "D:1", "E:1", "F:1"} << QStringList{"B:1", "C:1", "D:1", "E:1", "F:1", "G:1"}
            << 0 << 0 << 1 << 1;
        QTest::newRow("two gone together, two new together")
            << QStringList{"A:1", "B:1", "C:1", "D:1"} << QStringList{"A:1", "X:1", "Y:1", "D:1"} << 0 << 0 << 1 << 1;
        QTest::newRow("emptied") << QStringList{"A:1", "B:1"} << QStringList{} << 0 << 0 << 1 << 0;
        QTest::newRow("from nothing") << QStringList{} << QStringList{"A:1", "B:1"} << 0 << 0 << 0 << 1;
    }
    void aReloadMatchesRecordsByTheirName()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, moves);
        QFETCH(int, redrawn);
        QFETCH(int, removals);
        QFETCH(int, insertions);
        const auto records = [](const QStringList &rows) {
            QVariantList list;
            for (const QString &row : rows)
                list.append(QVariantMap{{QStringLiteral("name"), row.section(u':', 0, 0)}, {QStringLiteral("status"), row.section(u':', 1)}});
            return list;
        };
        RecordListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setRecords(records(before));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.setRecords(records(after));
        QCOMPARE(model.records(), records(after));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(moved.size(), moves);
        QCOMPARE(changed.size(), redrawn);
        QCOMPARE(removed.size(), removals);
        QCOMPARE(inserted.size(), insertions);
    }

    void initTestCase()
    {
        QVERIFY(_server.start());
        _token = _server.signIn(QStringLiteral("driver@wrenhaven.demo"));
        QVERIFY(!_token.isEmpty());
    }

    void init()
    {
        _server.clear();
        _db = LocalDb::openAt(_dir.filePath(QStringLiteral("lists%1.db").arg(++_files)), LocalDb::newKey());
        _outbox = std::make_unique<Outbox>(*_db);
        _cache = std::make_unique<ReadCache>(*_db);
        _client = std::make_unique<WrenhavenClient>(_server.url(), _token);
        _engine = std::make_unique<SyncEngine>(*_cache, *_client, *_outbox, std::make_unique<FakeConnectivity>(), 60s);
    }

    void cleanup()
    {
        _engine.reset();
        _client.reset();
        _cache.reset();
        _outbox.reset();
        _db.reset();
    }

    void ageIsCutDownToWholeUnits_data()
    {
        QTest::addColumn<qint64>("elapsed"); // seconds
        QTest::addColumn<QString>("age");

        QTest::newRow("just now") << qint64(0) << QStringLiteral("a moment ago");
        QTest::newRow("59 s") << qint64(59) << QStringLiteral("a moment ago");
        QTest::newRow("in the future") << qint64(-3600) << QStringLiteral("a moment ago");
        QTest::newRow("1 min") << qint64(60) << QStringLiteral("1 min ago");
        QTest::newRow("59:59") << qint64(59 * 60 + 59) << QStringLiteral("59 min ago");
        QTest::newRow("1 h") << qint64(3600) << QStringLiteral("1 h ago");
        QTest::newRow("90 min") << qint64(90 * 60) << QStringLiteral("1 h ago");
        QTest::newRow("23:59") << qint64(23 * 3600 + 59 * 60) << QStringLiteral("23 h ago");
        QTest::newRow("24 h") << qint64(24 * 3600) << QStringLiteral("1 d ago");
        QTest::newRow("47 h") << qint64(47 * 3600) << QStringLiteral("1 d ago");
        QTest::newRow("48 h") << qint64(48 * 3600) << QStringLiteral("2 d ago");
        QTest::newRow("400 d") << qint64(400) * 24 * 3600 << QStringLiteral("400 d ago");
    }

    void ageIsCutDownToWholeUnits()
    {
        QFETCH(qint64, elapsed);
        QFETCH(QString, age);
        const QDateTime now(QDate(2024, 3, 31), QTime(12, 0));
        QCOMPARE(StaleNotice::age(now.addSecs(-elapsed), now), age);
        QCOMPARE(StaleNotice::sentence(now.addSecs(-elapsed), now),
                 QStringLiteral("Showing what this device last saw, %1. It is not live.").arg(age));
    }

    // The clock tells its listeners when it has moved on by a minute or more (a test's
    // lead, a wake), and its "now" runs that far ahead from then on.
    void theClockTellsWhenItMoves()
    {
        Clock &clock = Clock::instance();
        QSignalSpy moved(&clock, &Clock::moved);
        clock.setAhead(3600);
        QCOMPARE(moved.count(), 1);
        QVERIFY(qAbs(QDateTime::currentDateTime().secsTo(clock.now()) - 3600) <= 5);
        clock.setAhead(0);
        QCOMPARE(moved.count(), 2);
        QVERIFY(qAbs(QDateTime::currentDateTime().secsTo(clock.now())) <= 5);
    }

    void eachScreenReadsItsAnswer_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("answer"); // JSON text; empty: absent
        QTest::addColumn<int>("count");      // -1: a parse error

        const int list = int(ListParse::Kind::driver), jobs = int(ListParse::Kind::technician);
        for (const auto kind : {ListParse::Kind::arrival, ListParse::Kind::board, ListParse::Kind::driver}) {
            const QByteArray name = kind == ListParse::Kind::arrival ? "arrival" : kind == ListParse::Kind::board ? "board" : "driver";
            QTest::newRow(name + ": two records") << int(kind) << R"([{"name": "A"}, {"name": "B"}])" << 2;
            QTest::newRow(name + ": null") << int(kind) << "null" << 0;
            QTest::newRow(name + ": element not an object") << int(kind) << R"([{"name": "A"}, "B"])" << -1;
            QTest::newRow(name + ": an object") << int(kind) << R"({"jobs": []})" << -1;
        }
        QTest::newRow("list: absent") << list << "" << 0;
        QTest::newRow("list: empty") << list << "[]" << 0;
        QTest::newRow("list: a number") << list << "3" << -1;
        QTest::newRow("list: a string") << list << R"("[]")" << -1;
        QTest::newRow("list: a null element") << list << "[null]" << -1;
        QTest::newRow("jobs: two") << jobs << R"({"jobs": [{"name": "J1"}, {"name": "J2"}], "other": 1})" << 2;
        QTest::newRow("jobs: null") << jobs << R"({"jobs": null})" << 0;
        QTest::newRow("jobs: missing") << jobs << R"({})" << 0;
        QTest::newRow("jobs: answer null") << jobs << "null" << 0;
        QTest::newRow("jobs: answer a list") << jobs << R"([{"name": "J1"}])" << -1;
        QTest::newRow("jobs: not a list") << jobs << R"({"jobs": {"name": "J1"}})" << -1;
        QTest::newRow("jobs: element not an object") << jobs << R"({"jobs": [[]]})" << -1;
    }

    void eachScreenReadsItsAnswer()
    {
        QFETCH(int, kind);
        QFETCH(QString, answer);
        QFETCH(int, count);
        const ListParse::Function parse = ListParse::forKind(ListParse::Kind(kind));
        const QJsonValue value = json(answer.toUtf8().constData());
        if (count < 0) {
            QVERIFY_THROWS_EXCEPTION(ListParse::ParseError, parse(value));
            // Never one of the server-call failures, which a list would show as a panel.
            try {
                parse(value);
            } catch (const ApiError &) {
                QFAIL("a parse failure must not be an ApiError");
            } catch (const ListParse::ParseError &) {
            }
            return;
        }
        const QVariantList records = parse(value);
        QCOMPARE(records.size(), count);
        if (count > 0) {
            // Records stay the server's objects, every field as it came.
            const QJsonArray source = value.isArray() ? value.toArray() : value[QLatin1String("jobs")].toArray();
            QCOMPARE(records.first().toMap(), source.first().toObject().toVariantMap());
        }
    }

    void aReloadKeepsWhatIsShownUntilItHasSomethingBetter()
    {
        using E = AsyncListController::ErrorKind;
        auto list = controller();
        QCOMPARE(shown(*list), (Shown{true, false, false, 0, E::None}));

        // Offline, nothing cached: no result, the offline failure.
        const QString live = _client->baseUrl();
        _client->setBaseUrl(deadUrl());
        reload(*list);
        QCOMPARE(shown(*list), (Shown{false, false, false, 0, E::Offline}));
        QVERIFY(!list->errorMessage().isEmpty());

        // Back: the live list.
        _client->setBaseUrl(live);
        QSignalSpy reading(list.get(), &AsyncListController::readingChanged);
        QCoro::Task<> running = list->reload();
        QVERIFY(list->reading());
        QVERIFY(list->loading()); // nothing shown yet, so the spinner stands in
        TestSupport::wait(std::move(running));
        QVERIFY(!list->reading());
        QCOMPARE(reading.size(), 2);
        const int runs = list->items()->count();
        QVERIFY(runs > 0);
        QCOMPARE(shown(*list), (Shown{false, true, false, runs, E::None}));
        QVERIFY(list->staleText().isEmpty());
        const QVariantMap firstRun = list->items()->get(0);

        // Refused while shown: the list stays as it was; the failure is kept, not drawn.
        _server.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("status"), 417}});
        reload(*list);
        QCOMPARE(shown(*list), (Shown{false, true, false, runs, E::Refused}));
        QCOMPARE(list->items()->get(0), firstRun);

        // Offline while shown: the cached copy of the last live answer, now stale.
        _client->setBaseUrl(deadUrl());
        reload(*list);
        QCOMPARE(shown(*list), (Shown{false, true, true, runs, E::None}));
        QCOMPARE(list->staleText(), QStringLiteral("Showing what this device last saw, a moment ago. It is not live."));
        QVERIFY(qAbs(list->fetchedAt().secsTo(QDateTime::currentDateTime())) < 60);

        // Signed out while a stale list is shown: it keeps its notice.
        _client->setBaseUrl(live);
        _server.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("status"), 401}});
        reload(*list);
        QCOMPARE(shown(*list), (Shown{false, true, true, runs, E::Unauthenticated}));
    }

    // A list on show stays true by itself: it reloads when the engine finds the server
    // again, when a pass had writes accepted, and on its timer while online; it says when
    // it was read. A list nobody can see does none of that.
    void aListOnShowStaysTrueByItself()
    {
        auto fake = std::make_unique<FakeConnectivity>();
        FakeConnectivity *connectivity = fake.get();
        _engine = std::make_unique<SyncEngine>(*_cache, *_client, *_outbox, std::move(fake), 60s);
        _engine->start();
        auto list = controller();
        list->setShown(true);
        reload(*list);
        QVERIFY(!list->stale());
        QCOMPARE(list->updatedText(), QStringLiteral("Updated ") + list->fetchedAt().toString(QStringLiteral("HH:mm")));

        const QString live = _client->baseUrl();
        _client->setBaseUrl(deadUrl());
        reload(*list);
        QVERIFY(list->stale());
        QVERIFY(list->updatedText().isEmpty());
        QVERIFY(!_engine->online());

        // Found again: live without a tap.
        _client->setBaseUrl(live);
        connectivity->send({QStringLiteral("wifi")});
        QTRY_VERIFY(!list->stale());

        // A pass sends a run's start: the list shows the server's new state of that run.
        const auto runNamed = [&](const QString &name) {
            for (const QVariant &record : list->items()->records())
                if (record.toMap().value(QStringLiteral("name")) == name)
                    return record.toMap();
            return QVariantMap();
        };
        const QVariantMap before = runNamed(QStringLiteral("MOV-0001"));
        QVERIFY(!before.isEmpty());
        _outbox->enqueue({{QStringLiteral("movement"), QStringLiteral("MOV-0001")}}, QStringLiteral("On the way"), startRun);
        TestSupport::wait(_engine->drain());
        QTRY_VERIFY(runNamed(QStringLiteral("MOV-0001")) != before);

        // Out of sight: no reload of its own.
        QTRY_VERIFY(!list->reading());
        list->setShown(false);
        QSignalSpy reads(list.get(), &AsyncListController::readingChanged);
        _outbox->enqueue({{QStringLiteral("movement"), QStringLiteral("MOV-0004")}}, QStringLiteral("On the way"), startRun);
        TestSupport::wait(_engine->drain());
        list->setReloadEvery(50);
        QTest::qWait(300);
        QCOMPARE(reads.size(), 0);

        // On show again: its timer reads the list while the device is online.
        list->setShown(true);
        QTRY_VERIFY(reads.size() >= 4);
        // The signal goes and the server with it (a read that gets through would rightly
        // count as the server found again); once the last read has ended, none follows.
        _client->setBaseUrl(deadUrl());
        connectivity->send({QStringLiteral("none")});
        QTRY_VERIFY(!list->reading() && !_engine->online());
        reads.clear();
        QTest::qWait(300);
        QCOMPARE(reads.size(), 0);
    }

    // A list that lost the server asks it again by itself: soon, then less often, up to
    // its reload period; a change of network starts the tries over at the shortest; the
    // first answer ends them. With a saved copy on show, and with nothing saved.
    void aListThatLostTheServerFindsItAgainByItself_data()
    {
        QTest::addColumn<bool>("savedCopy");
        QTest::newRow("saved copy under the notice") << true;
        QTest::newRow("nothing saved, the offline panel") << false;
    }
    void aListThatLostTheServerFindsItAgainByItself()
    {
        QFETCH(bool, savedCopy);
        auto fake = std::make_unique<FakeConnectivity>();
        FakeConnectivity *connectivity = fake.get();
        _engine = std::make_unique<SyncEngine>(*_cache, *_client, *_outbox, std::move(fake), 60s);
        _engine->start();
        auto list = controller();
        list->setShown(true);
        list->setRetryFirst(100);
        list->setReloadEvery(500);
        const QString live = _client->baseUrl();
        if (savedCopy) {
            reload(*list);
            QVERIFY(!list->stale());
            QVERIFY(!list->nextRetryIn());
        }

        _client->setBaseUrl(deadUrl());
        reload(*list);
        QCOMPARE(savedCopy ? list->stale() : list->errorKind() == AsyncListController::ErrorKind::Offline, true);
        QCOMPARE(list->nextRetryIn(), std::optional<int>(100));
        QList<int> waits;
        QSignalSpy reads(list.get(), &AsyncListController::readingChanged);
        while (waits.size() < 4) {
            QVERIFY(reads.wait(5000));
            if (!list->reading())
                waits.append(list->nextRetryIn().value_or(-1));
        }
        QCOMPARE(waits, (QList<int>{200, 400, 500, 500}));

        // The network changed (even to nothing): a try at once, and the waits start over.
        connectivity->send({QStringLiteral("none")});
        QTRY_COMPARE(list->nextRetryIn(), std::optional<int>(100));
        QVERIFY(reads.size() > 8);

        // Back: live without a tap, and no more tries.
        _client->setBaseUrl(live);
        QTRY_VERIFY(list->hasResult() && !list->stale());
        QCOMPARE(list->errorKind(), AsyncListController::ErrorKind::None);
        QVERIFY(!list->nextRetryIn());
        QVERIFY(_engine->online());
    }

    void aRefusedFirstLoadShowsTheServersMessage()
    {
        _server.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("status"), 403},
                        {QStringLiteral("body"), QJsonObject{{QStringLiteral("exception"), QStringLiteral("Not for you.")}}}});
        auto list = controller();
        reload(*list);
        QCOMPARE(list->errorKind(), AsyncListController::ErrorKind::Refused);
        QVERIFY2(list->errorMessage().contains(QStringLiteral("Not for you.")), qPrintable(list->errorMessage()));
        QVERIFY(!list->loading());
        QVERIFY(!list->hasResult());
    }

    // Not one of the server's three failures, but the spinner must still end, in the
    // error panel with words for it; a list already shown stays as it was.
    void anAnswerOfTheWrongShapeEndsTheSpinner()
    {
        auto list = controller();
        _server.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), QJsonObject{{QStringLiteral("message"), 42}}}});
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(
            "^Wrenhaven: the list wrenhaven.garage_reception.movements.my_runs could not be loaded \\(expected a list of records, got a number\\)\\.$")));
        reload(*list);
        QVERIFY(!list->loading());
        QVERIFY(!list->hasResult());
        QCOMPARE(list->errorKind(), AsyncListController::ErrorKind::Failed);
        QCOMPARE(list->errorMessage(), QStringLiteral("This list could not be shown. Try again; if it keeps happening, tell "
                                                      "whoever looks after Wrenhaven in your garage."));

        reload(*list);
        const int runs = list->items()->count();
        QVERIFY(runs > 0);
        QCOMPARE(list->errorKind(), AsyncListController::ErrorKind::None);

        // Shown, then a wrong shape again: the list stays, and QML's refresh ends quietly.
        _server.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("body"), QJsonObject{{QStringLiteral("message"), QStringLiteral("x")}}}});
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Wrenhaven: the list .* could not be loaded \\(expected a list of records, got a string\\)")));
        QCoro::QmlTask task = list->refresh();
        QTRY_VERIFY(!list->reading());
        QCOMPARE(list->items()->count(), runs);
        QVERIFY(list->hasResult());
        QVERIFY(!list->loading());
    }

    // The rows come in on a turn of the event loop after the one that read the answer,
    // so a frame falling due in between (a list being scrolled) is drawn before the rows
    // change instead of after both.
    void theRowsComeInOnATurnOfTheirOwn()
    {
        auto list = controller();
        QObject context;
        std::optional<bool> shownOnTheNextTurn;
        auto *network = _client->findChild<QNetworkAccessManager *>();
        QVERIFY(network);
        // The manager hears of the answer before the read that waits for it does.
        connect(network, &QNetworkAccessManager::finished, &context, [&] {
            QMetaObject::invokeMethod(&context, [&] { shownOnTheNextTurn = list->hasResult(); }, Qt::QueuedConnection);
        });
        reload(*list);
        QTRY_VERIFY(shownOnTheNextTurn.has_value());
        QCOMPARE(*shownOnTheNextTurn, false);
        QVERIFY(list->hasResult());
        QVERIFY(list->items()->count() > 0);
    }

    void aControllerGoneBeforeTheAnswerIsLeftAlone()
    {
        auto list = controller();
        _server.script({{QStringLiteral("method"), myRuns}, {QStringLiteral("delay_ms"), 300}});
        QCoro::Task<> running = list->reload();
        list.reset();
        // The read still ends (and is cached); nothing is left to draw it.
        TestSupport::wait(std::move(running));
        QVERIFY(_cache->get(myRuns).has_value());
    }
};

QTEST_MAIN(ListLogicTest)
#include "list_logic_test.moc"
