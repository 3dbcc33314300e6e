/*
 * Turns the arguments into either a text to print with an exit code, or the settings to start
 * with. The first check that applies decides, so --help next to an unknown option is still
 * refused.
 */
#include "app/command_line.h"

#include "core/config/server_address.h"

#include <QCommandLineParser>
#include <QCoreApplication>

CommandLine CommandLine::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Wrenhaven, the garage staff client."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The help text reads defaultUrl() before bootstrap() puts the --server value in its place.
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("The server offered at sign-in until another is entered there, in place of the build's "
                       "default %1: an https origin, or http for this computer only.")
            .arg(ServerAddress::defaultUrl()),
        QStringLiteral("URL"));
    parser.addOption(server);

    CommandLine line;
    // Exit code 2, being nonzero, makes bootstrap() print the text to stderr.
    const auto refuse = [&](const QString &why) {
        line.answer = Answer{QStringLiteral("wrenhaven: %1\n").arg(why), 2};
        return line;
    };
    // parse() only reports errors, where process() would print and end the program itself.
    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument \"%1\"; see --help.").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        line.answer = Answer{parser.helpText(), 0};
        return line;
    }
    if (parser.isSet(version)) {
        // Needs configureApplication() to have run, which sets this name and version.
        line.answer = Answer{QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                           QCoreApplication::applicationVersion()),
                             0};
        return line;
    }
    if (parser.isSet(server)) {
        const QStringList values = parser.values(server);
        // The parser accepts repeats, and value() would silently take the last.
        if (values.size() > 1)
            return refuse(QStringLiteral("--server was given more than once."));
        const QString problem = ServerAddress::problem(values.first());
        if (!problem.isEmpty())
            return refuse(QStringLiteral("--server: %1").arg(problem));
        // Without --server this stays unset and bootstrap() keeps the default address.
        line.server = ServerAddress::origin(values.first());
    }
    return line;
}
