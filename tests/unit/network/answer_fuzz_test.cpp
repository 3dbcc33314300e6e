// Random and mutated answers against the client's pure answer steps. Whatever a server, or
// something that only looks like one, sends with whatever status, a call ends with a value
// or with exactly one of the three failure kinds, carrying a message a person can be shown.
//
// A few seconds in the test run; longer by hand, and any run again from its printed seed:
//   answer_fuzz_test --seconds 300 --seed 12345
#include "core/network/wrenhaven_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <climits>
#include <optional>

namespace {

// Both settings are written by main before Qt Test starts and only read afterwards. The answer
// test runs for the whole time and the stripping test for a third of it; the transport test
// ignores it.
double runSeconds = 3;
// While this is empty, the two timed tests each draw and print a seed of their own, and the
// transport test falls back to 1.
std::optional<quint64> fixedSeed;

// One call's ending as plain data, so that two runs of the same input can be compared as a whole.
// A value leaves message and status empty; only a refusal fills status.
struct Outcome {
    enum class Kind { value, offline, refused, unauthenticated };
    Kind kind = Kind::value;
    QString message;
    std::optional<int> status;
    QJsonValue value;

    bool operator==(const Outcome &) const = default;
};

const char *nameOf(Outcome::Kind kind)
{
    switch (kind) {
    case Outcome::Kind::value: return "value";
    case Outcome::Kind::offline: return "offline";
    case Outcome::Kind::refused: return "refused";
    case Outcome::Kind::unauthenticated: return "unauthenticated";
    }
    // Reached only by a number outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is not named here.
    return "?";
}

// Any other exception escapes, and the test reports it as the fault it is.
Outcome unwrap(int status, const QByteArray &body)
{
    // The exception type becomes the kind, which lets the test check a failure with ordinary
    // comparisons instead of a catch block for each expectation.
    try {
        return {Outcome::Kind::value, {}, {}, WrenhavenClient::_unwrap(status, body)};
    } catch (const ApiUnauthenticated &failure) {
        return {Outcome::Kind::unauthenticated, failure.message(), {}, {}};
    } catch (const ApiOffline &failure) {
        return {Outcome::Kind::offline, failure.message(), {}, {}};
    } catch (const ApiRefused &failure) {
        return {Outcome::Kind::refused, failure.message(), failure.status(), {}};
    }
}

// Why a message is not fit to show, or empty when it is: on one line, trimmed, no control
// or direction characters, at most 300 characters and "…", no half character at the end.
QString unfit(const QString &message)
{
    if (message.isEmpty())
        return QStringLiteral("empty");
    // The limit is 300 plus one for the closing "…". Sizes count UTF-16 units, so a character
    // outside the basic plane counts as two.
    if (message.size() > 301)
        return QStringLiteral("longer than 301");
    if (message != message.trimmed())
        return QStringLiteral("blanks at an end");
    for (qsizetype i = 0; i < message.size(); ++i) {
        const QChar c = message.at(i);
        const char16_t u = c.unicode();
        // This stands before the control check, so a tab or line break is reported as white space.
        // It also catches the no-break space and the line and paragraph separators, which are not
        // control characters.
        if (c.isSpace() && u != ' ')
            return QStringLiteral("white space other than a blank at %1").arg(i);
        if (c.category() == QChar::Other_Control)
            return QStringLiteral("control character at %1").arg(i);
        // These are format characters, not controls, so the category check above lets them through
        // and they have to be listed.
        if (u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            return QStringLiteral("direction mark at %1").arg(i);
    }
    // Cutting a long text must not split a character in two.
    const qsizetype last = message.endsWith(QChar(0x2026)) ? message.size() - 2 : message.size() - 1;
    // With a closing "…" the unit before it is the one to look at: for "a", a high surrogate and
    // "…" the size is 3, last is 1, and the half is found. A lone "…" gives -1, which the guard
    // skips. Lone surrogates further inside are not looked for.
    if (last >= 0 && message.at(last).isHighSurrogate())
        return QStringLiteral("half a character at the end");
    return {};
}

// A JSON document holds an array or object at its top, so a bare value is written inside an array
// and the brackets are cut off: the text a becomes ["a"] and then "a".
QByteArray compact(const QJsonValue &value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}

// Makes statuses, bodies and texts from one random stream. What a case contains depends on the
// seed and on the draws made before it, so adding, removing or reordering a draw changes the cases
// that follow for a given seed.
class Generator {
public:
    explicit Generator(quint64 seed) : _random(seed) {}

    int status()
    {
        // The list holds both sides of the borders the test checks, such as 199 and 200, 299 and
        // 300, 501 and 502, 504 and 505.
        static const int statuses[] = {0,   -1,  1,   100, 199, 200, 201, 204, 299, 300, 302, 399, 400, 401, 403, 404, 409,
                                       417, 429, 499, 500, 501, 502, 503, 504, 505, 599, 600, 999, 65535, INT_MAX, INT_MIN};
        // One status in four is any int at all. Those hardly ever land between 0 and 600, so the
        // branches for real statuses live off the list.
        if (_random.bounded(4) == 0)
            return int(_random.generate());
        return statuses[_random.bounded(int(std::size(statuses)))];
    }

    QByteArray body()
    {
        // Four equally likely sources, from orderly to hopeless: a well-formed object, a known
        // shape with damage, a random object damaged twice, and up to 63 raw bytes, possibly none.
        switch (_random.bounded(4)) {
        case 0: return compact(_object(0));
        case 1: return _mutate(_seed());
        case 2: return _mutate(_mutate(compact(_object(0))));
        default: return _bytes(_random.bounded(64));
        }
    }

    // The length counts picks, not units: a "<b>" adds three, so 20 picks give 20 to 60 units.
    // Half the picks are plain letters, three in ten come from the specials, one in ten is a tag
    // and one in ten is any UTF-16 unit, lone surrogates included.
    QString text(int length)
    {
        static const char16_t specials[] = {'<', '>', '/', ':', ' ', '"', '\\', '\n', '\t', '\r', 0x00, 0x1B, 0x7F, 0xA0, 0x2028,
                                            0x2029, 0x202E, 0x2066, 0x200F, 0x061C, 0xFEFF, 0xD83D, 0xDE00, 0x2026, 0x3000, 0xFFFD};
        QString result;
        for (int i = 0; i < length; ++i) {
            const int pick = _random.bounded(10);
            if (pick < 5)
                result += QChar(char16_t('a' + _random.bounded(26)));
            else if (pick < 8)
                result += QChar(specials[_random.bounded(int(std::size(specials)))]);
            else if (pick < 9)
                result += QStringLiteral("<b>");
            else
                result += QChar(char16_t(_random.bounded(0x10000)));
        }
        return result;
    }

private:
    QJsonValue _value(int depth)
    {
        // Beyond depth 3 only the first five cases can be drawn, none of which nests further. This
        // is what ends the recursion, so a new nesting case must come after them and raise only
        // the 8.
        switch (_random.bounded(depth > 3 ? 5 : 8)) {
        case 0: return QJsonValue::Null;
        case 1: return _random.bounded(2) == 1;
        case 2: return double(_random.generate()) / (1 + _random.bounded(1000)) - 1e6;
        case 3:
        case 4: return text(_length());
        case 5: return QString::fromUtf8(compact(_value(depth + 1))); // JSON inside a text, as the server nests it
        case 6: {
            QJsonArray items;
            // The count is drawn once, in the initializer, and gives zero to three items.
            for (int i = _random.bounded(4); i > 0; --i)
                items.append(_value(depth + 1));
            return items;
        }
        default: return _object(depth + 1);
        }
    }

    QJsonObject _object(int depth)
    {
        static const QString keys[] = {QStringLiteral("message"), QStringLiteral("_server_messages"), QStringLiteral("exception"),
                                       QStringLiteral("exc_type"), QStringLiteral("x")};
        QJsonObject object;
        // Up to three members are inserted. A key drawn twice replaces its earlier value, so the
        // object can end up smaller than the count.
        for (int i = _random.bounded(4); i > 0; --i) {
            const QString key = keys[_random.bounded(int(std::size(keys)))];
            // The explanation members are most often the server's own shapes, and then anything.
            if (key == QLatin1String("_server_messages") && _random.bounded(2) == 0)
                object.insert(key, _serverMessages(depth));
            else
                object.insert(key, _value(depth + 1));
        }
        return object;
    }

    QString _serverMessages(int depth)
    {
        // The list is encoded twice. An entry with the message hi is first written as the text
        // {"message":"hi"}, that text becomes an array item, and the array is returned as a text
        // again. The object that holds it escapes it once more when written.
        QJsonArray entries;
        for (int i = _random.bounded(3); i > 0; --i) {
            // One message in four may be something other than text, and below one entry in five is
            // replaced by any value, so that each layer of the nesting can have the wrong type.
            // With no entries the result is the text [].
            QJsonObject entry{{QStringLiteral("message"), _random.bounded(4) == 0 ? _value(depth + 1) : QJsonValue(text(_length()))}};
            entries.append(_random.bounded(5) == 0 ? _value(depth + 1) : QJsonValue(QString::fromUtf8(compact(entry))));
        }
        return QString::fromUtf8(compact(entries));
    }

    // One length in eight lies between 250 and 2249, the rest between 0 and 39.
    int _length()
    {
        // Mostly short, now and then past the 300 characters a message may show.
        return _random.bounded(8) == 0 ? 250 + _random.bounded(2000) : _random.bounded(40);
    }

    QByteArray _seed()
    {
        // Whole bodies that random building would seldom or never reach: an HTML page, an empty
        // body, a bare top-level value, an object cut short, and one behind a byte order mark.
        // They pass through _mutate before use.
        static const QByteArray seeds[] = {
            R"({"_server_messages":"[\"{\\\"message\\\":\\\"<b>Run already started</b>\\\"}\"]"})",
            R"({"exception":"frappe.exceptions.ValidationError: Plate: unknown"})",
            R"({"message":[1,"two",{"a":null}]})",
            R"({"message":"ok","_server_messages":"[]"})",
            R"({"_server_messages":"not JSON <i>at all</i>","exception":"X: y"})",
            R"({"_server_messages":"[\"plain <i>words</i>\"]"})",
            R"({"_server_messages":"[{\"message\":\"\\u202eevil\\u0000\"}]"})",
            R"({"exception":"\ud83d\ude00: \ud800 lone"})",
            "<html><body><h1>502 Bad Gateway</h1></body></html>",
            "",
            "null",
            "[]",
            "\"text\"",
            "{}",
            "{\"message\":",
            "\xef\xbb\xbf{\"message\":1}",
        };
        return seeds[_random.bounded(int(std::size(seeds)))];
    }

