/*
 * Reads and writes JSON values as text, including bare scalars, which QJsonDocument does not hold
 * by itself. Most functions go through Qt's parser and writer. memberText instead walks the bytes
 * with Scanner and cuts one member out exactly as written, so number spelling and member order
 * survive, which a round trip through QJsonObject would not ensure.
 */
#include "core/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace JsonText {

namespace {

// A cursor over JSON text that steps over whole values without building them.
class Scanner
{
public:
    explicit Scanner(QByteArrayView text)
        : _text(text)
    {
    }

    [[nodiscard]] bool atEnd() const { return _at >= _text.size(); }
    // The zero byte at the end matches no character the callers look for, so take and skipValue
    // fail there without a check of their own.
    [[nodiscard]] char peek() const { return atEnd() ? '\0' : _text[_at]; }
    [[nodiscard]] qsizetype at() const { return _at; }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++_at;
    }

    bool take(char c)
    {
        if (peek() != c)
            return false;
        ++_at;
        return true;
    }

    // Steps over a string; escaped tells whether it held any escape.
    bool skipString(bool *escaped = nullptr)
    {
        if (!take('"'))
            return false;
        while (!atEnd()) {
            const char c = _text[_at++];
            if (c == '"')
                return true;
            if (c == '\\') {
                if (escaped)
                    *escaped = true;
                ++_at;
            }
        }
        return false;
    }

    bool skipValue()
    {
        const char c = peek();
        if (c == '"')
            return skipString();
        if (c != '{' && c != '[') {
            // A number, true, false or null: runs to the next delimiter.
            const qsizetype start = _at;
            while (!atEnd() && !QByteArrayView(",}] \t\n\r").contains(peek()))
                ++_at;
            return _at > start;
        }
        // Counts both kinds of bracket together, without matching them, and steps over strings
        // whole so that brackets inside them do not count. For {"a":[1]} the depth goes 1, 2, 1, 0
        // and the scan stops just past the last brace.
        int depth = 0;
        while (!atEnd()) {
            const char d = peek();
            if (d == '"') {
                if (!skipString())
                    return false;
                continue;
            }
            ++_at;
            if (d == '{' || d == '[')
                ++depth;
            else if ((d == '}' || d == ']') && --depth == 0)
                return true;
        }
        return false;
    }

private:
    QByteArrayView _text;
    qsizetype _at = 0;
};

} // namespace

// Returns the raw text of a top-level member. An empty result means absent, malformed or
// ambiguous, so a caller cannot take it as proof that the member is missing. Text after the
// object's closing brace is not looked at.
std::optional<QByteArray> memberText(const QByteArray &objectText, QByteArrayView name)
{
    Scanner scan(objectText);
    scan.skipSpace();
    if (!scan.take('{'))
        return std::nullopt;
    scan.skipSpace();
    if (scan.take('}'))
        return std::nullopt;
    std::optional<QByteArray> found;
    for (;;) {
        // The key lies between its quotes: in {"id":7} it starts at 2 and the scan stops at 5, so
        // its length is 5 - 1 - 2 = 2.
        const qsizetype keyStart = scan.at() + 1;
        bool escaped = false;
        if (!scan.skipString(&escaped))
            return std::nullopt;
        const QByteArrayView key = QByteArrayView(objectText).sliced(keyStart, scan.at() - 1 - keyStart);
        scan.skipSpace();
        if (!scan.take(':'))
            return std::nullopt;
        scan.skipSpace();
        const qsizetype valueStart = scan.at();
        if (!scan.skipValue())
            return std::nullopt;
        // "m\u0065ssage" may be the member wanted: only a parser could tell.
        if (escaped)
            return std::nullopt;
        if (key == name) {
            if (found)
                return std::nullopt; // which one counts is the parser's choice
            // The scan goes on after a match, since a later duplicate, an escaped key or broken
            // syntax must still turn the answer into none.
            found = objectText.sliced(valueStart, scan.at() - valueStart);
        }
        scan.skipSpace();
        if (scan.take(',')) {
            scan.skipSpace();
            continue;
        }
        if (scan.take('}'))
            return found;
        return std::nullopt;
    }
}

QByteArray writeUtf8(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument only holds containers; wrapping the value in an array and
    // stripping the brackets gives the text of a scalar too.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The number 5 is written as [5], three bytes, and the middle one is kept.
    return wrapped.mid(1, wrapped.size() - 2);
}

QString write(const QJsonValue &value)
{
    return QString::fromUtf8(writeUtf8(value));
}

QString plain(const QJsonValue &value)
{
    // A string loses its quotes and escapes, so the string "5" and the number 5 give the same
    // text. The result is not meant to be read back as JSON.
    return value.isString() ? value.toString() : write(value);
}

std::optional<QJsonValue> tryRead(const QString &text)
{
    // Inside the brackets only a single value makes a one-item array, and Qt rejects
    // anything after the closing bracket.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson((u'[' + text + u']').toUtf8(), &error);
    // Empty text makes an empty array and "1, 2" makes two items, so both are refused. The text
    // null is accepted and gives a JSON null, which differs from no result.
    if (error.error != QJsonParseError::NoError || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QJsonValue readUtf8(const QByteArray &text)
{
    qsizetype first = 0;
    while (first < text.size() && QChar::isSpace(uchar(text.at(first))))
        ++first;
    // An object or array is parsed straight from its bytes; anything else takes the bracket route
    // through read. Blank text ends up there too and throws.
    const char opening = first < text.size() ? text.at(first) : '\0';
    if (opening != '{' && opening != '[')
        return read(QString::fromUtf8(text));
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::invalid_argument("stored JSON cannot be parsed");
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
}

QJsonValue read(const QString &text)
{
    // For text that must be valid: failure throws std::invalid_argument, where tryRead lets the
    // caller handle it.
    std::optional<QJsonValue> value = tryRead(text);
    if (!value)
        throw std::invalid_argument("stored JSON cannot be parsed");
    return *value;
}

} // namespace JsonText
