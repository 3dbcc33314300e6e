// Saves pictures of the sign-in screen and the shell at three widths, for people to
// look at. Not a test: scripts/screenshots runs it once for light and once for dark.
// usage: wrenhaven_screenshots OUTPUT_FOLDER SUFFIX
#include "app_harness.h"
#include "app/bootstrap.h"
#include "recording_server.h"
#include "shared/widgets/brief_messages.h"
#include "ui_environment.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QTest>

#include <cstdio>

namespace {

bool shoot(const AppHarness &app, const QString &ready, const QString &path)
{
    if (!QTest::qWaitFor([&] { return app.showing(ready); }, 10'000)) {
        std::fprintf(stderr, "%s did not show\n", qPrintable(ready));
        return false;
    }
    QTest::qWait(400); // let animations settle
    const QImage image = app.window()->grabWindow();
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

bool shootAll(const QString &face, const QString &ready, const QString &folder, const QString &suffix)
{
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
    AppHarness app;
    if (!app.start({900, 700}))
        return false;
    const auto path = [&](const QString &name) {
        return QDir(folder).filePath(QStringLiteral("%1-900-%2.png").arg(name, suffix));
    };
    if (!QTest::qWaitFor([&] { return app.showing(QStringLiteral("loginScreen")); }, 10'000))
        return false;

    app.typeInto(QStringLiteral("deviceNameField"), QString());
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("loginScreen"), path(QStringLiteral("sign-in-problems"))))
        return false;

    // Nothing listens on the discard port, so the sign-in fails as offline.
    app.typeInto(QStringLiteral("emailField"), QStringLiteral("tech@wrenhaven.demo"));
    app.typeInto(QStringLiteral("passwordField"), QStringLiteral("tech-demo"));
    app.typeInto(QStringLiteral("deviceNameField"), QStringLiteral("Bay 3 tablet"));
    app.click(QStringLiteral("serverToggle"));
    app.typeInto(QStringLiteral("serverField"), QStringLiteral("http://127.0.0.1:9"));
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("errorBox"), path(QStringLiteral("sign-in-error"))))
        return false;

    RecordingServer silent; // answers nothing, so the sign-in stays under way
    app.typeInto(QStringLiteral("serverField"), silent.url());
    app.click(QStringLiteral("signInButton"));
    if (!shoot(app, QStringLiteral("busySpinner"), path(QStringLiteral("sign-in-busy"))))
        return false;

    QObject *messages = app.window()->property("briefMessages").value<QObject *>();
    QMetaObject::invokeMethod(messages, "show",
                              Q_ARG(QString, QStringLiteral("This device was signed out. Sign in again to carry on.")),
                              Q_ARG(BriefMessages::Tone, BriefMessages::Tone::Normal));
    return shoot(app, QStringLiteral("briefMessageBar"), path(QStringLiteral("signed-out")));
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: wrenhaven_screenshots OUTPUT_FOLDER SUFFIX\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString suffix = QString::fromLocal8Bit(argv[2]);
    QTemporaryDir data;
    useOwnDataFolders(data);
    QDir().mkpath(folder);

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
    return 0;
}