    QByteArray _bytes(int count)
    {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes += char(_random.bounded(256));
        return bytes;
    }

    // Takes its own copy, so the static seed bodies stay as they are while one to four edits are
    // made.
    QByteArray _mutate(QByteArray data)
    {
        static const QByteArray tokens[] = {"\"", "\\", "\\u", "\\ud83d", "\\ude00", "\\u202e", "\\u0000", "<", ">", "<b>", "</",
                                            ":", ": ", "{", "}", "[", "]", ",", "\"_server_messages\":", "\"exception\":",
                                            "\"message\":", "null", "\n", "\xff", "\xc3", "\xe2\x80\xae", "\xf0\x9f\x98"};
        for (int rounds = 1 + _random.bounded(4); rounds > 0; --rounds) {
            // The position may equal the size, which lets an insertion land at the very end.
            // Overwriting needs an existing byte and checks for that.
            const int at = data.isEmpty() ? 0 : _random.bounded(int(data.size()) + 1);
            switch (_random.bounded(5)) {
            case 0:
                if (at < data.size())
                    data[at] = char(_random.bounded(256));
                break;
            case 1: data.insert(at, tokens[_random.bounded(int(std::size(tokens)))]); break;
            // Removes up to seven bytes; a count that reaches past the end takes only what is
            // there.
            case 2: data.remove(at, _random.bounded(8)); break;
            // Copies up to 31 bytes of the data to another place in it, which can repeat members
            // or unbalance quotes and brackets.
            case 3: data.insert(at, data.mid(_random.bounded(int(data.size()) + 1), _random.bounded(32))); break;
            default: data.truncate(at); break;
            }
        }
        return data;
    }

