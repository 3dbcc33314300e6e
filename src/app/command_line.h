#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the program was asked to do on its command line.
struct CommandLine
{
    // Nothing to start: print this text and end with the exit code (help, version,
    // a refused option).
    struct Answer
    {
        QString text;
        int exitCode = 0;
    };

    std::optional<QString> server;
    std::optional<Answer> answer;

    // Reads the arguments, program name first, as QCoreApplication::arguments() gives them.
    [[nodiscard]] static CommandLine parse(const QStringList &arguments);
};
