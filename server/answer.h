#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <exception>

// One HTTP answer of the API: status, body and its media type.
struct Answer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    int retryAfterSeconds = 0; // sent as Retry-After when set

    // {"message": value} with status 200.
    [[nodiscard]] static Answer ok(const QJsonValue &message);
    // A rule the request broke, in the "_server_messages" form the client unwraps.
    [[nodiscard]] static Answer rule(const QString &text, int status = 417);
    // A request the server cannot take at all, as "exception": "{name}: {text}".
    [[nodiscard]] static Answer exception(int status, const QString &name, const QString &text);

    [[nodiscard]] bool accepted() const { return status >= 200 && status < 300; }
};

// Thrown inside a handler to end the request with the answer it carries.
class Refusal : public std::exception {
public:
    explicit Refusal(Answer answer) : _answer(std::move(answer)) {}
    [[nodiscard]] const Answer &answer() const { return _answer; }
    [[nodiscard]] const char *what() const noexcept override { return "request refused"; }

private:
    Answer _answer;
};