    QRandomGenerator64 _random;
};

} // namespace

// Qt Test runs the private slots one after another. The first checks whole answers, the second the
// text stripping on its own, and the third the failures that come without an answer.
class AnswerFuzzTest : public QObject {
    Q_OBJECT

private slots:
    void everyAnswerEndsInOneOfTheKinds()
    {
        const quint64 seed = fixedSeed.value_or(QRandomGenerator::system()->generate64());
        qInfo("seed %llu (run again with --seed %llu)", seed, seed);
        Generator generate(seed);
        const QDeadlineTimer deadline(qint64(runSeconds * 1000));
        qint64 cases = 0;
        QHash<QString, qint64> seen;
        while (!deadline.hasExpired()) {
            // Status and body are drawn in separate statements, which fixes their order in the
            // random stream.
            const int status = generate.status();
            const QByteArray body = generate.body();
            // Built before the call so that any failed check can name its input. The body is in
            // Base64 because it may hold zero bytes or broken text.
            const QString where = QStringLiteral("case %1, status %2, body %3").arg(cases).arg(status).arg(QString::fromLatin1(body.toBase64()));
            const Outcome outcome = unwrap(status, body);
            ++seen[QString::fromLatin1(nameOf(outcome.kind))];
            ++cases;

            // The status alone decides the kind.
            const std::optional<QJsonObject> object = WrenhavenClient::_asMap(body);
            if (status >= 200 && status <= 299) {
                QVERIFY2(outcome.kind == Outcome::Kind::value || outcome.kind == Outcome::Kind::offline, qPrintable(where));
                // A body that parses as an object must give its message member: {"message":"ok"}
                // gives "ok" and {} gives null. The contains check is needed because a missing
                // member reads as undefined, which does not equal null. Offline is left for bodies
                // that are no object.
                if (object)
                    QVERIFY2(outcome.kind == Outcome::Kind::value
                                 && outcome.value == (object->contains(QStringLiteral("message")) ? object->value(QStringLiteral("message")) : QJsonValue()),
                             qPrintable(where));
            } else if (status >= 1 && status < 200) {
                // An interim answer says nothing about how the call ended.
                QVERIFY2(outcome.kind == Outcome::Kind::offline, qPrintable(where));
            } else if (status == 401) {
                QVERIFY2(outcome.kind == Outcome::Kind::unauthenticated, qPrintable(where));
            } else if (status >= 502 && status <= 504) {
                QVERIFY2(outcome.kind == Outcome::Kind::offline, qPrintable(where));
            } else {
                // Everything else lands here, including 0, negative numbers, redirects, 500, 501
                // and 505, and the refusal must carry exactly the status that came in.
                QVERIFY2(outcome.kind == Outcome::Kind::refused && outcome.status == status, qPrintable(where));
            }
            // A value has no message, and unfit would report that as empty.
            if (outcome.kind != Outcome::Kind::value) {
                const QString why = unfit(outcome.message);
                QVERIFY2(why.isEmpty(), qPrintable(why + QStringLiteral(" in \"") + outcome.message + QStringLiteral("\"; ") + where));
            }
            // A server's explanation is fit to show whenever there is one.
            if (const std::optional<QString> explanation = WrenhavenClient::_messageOf(object)) {
                const QString why = unfit(*explanation);
                QVERIFY2(why.isEmpty(), qPrintable(why + QStringLiteral("; ") + where));
            }
            // A second call with the same input must end the same way, which would show a result
            // that depends on anything left over from an earlier call.
            QVERIFY2(unwrap(status, body) == outcome, qPrintable(where));
        }
        qInfo("%lld answers in %.0f s: %lld values, %lld offline, %lld refused, %lld unauthenticated", cases, runSeconds,
              seen.value(QStringLiteral("value")), seen.value(QStringLiteral("offline")), seen.value(QStringLiteral("refused")),
              seen.value(QStringLiteral("unauthenticated")));
        // Guards against a run that passes because it hardly tried anything. A very short
        // --seconds fails here too; with 0 the loop never starts.
        QVERIFY(cases > 1000);
    }

