/*
 * Checks the text helpers behind the settings screen and the list model that shows unsent writes.
 * The helpers are plain functions fed from data tables, while the list tests go through a real
 * database: writes are queued in an Outbox, some are refused, sent or discarded through it or
 * altered by SQL, and an OutboxRows model is read back by row and role. Database and outbox are
 * shared members that init() replaces before every test function and data row, so no test sees
 * another's writes. A list already attached to the outbox is reloaded after such a change before
 * its rows are compared.
 */
#include "data/db/local_db.h"
#include "data/db/sqlite.h"
#include "data/sync/outbox.h"
#include "features/settings/device_info.h"
#include "features/settings/outbox_rows.h"
#include "support/wait.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Lets Qt's meta-type system carry the optional, for instance inside a QVariant. The macro has to
// stand outside any class, ahead of code that relies on it.
Q_DECLARE_METATYPE(std::optional<AppVersion>)

// The settings screen's decisions, and its outbox listing on a real encrypted database.
class SettingsLogicTest : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // Numbers the database files, so that each call of init() opens a new file: settings1.db,
    // settings2.db and so on.
    int _files = 0;
    // Declared after the directory and before the outbox on purpose of destruction order: members
    // go in reverse, so the outbox goes first, then the database, and the directory is removed
    // last.
    std::unique_ptr<LocalDb> _db;
    std::unique_ptr<Outbox> _outbox;

    // Returns the id of the new write, which park() and discardFailed() take later. The label
    // doubles as the payload's only field, so one string is enough to recognise a write in the
    // list.
    QString queue(const QString &label) { return _outbox->enqueue({{QStringLiteral("n"), label}}, label, QStringLiteral("m")); }
    // "Write 1" to "Write {total}", in one transaction.
    void queueWrites(int total)
    {
        // Without an open transaction SQLite would commit each insert by itself, which is slow for
        // the long queues the paging tests need.
        _db->db().execute(QStringLiteral("BEGIN;"));
        for (int n = 1; n <= total; ++n)
            queue(QStringLiteral("Write %1").arg(n));
        // Must come before the list is read through another connection, which cannot see
        // uncommitted rows.
        _db->db().execute(QStringLiteral("COMMIT;"));
    }

    // The rows as the list sees them: kind, text and detail.
    static QStringList shown(const OutboxRows &rows)
    {
        QStringList lines;
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QModelIndex at = rows.index(row);
            // The kind is turned into its enum name so that a failed comparison can be read. Text
            // and detail go into one arg() call with two values, so a percent sign in a label is
            // not taken for a place marker, as it could be with chained calls.
            lines.append(QStringLiteral("%1|%2|%3")
                             .arg(QMetaEnum::fromType<OutboxRows::Kind>().valueToKey(at.data(OutboxRows::KindRole).toInt()))
                             .arg(at.data(OutboxRows::TextRole).toString(), at.data(OutboxRows::DetailRole).toString()));
        }
        return lines;
    }

