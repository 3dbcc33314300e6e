#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

// The real program (WRENHAVEN_PROGRAM, defined by the test's target) under the test's X
// server. Driven, it is steered through its test input (WRENHAVEN_TEST_DRIVE): one
// command a line, one answer a line. Its error output is passed on, unless the test
// reads it (`readErrors`).
class DrivenProgram
{
public:
#ifdef WRENHAVEN_PROGRAM
    explicit DrivenProgram(bool driven = true, bool readErrors = false)
        : DrivenProgram(QStringLiteral(WRENHAVEN_PROGRAM), {}, driven, readErrors)
    {
    }
#endif
    // Another program, or the program through a runner (Wine).
    DrivenProgram(const QString &program, const QStringList &arguments, bool driven, bool readErrors)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (driven)
            environment.insert(QStringLiteral("WRENHAVEN_TEST_DRIVE"), QStringLiteral("1"));
        _process.setProcessEnvironment(environment);
        if (!readErrors)
            _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(program, arguments);
        _process.waitForStarted();
    }
    ~DrivenProgram() { kill(); }
    DrivenProgram(const DrivenProgram &) = delete;
    DrivenProgram &operator=(const DrivenProgram &) = delete;

    // How long one command may wait for its answer (a program under Wine starts slowly).
    void setAnswerTimeout(int timeoutMs) { _answerTimeoutMs = timeoutMs; }

    [[nodiscard]] bool running() const { return _process.state() == QProcess::Running; }
    [[nodiscard]] qint64 processId() const { return _process.processId(); }

    QString ask(const QString &command)
    {
        if (!running())
            return QStringLiteral("gone");
        _process.write((command + QLatin1Char('\n')).toUtf8());
        QDeadlineTimer deadline(_answerTimeoutMs);
        while (!_process.canReadLine() && !deadline.hasExpired() && running())
            _process.waitForReadyRead(50);
        return QString::fromUtf8(_process.readLine()).trimmed();
    }

    // Asks until the answer is the one expected.
    bool await(const QString &command, const QString &expected, int timeoutMs = 15'000)
    {
        QDeadlineTimer deadline(timeoutMs);
        QString answer;
        while (!deadline.hasExpired() && running()) {
            answer = ask(command);
            if (answer == expected)
                return true;
            QTest::qWait(40);
        }
        qWarning("\"%s\" answered \"%s\", not \"%s\"", qPrintable(command), qPrintable(answer), qPrintable(expected));
        return false;
    }

    // True once the program's window is up and the outbox can be counted.
    bool awaitUp(int timeoutMs = 20'000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && running()) {
            if (ask(QStringLiteral("pending")).contains(QLatin1Char(' ')))
                return true;
            QTest::qWait(20);
        }
        return false;
    }

    // True when the program ended by itself with this exit code.
    bool awaitExit(int code, int timeoutMs = 20'000)
    {
        if (!_process.waitForFinished(timeoutMs))
            return false;
        return _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == code;
    }

    // Waits for a line on the error output that holds the text (with `readErrors`).
    bool awaitError(const QString &text, int timeoutMs = 20'000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && running()) {
            _errors += _process.readAllStandardError();
            if (QString::fromUtf8(_errors).contains(text))
                return true;
            _process.waitForReadyRead(50);
        }
        return false;
    }

    // The error output read so far.
    [[nodiscard]] QString errors() const { return QString::fromUtf8(_errors); }

    void kill()
    {
        if (_process.state() == QProcess::NotRunning)
            return;
        _process.kill(); // SIGKILL: nothing of the program's own runs after it
        _process.waitForFinished(5'000);
    }

private:
    QProcess _process;
    QByteArray _errors;
    int _answerTimeoutMs = 10'000;
};