    void strippedTextIsFitToShow()
    {
        const quint64 seed = fixedSeed.value_or(QRandomGenerator::system()->generate64());
        qInfo("seed %llu", seed);
        Generator generate(seed);
        const QDeadlineTimer deadline(qint64(runSeconds * 1000 / 3));
        while (!deadline.hasExpired()) {
            const QString text = generate.text(QRandomGenerator::global()->bounded(2) ? 20 : 600);
            const QString stripped = WrenhavenClient::_stripHtml(text);
            // Stripping may leave nothing, which is allowed here although unfit calls an empty
            // text unfit.
            if (stripped.isEmpty())
                continue;
            const QString why = unfit(stripped);
            QVERIFY2(why.isEmpty(), qPrintable(why + QStringLiteral(" from ") + QString::fromLatin1(text.toUtf8().toBase64())));
        }
    }

    void transportFailuresAreOfflineOrRefused()
    {
        // The errors are read from Qt's own enum description, so the test follows the Qt it is
        // built with. Each is tried with both flags on and off and three descriptions, twelve
        // combinations in all.
        const QMetaEnum errors = QMetaEnum::fromType<QNetworkReply::NetworkError>();
        Generator generate(fixedSeed.value_or(1));
        for (int i = 0; i < errors.keyCount(); ++i) {
            for (const bool timedOut : {false, true}) {
                for (const bool certificate : {false, true}) {
                    const auto error = QNetworkReply::NetworkError(errors.value(i));
                    for (const QString &description : {QString(), QStringLiteral("Connection closed"), generate.text(30)}) {
                        try {
                            std::rethrow_exception(WrenhavenClient::_fromTransport({error, description, timedOut, certificate}));
                        } catch (const ApiOffline &failure) {
                            // A certificate problem or a failed TLS handshake must be a refusal,
                            // and any other error must be offline. The timeout flag must not
                            // change the kind: a timeout with the certificate flag set is still
                            // refused.
                            QVERIFY(!certificate && error != QNetworkReply::SslHandshakeFailedError);
                            QVERIFY(!failure.message().isEmpty());
                        } catch (const ApiRefused &failure) {
                            QVERIFY(certificate || error == QNetworkReply::SslHandshakeFailedError);
                            // No HTTP answer arrived, so there is no status to carry.
                            QVERIFY(!failure.status());
                        }
                    }
                }
            }
        }
    }
};

int main(int argc, char *argv[])
{
    // --seconds and --seed are this test's own; the rest goes to Qt Test.
    QStringList arguments;
    // Starts at 0 because Qt Test expects the program name as the first entry of the list.
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        // An option given last, without a value, is not taken here and goes on to Qt Test.
        if ((argument == QLatin1String("--seconds") || argument == QLatin1String("--seed")) && i + 1 < argc) {
            const QString value = QString::fromLocal8Bit(argv[++i]);
            // Text that is not a number converts to 0, for the time as for the seed.
            if (argument == QLatin1String("--seconds"))
                runSeconds = value.toDouble();
            else
                fixedSeed = value.toULongLong();
            continue;
        }
        arguments << argument;
    }
    QCoreApplication app(argc, argv);
    AnswerFuzzTest test;
    // The result counts the failed tests, so the exit code is 0 only when all passed.
    return QTest::qExec(&test, arguments);
}

#include "answer_fuzz_test.moc"