private slots:
    void savedCopyTextSaysFromWhen_data()
    {
        QTest::addColumn<QDateTime>("savedAt");
        QTest::addColumn<QString>("text");
        const QDateTime now(QDate(2026, 12, 16), QTime(10, 42, 30));
        // An invalid QDateTime stands for "no saved copy", because the column holds a plain
        // QDateTime; the test turns it into an empty optional.
        QTest::newRow("never") << QDateTime() << QStringLiteral("Not saved yet");
        QTest::newRow("today") << QDateTime(QDate(2026, 12, 16), QTime(7, 5, 9)) << QStringLiteral("Saved 07:05");
        // Less than 24 hours before now (17:02 to 10:42 the next morning is 17 h 40 min), yet it
        // reads as yesterday: the calendar day decides, not the time elapsed.
        QTest::newRow("yesterday") << QDateTime(QDate(2026, 12, 15), QTime(17, 2)) << QStringLiteral("Saved yesterday 17:02");
        // Two calendar days back is the first case that shows the full date.
        QTest::newRow("before") << QDateTime(QDate(2026, 12, 14), QTime(17, 2)) << QStringLiteral("Saved 2026-12-14 17:02");
    }
    void savedCopyTextSaysFromWhen()
    {
        QFETCH(QDateTime, savedAt);
        QFETCH(QString, text);
        // A fixed clock instead of the real one, so the expected texts hold on whatever day the
        // test runs.
        const QDateTime now(QDate(2026, 12, 16), QTime(10, 42, 30));
        QCOMPARE(savedCopyText(savedAt.isValid() ? std::optional<QDateTime>(savedAt) : std::nullopt, now), text);
    }

    void init()
    {
        // The outbox was built on the old database, so it has to go before the next line replaces
        // and destroys that database.
        _outbox.reset();
        _db = LocalDb::openAt(_dir.filePath(QStringLiteral("settings%1.db").arg(++_files)), LocalDb::newKey());
        _outbox = std::make_unique<Outbox>(*_db);
    }

    void productVersion_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("line");

        QTest::newRow("version and build") << QStringLiteral("0.1.0+17") << QStringLiteral("0.1.0 (17)");
        // Only the first plus separates version from build; later ones stay in the build, so
        // "2.3.1+ci+4" gives "2.3.1" and "ci+4".
        QTest::newRow("build with a plus of its own") << QStringLiteral("2.3.1+ci+4") << QStringLiteral("2.3.1 (ci+4)");
        // Version and build must both be there. If either is absent or empty, the line is a bare
        // ellipsis rather than half a version, as this row and the next three show.
        QTest::newRow("no build") << QStringLiteral("0.1.0") << QStringLiteral("…");
        QTest::newRow("empty build") << QStringLiteral("0.1.0+") << QStringLiteral("…");
        QTest::newRow("empty version") << QStringLiteral("+17") << QStringLiteral("…");
        QTest::newRow("nothing") << QString() << QStringLiteral("…");
    }
    void productVersion()
    {
        QFETCH(QString, product);
        QFETCH(QString, line);
        // The two functions are tested as a chain: what the split yields for unusable input is
        // also what versionLine() has to accept.
        QCOMPARE(versionLine(splitProductVersion(product)), line);
    }

    void builtInVersionIsShown()
    {
        const std::optional<AppVersion> version = TestSupport::wait(applicationVersion());
        // QVERIFY leaves the function on failure, so the optional is not dereferenced below when
        // it is empty.
        QVERIFY(version);
        // Built from the version's own parts, so a new release number does not break the test.
        QCOMPARE(versionLine(version), QStringLiteral("%1 (%2)").arg(version->version, version->build));
        QVERIFY(!version->version.isEmpty());
    }

    // A write stays its owner's on the same server however its address was typed, in
    // files written before servers had one spelling too; another server's are held.
    void writesFollowTheirServerByOrigin_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("now");
        QTest::addColumn<bool>("same");
        // Plain string literals work here although the columns are QString: QTest converts a const
        // char pointer to a QString when it is streamed into a row.
        QTest::newRow("host case") << "https://Garage.Example" << "https://garage.example" << true;
        QTest::newRow("scheme case") << "HTTPS://garage.example" << "https://garage.example" << true;
        QTest::newRow("https default port") << "https://garage.example:443" << "https://garage.example" << true;
        QTest::newRow("http default port") << "http://localhost:80" << "http://localhost" << true;
        QTest::newRow("trailing slash") << "https://garage.example/" << "https://garage.example" << true;
        QTest::newRow("localhost and 127.0.0.1") << "http://127.0.0.1:8000" << "http://localhost:8000" << true;
        QTest::newRow("localhost and [::1]") << "http://localhost:8000/" << "http://[::1]:8000" << true;
        QTest::newRow("another loopback address") << "http://127.0.0.2:8000" << "http://LOCALHOST:8000" << true;
        // From here on one part of the origin really differs, so the write must be held even
        // though the same user is signed in.
        QTest::newRow("another port") << "https://garage.example:8443" << "https://garage.example" << false;
        QTest::newRow("another host") << "https://garage.example" << "https://garage2.example" << false;
        QTest::newRow("another scheme") << "http://localhost:8000" << "https://localhost:8000" << false;
        // The whole host name counts; beginning with "localhost" does not make it a loopback
        // address.
        QTest::newRow("a name that only looks local") << "http://localhost.example:8000" << "http://localhost:8000" << false;
    }
    void writesFollowTheirServerByOrigin()
    {
        QFETCH(QString, stored);
        QFETCH(QString, now);
        QFETCH(bool, same);
        const QString tom = QStringLiteral("tom@garage.example");
        // The owner is set before queueing because a write belongs to whoever is the owner at that
        // moment.
        _outbox->setOwner(OutboxOwner{tom, QStringLiteral("Tom Becker"), stored});
        queue(QStringLiteral("Note"));
        // Spelt as an earlier version kept it.
        _db->db().execute(QStringLiteral("UPDATE outbox SET server = ?;"), {stored});

        // A second outbox on the same database plays the app starting again: it knows the write
        // only from the stored row, including the spelling just put there.
        Outbox started(*_db);
        started.setOwner(OutboxOwner{tom, QStringLiteral("Tom Becker"), now});
        // There is exactly one write, so it is either pending or held. Checking both counts also
        // catches a write that is lost or counted twice.
        QCOMPARE(started.pendingCount(), same ? 1 : 0);
        QCOMPARE(started.heldCount(), same ? 0 : 1);
        if (same)
            return;
        const QList<Outbox::HeldGroup> held = started.held(5);
        QCOMPARE(held.size(), 1);
        // The person is the same in these rows, so the server alone is the reason for holding the
        // write.
        QVERIFY(!held.first().sameServer);
        const QVariantMap view = heldGroupView(held.first(), QStringLiteral("Tom Becker"), QDateTime::currentDateTime());
        // The expected heading takes the server from the group itself, since the spelling reported
        // there need not be the one in the data row.
        QCOMPARE(view.value(QStringLiteral("heading")).toString(),
                 QStringLiteral("Waiting for Tom Becker to sign in to %1").arg(held.first().owner->server));
        // A write for another server must not be offered for adoption, as adopting it would send
        // it to the wrong one.
        QVERIFY(!view.value(QStringLiteral("canAdopt")).toBool());
    }

    // Each held group says whose writes they are and, when not this one, for which server,
    // and what makes them go.
    void heldGroupsNameThePersonAndTheServer()
    {
        const QString other = QStringLiteral("https://b.example");
        // Switches the owner and then queues, so each call leaves one write belonging to that
        // person and server.
        const auto queueAs = [&](const QString &user, const QString &name, const QString &server) {
            _outbox->setOwner(OutboxOwner{user, name, server});
            queue(QStringLiteral("Note by ") + name);
        };
        queueAs(QStringLiteral("tom"), QStringLiteral("Tom Becker"), other);
        // The trailing slash is there to be dropped: Ann's heading below must show the address
        // without it. She shares Tom's server but still gets a group of her own.
        queueAs(QStringLiteral("ann"), QStringLiteral("Ann Fischer"), other + QLatin1Char('/'));
        queueAs(QStringLiteral("joe"), QStringLiteral("Joe Day"), QStringLiteral("https://a.example"));
        // Eve has queued nothing, so all three writes are held. Her server is Joe's apart from the
        // capital A, so his group counts as the same server.
        _outbox->setOwner(OutboxOwner{QStringLiteral("eve"), QStringLiteral("Eve Gray"), QStringLiteral("https://A.example")});

        QStringList seen;
        for (const Outbox::HeldGroup &group : _outbox->held(5)) {
            const QVariantMap view = heldGroupView(group, QStringLiteral("Eve Gray"), QDateTime::currentDateTime());
            seen.append(view.value(QStringLiteral("heading")).toString() + QLatin1Char('|') + view.value(QStringLiteral("note")).toString());
        }
        const QString elsewhere = QStringLiteral("These go when %1 signs in to that server on this device; they are never "
                                                 "sent to the server this device uses now.");
        // The lists are compared in order, so the groups must come in the order their writes were
        // queued. Joe's heading names no server and his note is empty, because signing in on this
        // device is all his write needs.
        QCOMPARE(seen, (QStringList{
                           QStringLiteral("Waiting for Tom Becker to sign in to https://b.example|") + elsewhere.arg(QStringLiteral("Tom Becker")),
                           QStringLiteral("Waiting for Ann Fischer to sign in to https://b.example|") + elsewhere.arg(QStringLiteral("Ann Fischer")),
                           QStringLiteral("Waiting for Joe Day to sign in on this device|"),
                       }));
    }

    // The sign-out warning counts waiting and refused writes and says what becomes of each.
    void signOutWarning_data()
    {
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("title");
        // Fragments that must all occur in the text; the full wording is compared in
        // warningAndRoles().
        QTest::addColumn<QStringList>("says");
        const QString waitingTitle = QStringLiteral("There is work waiting to send");
        QTest::newRow("three waiting") << 3 << 0 << waitingTitle
                                       << QStringList{QStringLiteral("3 changes have not reached the server. They are kept"),
                                                      QStringLiteral("wiped, send them first.")};
        // With a count of one, verb and pronoun change as well as the noun: "has", "It is", "send
        // it".
        QTest::newRow("one waiting") << 1 << 0 << waitingTitle
                                     << QStringList{QStringLiteral("1 change has not reached the server. It is kept"),
                                                    QStringLiteral("send it as their own.")};
        // The title speaks of refusals only when nothing is waiting.
        QTest::newRow("one refused alone") << 0 << 1 << QStringLiteral("Some of your changes were refused")
                                           << QStringList{QStringLiteral("1 change was refused by the server. It stays on this "
                                                                         "device, unsent, until you sign in here again and send "
                                                                         "it again or discard it."),
                                                          QStringLiteral("deal with them first.")};
        // With both kinds present the waiting title wins, and the closing advice changes from
        // "send them first" to "deal with them first", since sending does not settle a refused
        // write.
        QTest::newRow("both") << 2 << 4 << waitingTitle
                              << QStringList{QStringLiteral("2 changes have not reached the server."),
                                             QStringLiteral("4 changes were refused by the server. They stay"),
                                             QStringLiteral("deal with them first.")};
    }
    void signOutWarning()
    {
        QFETCH(int, waiting);
        QFETCH(int, refused);
        QFETCH(QString, title);
        QFETCH(QStringList, says);
        const QString text = signOutWarningText(waiting, refused);
        // The title depends on the waiting count alone, which is why refused is not passed.
        QCOMPARE(signOutWarningTitle(waiting), title);
        for (const QString &part : says)
            QVERIFY2(text.contains(part), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("(s)")), qPrintable(text));
        // Holds in both directions: refusals are mentioned when there are some, and the word is
        // absent when there are none.
        QCOMPARE(text.contains(QStringLiteral("refused")), refused > 0);
    }

    void warningAndRoles()
    {
        // Counted in words, never "(s)".
        QVERIFY(signOutWarningText(3).startsWith(QStringLiteral("3 changes have not reached the server. ")));
        QVERIFY(signOutWarningText(1).startsWith(QStringLiteral("1 change has not reached the server. ")));
        // The first few named by their labels, the rest counted.
        const QStringList labels{QStringLiteral("Delivered · EK15 RTY"), QStringLiteral("Start · Brake fluid change"),
                                 QStringLiteral("Note on MA70 TRS · “Rear pads low”")};
        // One write and one label: everything is named, so there is no "and … more" line.
        QVERIFY(signOutWarningText(1, 0, labels.mid(0, 1))
                    .startsWith(QStringLiteral("1 change has not reached the server:\n• Delivered · EK15 RTY\nIt is kept ")));
        // The rest is the count minus the labels given: 7 writes with 3 labels leave "and 4 more".
        QVERIFY(signOutWarningText(7, 0, labels)
                    .startsWith(QStringLiteral("7 changes have not reached the server:\n• Delivered · EK15 RTY\n• Start · "
                                               "Brake fluid change\n• Note on MA70 TRS · “Rear pads low”\nand 4 more\nThey ")));
        QVERIFY(signOutWarningText(3).endsWith(QStringLiteral("send them first.")));
        // Refused writes are named too, each kind under its own count and with what becomes of it.
        QCOMPARE(signOutWarningText(2, 4, labels.mid(0, 2), labels.mid(2)),
                 QStringLiteral("2 changes have not reached the server:\n• Delivered · EK15 RTY\n• Start · Brake fluid "
                                "change\nThey are kept on this device and will be sent when you sign in here again, or "
                                "when a colleague signed in here chooses to send them as their own.\n4 changes were "
                                "refused by the server:\n• Note on MA70 TRS · “Rear pads low”\nand 3 more\nThey stay on "
                                "this device, unsent, until you sign in here again and send them again or discard them.\n"
                                "If this tablet is being handed back or wiped, deal with them first."));
        // Roles keep the order they are given in, and an empty list gives an empty string rather
        // than a placeholder.
        QCOMPARE(rolesLine({QStringLiteral("Technician"), QStringLiteral("Driver")}), QStringLiteral("Technician, Driver"));
        QCOMPARE(rolesLine({}), QString());
    }

    void rowsForTheOutbox()
    {
        OutboxRows rows;
        // Watches the model's signals and indexes during the whole test and reports a broken model
        // contract as a test failure, so row changes are checked even where no line compares them.
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setOutbox(_outbox.get());
        // An empty outbox gives no rows at all, not headings with a count of zero.
        QCOMPARE(shown(rows), QStringList());

        // Queued first but refused later, to show that the list groups by state: it has to appear
        // in the lower block, below writes queued after it.
        const QString refusedFirst = queue(QStringLiteral("Note · JOB-9"));
        queue(QStringLiteral("On the way · HT12 OPS"));
        queue(QStringLiteral("Collected · HT12 OPS"));
        _outbox->park(refusedFirst, QStringLiteral("There is no job JOB-9."));
        // A time with a fraction, stored as the outbox stores its own.
        _db->db().execute(QStringLiteral("UPDATE outbox SET created_at = '2024-03-03T14:05:09.250'"));
        rows.reload();

        // Each block is a heading with its count, the writes, and an action row. Detail holds the
        // time for a waiting write, cut to the minute (14:05:09.250 becomes 14:05), and the
        // server's reason for a refused one.
        QCOMPARE(shown(rows), (QStringList{
                                  QStringLiteral("PendingHeading|2 waiting to send|"),
                                  QStringLiteral("Pending|On the way · HT12 OPS|2024-03-03 14:05"),
                                  QStringLiteral("Pending|Collected · HT12 OPS|2024-03-03 14:05"),
                                  QStringLiteral("SendNow|Send now|"),
                                  QStringLiteral("FailedHeading|1 refused by the server|"),
                                  QStringLiteral("Failed|Note · JOB-9|There is no job JOB-9."),
                                  QStringLiteral("DealWith|Deal with these|"),
                              }));

        // Refused without a reason: the line under it stays empty. Only refused: no
        // block for the waiting ones.
        for (const OutboxOp &op : _outbox->pending())
            _outbox->park(op.id, QString());
        // One refused write now has NULL as its reason and the other an empty string; both must
        // show an empty detail.
        _db->db().execute(QStringLiteral("UPDATE outbox SET error = NULL WHERE label LIKE 'Collected%'"));
        rows.reload();
        QCOMPARE(shown(rows), (QStringList{
                                  QStringLiteral("FailedHeading|3 refused by the server|"),
                                  QStringLiteral("Failed|Note · JOB-9|There is no job JOB-9."),
                                  QStringLiteral("Failed|On the way · HT12 OPS|"),
                                  QStringLiteral("Failed|Collected · HT12 OPS|"),
                                  QStringLiteral("DealWith|Deal with these|"),
                              }));

        // Dropped unsent: the device no longer claims that everything was sent.
        _outbox->discardAllFailed();
        rows.reload();
        QCOMPARE(shown(rows), QStringList());
        // The rows alone cannot tell sent from dropped, as the list is empty either way, so the
        // model has to report the discard separately.
        QVERIFY(rows.anyDiscarded());
    }

    // The waiting writes' times are told against the screen's clock: a new day moves
    // them, and only their time changes (no reset, no rows removed).
    void waitingTimesMoveWithTheClock()
    {
        OutboxRows rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        queue(QStringLiteral("On the way · HT12 OPS"));
        _db->db().execute(QStringLiteral("UPDATE outbox SET created_at = '2026-03-14T18:07:09.250'"));
        // The clock is set before the outbox is attached, so even the first reading uses 14 March
        // and not the real date.
        rows.setNow(QDateTime(QDate(2026, 3, 14), QTime(23, 59)));
        rows.setOutbox(_outbox.get());
        // Row 0 is the heading, so the only write is in row 1. On the day itself the time stands
        // alone.
        QCOMPARE(rows.index(1).data(OutboxRows::DetailRole).toString(), QStringLiteral("18:07"));

        // The spies start after the setup, so they record only what the two clock changes below
        // cause.
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        // Two minutes past the first clock time, but over midnight, which is enough to turn
        // "18:07" into "yesterday 18:07".
        rows.setNow(QDateTime(QDate(2026, 3, 15), QTime(0, 1)));
        QCOMPARE(rows.index(1).data(OutboxRows::DetailRole).toString(), QStringLiteral("yesterday 18:07"));
        rows.setNow(QDateTime(QDate(2026, 3, 16), QTime(0, 1)));
        QCOMPARE(rows.index(1).data(OutboxRows::DetailRole).toString(), QStringLiteral("2026-03-14 18:07"));
        // One signal for each of the two setNow() calls.
        QCOMPARE(changed.count(), 2);
        // The third argument of dataChanged lists the affected roles. Only the detail role may be
        // there, or the view would refresh the labels for nothing.
        QCOMPARE(changed.first().at(2).value<QList<int>>(), QList<int>{OutboxRows::DetailRole});
        QCOMPARE(reset.count() + removed.count(), 0);
    }

    // One line for everything held: never "all sent" while anything is held or refused.
    void summaryCountsWhatTheDeviceHolds_data()
    {
        // The columns up to "unreadable" follow the order of the values in the braces passed to
        // outboxSummary(); a swap among those of the same type would compile and mix up the
        // counts.
        QTest::addColumn<int>("waiting");
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("people");
        QTest::addColumn<int>("servers");
        QTest::addColumn<bool>("discarded");
        QTest::addColumn<bool>("unreadable");
        QTest::addColumn<QString>("summary");
        QTest::newRow("nothing") << 0 << 0 << 0 << 0 << false << false
                                 << QStringLiteral("Everything this device did has been sent.");
        QTest::newRow("nothing after a discard")
            << 0 << 0 << 0 << 0 << true << false << QStringLiteral("Nothing is waiting to send.");
        QTest::newRow("only held for another person")
            << 0 << 0 << 2 << 0 << false << false << QStringLiteral("2 changes not sent: 2 held for other people.");
        // The discard makes no difference here: that flag changes the wording only when every
        // count is zero.
        QTest::newRow("only held for another server, after a discard")
            << 0 << 0 << 0 << 1 << true << false << QStringLiteral("1 change not sent: 1 held for another server.");
        QTest::newRow("only refused") << 0 << 1 << 0 << 0 << false << false
                                      << QStringLiteral("1 change not sent: 1 of yours refused by the server.");
        // The total is the sum of the four counts, 2 + 1 + 3 + 1 = 7. The parts follow in a fixed
        // order, and in the rows above those with a zero count are left out.
        QTest::newRow("all of it")
            << 2 << 1 << 3 << 1 << false << false
            << QStringLiteral("7 changes not sent: 2 of yours waiting to send · 1 of yours refused by the server · "
                              "3 held for other people · 1 held for another server.");
        // A damaged table of waiting writes reads as empty; that is not "sent".
        QTest::newRow("unreadable") << 0 << 0 << 0 << 0 << false << true
                                    << QStringLiteral("What this device holds unsent cannot be read.");
        // Counts that are known win over the unreadable flag, which gives its own sentence only
        // when there is nothing to count.
        QTest::newRow("unreadable, with others' writes counted")
            << 0 << 0 << 2 << 0 << false << true << QStringLiteral("2 changes not sent: 2 held for other people.");
    }

    void summaryCountsWhatTheDeviceHolds()
    {
        QFETCH(int, waiting);
        QFETCH(int, refused);
        QFETCH(int, people);
        QFETCH(int, servers);
        QFETCH(bool, discarded);
        QFETCH(bool, unreadable);
        // QTEST compares with the named column directly, so the expected text needs no QFETCH.
        QTEST(outboxSummary({waiting, refused, people, servers, discarded, unreadable}), "summary");
    }

    // Pages are found from their neighbours by their place in the send order, not by
    // skipping rows: read in any order, and again after writes were sent, refused,
    // discarded and queued between two reads, they show exactly the queue.
    void pagesReadInAnyOrderShowTheQueue_data()
    {
        // Page numbers in reading order. Every row visits pages 0 to 4 once, which covers all 272
        // waiting writes.
        QTest::addColumn<QList<int>>("order");
        QTest::newRow("down") << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("up from the end") << QList<int>{4, 3, 2, 1, 0};
        QTest::newRow("middle first") << QList<int>{2, 1, 3, 0, 4};
        QTest::newRow("jumps") << QList<int>{3, 0, 4, 1, 2};
    }

    void pagesReadInAnyOrderShowTheQueue()
    {
        QFETCH(QList<int>, order);
        // Every fifth write refused, so each state's numbers have gaps: 272 waiting (four
        // full pages and a short one) and 68 refused (two pages).
        _db->db().execute(QStringLiteral("BEGIN;"));
        // Write n has its id at n - 1, so later steps can pick a write by number whatever its
        // state.
        QStringList ids;
        for (int n = 1; n <= 340; ++n)
            ids.append(queue(QStringLiteral("Write %1").arg(n)));
        for (int n = 5; n <= 340; n += 5)
            _outbox->park(ids[n - 1], QStringLiteral("Refused %1").arg(n));
        _db->db().execute(QStringLiteral("COMMIT;"));

        OutboxRows rows;
        rows.setOutbox(_outbox.get());
        // Reads the pages in the given order and compares every line with the full listing.
        const auto check = [&](const char *when) {
            // The expected lists are read afresh on each call, so the same check works before and
            // after the queue changes.
            const QList<OutboxOp> pending = _outbox->pending();
            const QList<OutboxOp> failed = _outbox->failed();
            QCOMPARE(rows.pendingCount(), pending.size());
            QCOMPARE(rows.failedCount(), failed.size());
            // Compares one page of one block, with firstRow as the list row of the block's first
            // write. Waiting writes are compared by label and refused ones by reason, which
            // carries the write's number. For a page past the end the loop does not run, as
            // happens for the shorter refused block.
            const auto compare = [&](const QList<OutboxOp> &ops, int firstRow, int page, bool label) {
                for (int line = page * OutboxRows::pageSize; line < std::min<int>(ops.size(), (page + 1) * OutboxRows::pageSize); ++line) {
                    const QModelIndex at = rows.index(firstRow + line);
                    const QString shown = at.data(label ? OutboxRows::TextRole : OutboxRows::DetailRole).toString();
                    const QString expected = label ? ops[line].label : ops[line].error.value_or(QString());
                    QVERIFY2(shown == expected,
                             qPrintable(QStringLiteral("%1, line %2: %3 instead of %4").arg(when).arg(line).arg(shown, expected)));
                }
            };
            for (const int page : order) {
                // The first waiting write is in row 1, below the heading.
                compare(pending, 1, page, true);
                // Three rows are not writes: the waiting heading, the send action and the refused
                // heading. With 272 waiting, the first refused write is therefore in row 275.
                compare(failed, pending.size() + 3, page, false);
            }
        };
        check("first reading");
        // A failed check inside the lambdas returns only from the lambda, so the test has to ask
        // and stop here itself.
        if (QTest::currentTestFailed())
            return;

        // Between two reads: the oldest ten sent, five more refused, some refused dropped,
        // new writes queued; two pages were read in between.
        const QList<OutboxOp> before = _outbox->pending();
        // Ids come from the listing taken before the changes, so the positions do not shift while
        // writes leave the queue.
        for (int n = 0; n < 10; ++n)
            _outbox->done(before[n].id);
        for (int n = 100; n < 105; ++n)
            _outbox->park(before[n].id, QStringLiteral("Refused late"));
        // These are writes 5, 10 and 335, all multiples of five and so among the refused.
        // Afterwards 272 - 10 - 5 + 30 = 287 are waiting and 68 + 5 - 3 = 70 are refused.
        _outbox->discardFailed({ids[4], ids[9], ids[334]});
        for (int n = 1; n <= 30; ++n)
            queue(QStringLiteral("Later %1").arg(n));
        rows.reload();
        (void)rows.index(3 * OutboxRows::pageSize).data(OutboxRows::TextRole);
        (void)rows.index(1).data(OutboxRows::TextRole);
        check("after the changes");
    }

    // Thousands waiting: the counts are exact, a line far down is read in its own page,
    // and a reload tells the list only what changed in length.
    void manyWritesArePaged()
    {
        // Three full pages and a short one of five writes.
        const int total = 3 * OutboxRows::pageSize + 5;
        queueWrites(total);

        OutboxRows rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setOutbox(_outbox.get());
        QCOMPARE(rows.pendingCount(), total);
        // The two extra rows are the heading and the send action; with nothing refused there is no
        // second block.
        QCOMPARE(rows.rowCount(), total + 2);
        // The last write is read before any other line, so the model cannot have got there by
        // walking through the earlier pages.
        QCOMPARE(rows.index(total).data(OutboxRows::TextRole).toString(), QStringLiteral("Write %1").arg(total));
        // The first line of the second page: row pageSize + 1 holds the write at position
        // pageSize, counted from zero.
        QCOMPARE(rows.index(OutboxRows::pageSize + 1).data(OutboxRows::TextRole).toString(),
                 QStringLiteral("Write %1").arg(OutboxRows::pageSize + 1));
        QCOMPARE(rows.index(1).data(OutboxRows::TextRole).toString(), QStringLiteral("Write 1"));

        // The first write is sent: every line moves up one, the list is one row shorter.
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy counts(&rows, &OutboxRows::countsChanged);
        _outbox->done(_outbox->pending().first().id);
        rows.reload();
        // Losing one write must reach the view as a single removal; a reset would make it lose its
        // scroll position.
        QCOMPARE(removed.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(counts.count(), 1);
        QCOMPARE(rows.pendingCount(), total - 1);
        QCOMPARE(rows.index(1).data(OutboxRows::TextRole).toString(), QStringLiteral("Write 2"));
        // The heading carries the count, so it has to change along with the rows.
        QCOMPARE(rows.index(0).data(OutboxRows::TextRole).toString(), QStringLiteral("%1 waiting to send").arg(total - 1));

        // Nothing changed: no change told.
        rows.reload();
        // Still the one signal from the reload before.
        QCOMPARE(counts.count(), 1);
    }

    // A page far from anything read comes from the background connection: the list
    // answers at once with what it showed before the last change (or nothing), then
    // tells the view when the page is in.
    void aFarPageArrivesLater()
    {
        // Puts the middle row one and a half times nearSteps from either end, too far to be read
        // on the spot.
        const int total = 3 * int(OutboxRows::nearSteps);
        queueWrites(total);

        OutboxRows rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setOutbox(_outbox.get());
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        const int middle = total / 2;
        const auto textAt = [&](int row) { return rows.index(row).data(OutboxRows::TextRole).toString(); };
        // This first read returns an empty text at once and is also what asks for the page.
        QCOMPARE(textAt(middle), QString());
        // Keeps the event loop running while it retries, so the background result can be
        // delivered; a plain comparison would fail here.
        QTRY_COMPARE(textAt(middle), QStringLiteral("Write %1").arg(middle));
        QCOMPARE(changed.count(), 1);
        // The first two arguments of dataChanged are the first and last index of the changed
        // range.
        const int firstRow = changed.first().at(0).toModelIndex().row();
        const int lastRow = changed.first().at(1).toModelIndex().row();
        // The range must contain the requested row and be exactly one page long: first and last
        // row differ by pageSize - 1.
        QVERIFY2(firstRow <= middle && middle <= lastRow && lastRow - firstRow == OutboxRows::pageSize - 1,
                 qPrintable(QStringLiteral("%1-%2").arg(firstRow).arg(lastRow)));
        // Near it, the next page is read on the spot from the one before.
        QCOMPARE(textAt(lastRow + 1), QStringLiteral("Write %1").arg(lastRow + 1));

        // After a change the old line stands in until the page is read again.
        _outbox->done(_outbox->pending().first().id);
        rows.reload();
        // Still the text from before the reload, although Write 1 has gone and this row now
        // belongs to the next write.
        QCOMPARE(textAt(middle), QStringLiteral("Write %1").arg(middle));
        // Once the page is in, the row has moved on by one: row n shows write n + 1.
        QTRY_COMPARE(textAt(middle), QStringLiteral("Write %1").arg(middle + 1));
        // The end of the queue is near its last page.
        QCOMPARE(textAt(total - 1), QStringLiteral("Write %1").arg(total));
    }
};

// Runs the tests under a QCoreApplication: the model and the background reads need an event loop
// but no window system. The moc output is included below because the Q_OBJECT class is defined in
// a source file.
QTEST_GUILESS_MAIN(SettingsLogicTest)
#include "settings_logic_test.moc"
