#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QWindow;

// One program per data folder. Two copies on one database would each count and send
// the same queue, in no agreed order. The first copy holds a lock file in the data
// folder for as long as it runs (the system lets it go when the process dies, however
// it dies) and listens for later copies, which hand over to it: its window comes to
// the front and they end. A later copy touches neither the database nor the secure
// storage before it knows it is alone.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Outcome {
        alone,       // this copy holds the lock (or none can be taken here: start-up says why)
        handedOver,  // the running copy has brought its window to the front
        unreachable, // another copy holds the lock but does not answer
    };

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    [[nodiscard]] Outcome claim();

    // The window a later copy brings to the front.
    void setWindow(std::function<QWindow *()> window) { _window = std::move(window); }

    // How many times a later copy has brought this one's window to the front.
    [[nodiscard]] static int frontedCount();

    // The text shown when another copy holds the folder and cannot be reached.
    [[nodiscard]] static QString alreadyOpenText();

private:
    [[nodiscard]] bool _handOver() const;
    // The lock is kept by a copy on this computer that is no longer running.
    [[nodiscard]] bool _heldByEndedCopy() const;
    void _listen();
    void _bringToFront();

    QString _folder;
    QString _serverName;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer _server;
    std::function<QWindow *()> _window;
};
