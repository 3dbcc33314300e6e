/*
 * Feeds JsonText::memberText a table of bodies and compares the bytes cut for "message" with the
 * expected text. Each cut is then read by readUtf8 and must equal the value QJsonDocument finds in
 * the whole body.
 */
#include "core/json_text.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Cutting a member's text out of an answer's body: what is cut must be exactly what a
// parser reads there, and anything a parser might read differently is left alone.
class JsonTextTest : public QObject
{
    Q_OBJECT

private slots:
    void memberText_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("text"); // null: none

        QTest::newRow("object") << QByteArray("{\"message\":{\"runs\":[{\"a\":1}]}}") << QByteArray("{\"runs\":[{\"a\":1}]}");
        // Spaces around the value are dropped, those inside it stay: the cut is [1, 2], not [1,2].
        QTest::newRow("spaces and other members")
            << QByteArray(" {\n \"exc\" : null ,\t\"message\" : [1, 2] \r\n, \"x\": {}}") << QByteArray("[1, 2]");
        // Brackets and escaped quotes inside strings must not count as structure, and the cut
        // keeps its own quotes and backslash.
        QTest::newRow("brackets and quotes inside strings")
            << QByteArray("{\"_server_messages\":\"[\\\"}{\\\\\\\"]\\\"]\",\"message\":\"a\\\"b}\",\"z\":\"]\"}") << QByteArray("\"a\\\"b}\"");
        QTest::newRow("number") << QByteArray("{\"message\":-12.5e3}") << QByteArray("-12.5e3");
        QTest::newRow("true last") << QByteArray("{\"a\":[],\"message\":true}") << QByteArray("true");
        QTest::newRow("only deeper down") << QByteArray("{\"data\":{\"message\":1}}") << QByteArray();
        QTest::newRow("absent") << QByteArray("{\"msg\":1}") << QByteArray();
        // Parsers may differ on which duplicate wins, so neither is cut.
        QTest::newRow("twice") << QByteArray("{\"message\":1,\"message\":2}") << QByteArray();
        QTest::newRow("name with an escape") << QByteArray("{\"m\\u0065ssage\":1}") << QByteArray();
        QTest::newRow("not an object") << QByteArray("[{\"message\":1}]") << QByteArray();
        QTest::newRow("empty object") << QByteArray("{}") << QByteArray();
    }
    void memberText()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, text);
        const std::optional<QByteArray> cut = JsonText::memberText(body, "message");
        // A null text, from QByteArray(), means that no cut is expected.
        QCOMPARE(cut.has_value(), !text.isNull());
        if (!cut)
            return;
        QCOMPARE(*cut, text);
        const QJsonValue parsed = QJsonDocument::fromJson(body).object().value(QStringLiteral("message"));
        QCOMPARE(JsonText::readUtf8(*cut), parsed);
    }
};

QTEST_GUILESS_MAIN(JsonTextTest)
#include "json_text_test.moc"
