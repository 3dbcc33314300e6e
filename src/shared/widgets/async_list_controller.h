#pragma once

#include "app/services.h"
#include "shared/widgets/list_parse.h"
#include "shared/widgets/record_list_model.h"

#include <QCoro/QCoroQmlTask>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <optional>

class SyncEngine;

// What a list screen shows, and its reload: the last result (live or from the cache),
// the failure of the last read that failed, and whether the spinner stands in for
// everything. A result, once there, is never taken away by a failure.
class AsyncListController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString method READ method WRITE setMethod NOTIFY methodChanged)
    Q_PROPERTY(Parser parser READ parser WRITE setParser NOTIFY parserChanged)
    // The window the list is drawn in: the first load starts after its next frame.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool reading READ reading NOTIFY readingChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY changed)
    Q_PROPERTY(RecordListModel *items READ items CONSTANT)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(bool stale READ stale NOTIFY changed)
    Q_PROPERTY(QDateTime fetchedAt READ fetchedAt NOTIFY changed)
    // Read afresh whenever the state changes or the clock moves, so the age keeps up.
    Q_PROPERTY(QString staleText READ staleText NOTIFY timeTextsChanged)
    // "Updated 10:42" (or "Updated yesterday 18:07") while the list shown is live; empty otherwise.
    Q_PROPERTY(QString updatedText READ updatedText NOTIFY timeTextsChanged)
    Q_PROPERTY(ErrorKind errorKind READ errorKind NOTIFY changed)
    // Whether a person can see the list now: the page on show in a window that is shown
    // and not minimised. Only then does it reload by itself.
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    // How often a list on show reloads itself while the device is online, in ms.
    Q_PROPERTY(int reloadEvery READ reloadEvery WRITE setReloadEvery NOTIFY reloadEveryChanged)
    // How soon a list that lost the server (a saved copy, or the offline panel) first
    // tries it again by itself, in ms; each further try waits twice as long, up to
    // reloadEvery.
    Q_PROPERTY(int retryFirst READ retryFirst WRITE setRetryFirst NOTIFY retryFirstChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    enum class Parser { Arrival, Board, Driver, Technician };
    Q_ENUM(Parser)
    // Failed: anything else went wrong (an answer of the wrong shape, a saved copy that
    // cannot be read); the message says so in words.
    enum class ErrorKind { None, Offline, Refused, Unauthenticated, Failed };
    Q_ENUM(ErrorKind)

    static constexpr int defaultReloadEvery = 60'000;
    static constexpr int defaultRetryFirst = 5'000;

    explicit AsyncListController(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);
    // Where there is no container (tests, benchmarks): read through this engine.
    void setEngine(SyncEngine *engine);
    [[nodiscard]] QString method() const { return _method; }
    void setMethod(const QString &method);
    [[nodiscard]] Parser parser() const { return _parser; }
    void setParser(Parser parser);
    [[nodiscard]] QQuickWindow *window() const { return _window; }
    void setWindow(QQuickWindow *window);

    [[nodiscard]] bool loading() const { return _loading; }
    [[nodiscard]] bool reading() const { return _reads > 0; }
    [[nodiscard]] bool hasResult() const { return _hasResult; }
    [[nodiscard]] RecordListModel *items() { return &_items; }
    [[nodiscard]] bool empty() const { return _hasResult && _items.count() == 0; }
    [[nodiscard]] bool stale() const { return _stale; }
    [[nodiscard]] QDateTime fetchedAt() const { return _fetchedAt; }
    [[nodiscard]] QString staleText() const;
    [[nodiscard]] QString updatedText() const;
    [[nodiscard]] bool shown() const { return _shown; }
    void setShown(bool shown);
    [[nodiscard]] int reloadEvery() const { return _every.interval(); }
    void setReloadEvery(int ms);
    [[nodiscard]] int retryFirst() const { return _retryFirst; }
    void setRetryFirst(int ms);
    // The wait before the next try while the server is lost; none while the list is live.
    [[nodiscard]] std::optional<int> nextRetryIn() const;
    [[nodiscard]] ErrorKind errorKind() const { return _errorKind; }
    [[nodiscard]] QString errorMessage() const { return _errorMessage; }

    // Reads the list again. Completes when the read has ended, whichever way; every
    // failure ends the spinner and is kept for the error panel.
    Q_INVOKABLE QCoro::QmlTask refresh();
    // The same, for C++.
    [[nodiscard]] QCoro::Task<> reload();

signals:
    void servicesChanged();
    void methodChanged();
    void parserChanged();
    void windowChanged();
    void changed();
    // The state changed or the clock moved: the texts told against the time are read again.
    void timeTextsChanged();
    void readingChanged();
    void shownChanged();
    void reloadEveryChanged();
    void retryFirstChanged();

private:
    [[nodiscard]] SyncEngine *_engine() const;
    void _loadAfterNextFrame();
    // Follows the engine: a reload when it finds the server again or a pass sent writes.
    void _watch(SyncEngine *engine);
    void _engineChanged();
    // A reload nobody asked for: only on show, only when none is running.
    void _reloadByItself();
    void _updateTimer();
    // Whether what is shown stands in for an answer the server did not give.
    [[nodiscard]] bool _serverLost() const;
    // After each read: live, the tries stop; lost, the next try is set, each further
    // one later, so a server that stays away is not asked every few seconds for hours.
    void _followUp();
    void _tryAgainNow();

    QPointer<Services> _services;
    QPointer<SyncEngine> _ownEngine;
    QString _method;
    Parser _parser = Parser::Arrival;
    QPointer<QQuickWindow> _window;
    bool _firstLoadArmed = false;

    RecordListModel _items;
    bool _loading = true;
    bool _hasResult = false;
    bool _stale = false;
    QDateTime _fetchedAt;
    ErrorKind _errorKind = ErrorKind::None;
    QString _errorMessage;
    int _reads = 0;
    bool _shown = false;
    bool _wasOnline = true;
    QTimer _every;
    QTimer _lostRetry;
    int _retryFirst = defaultRetryFirst;
    int _retryDelay = defaultRetryFirst;
    QPointer<SyncEngine> _watched;
};
