#pragma once

#include <QString>
#include <stdexcept>

// A check of the program's own failed. Its text reads "Bad state: " and the message.
class StateError : public std::runtime_error
{
public:
    explicit StateError(const QString &message);

    [[nodiscard]] QString message() const { return _message; }

private:
    QString _message;
};

// A platform service (secure storage, preferences, file locations) failed; the text
// is the platform's own description.
class PlatformError : public std::runtime_error
{
public:
    explicit PlatformError(const QString &description);
};

// The text a failure is shown and logged with.
[[nodiscard]] QString describeFailure(const std::exception &error);
