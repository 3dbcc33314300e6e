#include "shared/widgets/async_list_controller.h"

#include "shared/widgets/clock.h"
#include "shared/widgets/write_words.h"

#include "app/qml_task.h"
#include "app/services.h"
#include "core/network/api_error.h"
#include "core/runtime/debug_log.h"
#include "core/runtime/guard.h"
#include "data/db/sqlite.h"
#include "data/sync/sync_engine.h"
#include "shared/widgets/stale_notice.h"

#include <QCoro/QCoroTimer>
#include <QScopeGuard>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {
ListParse::Kind parseKind(AsyncListController::Parser parser)
{
    switch (parser) {
    case AsyncListController::Parser::Arrival: return ListParse::Kind::arrival;
    case AsyncListController::Parser::Board: return ListParse::Kind::board;
    case AsyncListController::Parser::Driver: return ListParse::Kind::driver;
    case AsyncListController::Parser::Technician: return ListParse::Kind::technician;
    }
    return ListParse::Kind::arrival;
}

AsyncListController::ErrorKind errorKindOf(const ApiError &failure)
{
    if (dynamic_cast<const ApiOffline *>(&failure))
        return AsyncListController::ErrorKind::Offline;
    if (dynamic_cast<const ApiUnauthenticated *>(&failure))
        return AsyncListController::ErrorKind::Unauthenticated;
    return AsyncListController::ErrorKind::Refused;
}
} // namespace

AsyncListController::AsyncListController(QObject *parent)
    : QObject(parent)
{
    _every.setInterval(defaultReloadEvery);
    connect(&_every, &QTimer::timeout, this, &AsyncListController::_reloadByItself);
    _lostRetry.setSingleShot(true);
    connect(&_lostRetry, &QTimer::timeout, this, &AsyncListController::_reloadByItself);
    // Only the texts are told again: the list and its focus stay as they are.
    connect(this, &AsyncListController::changed, this, &AsyncListController::timeTextsChanged);
    connect(&Clock::instance(), &Clock::moved, this, &AsyncListController::timeTextsChanged);
}

void AsyncListController::setServices(Services *services)
{
    if (_services == services)
        return;
    _services = services;
    emit servicesChanged();
    _watch(_engine());
}

void AsyncListController::setEngine(SyncEngine *engine)
{
    _ownEngine = engine;
    _watch(_engine());
}

void AsyncListController::_watch(SyncEngine *engine)
{
    if (_watched == engine)
        return;
    if (_watched)
        _watched->disconnect(this);
    _watched = engine;
    if (engine) {
        _wasOnline = engine->online();
        connect(engine, &SyncEngine::changed, this, &AsyncListController::_engineChanged);
        connect(engine, &SyncEngine::writesSent, this, &AsyncListController::_reloadByItself);
        connect(engine, &SyncEngine::connectivityChanged, this, &AsyncListController::_tryAgainNow);
    }
    _updateTimer();
}

void AsyncListController::_engineChanged()
{
    const bool online = _watched && _watched->online();
    const bool foundAgain = online && !_wasOnline;
    const bool lost = !online && _wasOnline;
    _wasOnline = online;
    _updateTimer();
    if (foundAgain)
        _reloadByItself();
    else if (lost)
        _followUp();
}

void AsyncListController::setShown(bool shown)
{
    if (_shown == shown)
        return;
    _shown = shown;
    emit shownChanged();
    _updateTimer();
    // Its tries were held while nobody could see it; whoever looks now sees the server's
    // answer as soon as there is one.
    if (_shown && _serverLost() && !_lostRetry.isActive())
        _tryAgainNow();
}

void AsyncListController::setRetryFirst(int ms)
{
    if (ms <= 0 || ms == _retryFirst)
        return;
    _retryFirst = ms;
    if (!_lostRetry.isActive())
        _retryDelay = ms;
    emit retryFirstChanged();
}

std::optional<int> AsyncListController::nextRetryIn() const
{
    if (!_lostRetry.isActive())
        return std::nullopt;
    return _lostRetry.interval();
}

bool AsyncListController::_serverLost() const
{
    // Also a live copy once the engine lost the server on another read: nothing else
    // would read this list again until something found the server.
    if (_watched && !_watched->online() && (_hasResult || _errorKind != ErrorKind::None))
        return true;
    return _hasResult ? _stale : _errorKind == ErrorKind::Offline;
}

void AsyncListController::_followUp()
{
    if (!_serverLost()) {
        _lostRetry.stop();
        _retryDelay = _retryFirst;
        return;
    }
    if (_lostRetry.isActive())
        return;
    _lostRetry.start(_retryDelay);
    _retryDelay = std::min(_retryDelay * 2, std::max(_retryFirst, _every.interval()));
}

void AsyncListController::_tryAgainNow()
{
    // A change of network is the likeliest moment for the server to be back: from here
    // the tries start over at their shortest.
    if (!_serverLost())
        return;
    _lostRetry.stop();
    _retryDelay = _retryFirst;
    if (_shown && _reads == 0)
        _reloadByItself();
    else
        _followUp();
}

void AsyncListController::setReloadEvery(int ms)
{
    if (ms <= 0 || ms == _every.interval())
        return;
    _every.setInterval(ms);
    emit reloadEveryChanged();
}

void AsyncListController::_updateTimer()
{
    const bool run = _shown && _watched && _watched->online();
    if (run && !_every.isActive())
        _every.start();
    else if (!run)
        _every.stop();
}

void AsyncListController::_reloadByItself()
{
    // A list before its first load loads after its first frame; one that is reading now
    // will show the newest answer anyway.
    const bool loadedOnce = _hasResult || _errorKind != ErrorKind::None;
    if (!_shown || !loadedOnce || _reads > 0 || !_engine())
        return;
    Guard::run(reload());
}

QString AsyncListController::updatedText() const
{
    if (!_hasResult || _stale || !_fetchedAt.isValid())
        return QString();
    return tr("Updated %1").arg(WriteWords::when(_fetchedAt, Clock::instance().now()));
}

void AsyncListController::setMethod(const QString &method)
{
    if (_method == method)
        return;
    _method = method;
    emit methodChanged();
}

void AsyncListController::setParser(Parser parser)
{
    if (_parser == parser)
        return;
    _parser = parser;
    emit parserChanged();
}

void AsyncListController::setWindow(QQuickWindow *window)
{
    if (_window == window)
        return;
    _window = window;
    emit windowChanged();
    if (_window && !_firstLoadArmed) {
        _firstLoadArmed = true;
        _loadAfterNextFrame();
    }
}

void AsyncListController::_loadAfterNextFrame()
{
    // Queued: the threaded render loop swaps on its own thread, and the read belongs on
    // this one. The connection dies with this controller, so a screen left before its
    // first frame never reads.
    connect(_window, &QQuickWindow::frameSwapped, this, [this] { Guard::run(reload()); },
            Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
    _window->update();
}

QString AsyncListController::staleText() const
{
    return _stale ? StaleNotice::sentence(_fetchedAt, Clock::instance().now()) : QString();
}

SyncEngine *AsyncListController::_engine() const
{
    if (_services)
        return &_services->sync();
    return _ownEngine;
}

QCoro::QmlTask AsyncListController::refresh()
{
    return toQml(reload());
}

QCoro::Task<> AsyncListController::reload()
{
    SyncEngine *engine = _engine();
    if (!engine)
        throw std::logic_error("a list was asked to load before it had its services");
    const QString method = _method;
    // The engine hands over the answer (live or saved) and keeps nothing of what the
    // parse gives back; the list keeps the server's objects themselves.
    const ListParse::Kind kind = parseKind(_parser);
    QList<QJsonObject> records;
    const SyncEngine::Parser parse = [kind, &records](const QJsonValue &answer) {
        records = ListParse::objectsFor(kind, answer);
        return QVariantList();
    };

    QPointer<AsyncListController> self(this);
    // Only a list that never loaded shows the spinner; one on screen stays while it reloads.
    const bool loading = !_hasResult;
    if (_loading != loading || _stale) {
        _loading = loading;
        emit changed();
    }
    if (++_reads == 1)
        emit readingChanged();
    const auto readEnded = qScopeGuard([self] {
        if (self && --self->_reads == 0)
            emit self->readingChanged();
    });

    try {
        CachedResult result = co_await engine->read(method, parse);
        if (!self)
            co_return;
        // The answer came in one stretch of work on this thread (the reply read, its copy
        // kept on the device); the rows change on the event loop's next turn, so a frame
        // falling due in between (a list being scrolled) is drawn first, not after both.
        co_await QCoro::sleepFor(0ms);
        if (!self)
            co_return;
        _items.setRecords(std::move(records));
        _hasResult = true;
        _stale = result.stale;
        _fetchedAt = result.fetchedAt;
        _errorKind = ErrorKind::None;
        _errorMessage.clear();
        _loading = false;
        emit changed();
        _followUp();
    } catch (const ApiError &failure) {
        if (!self)
            co_return;
        // Kept even while a result is shown, where it is not drawn.
        _errorKind = errorKindOf(failure);
        _errorMessage = failure.message();
        _loading = false;
        emit changed();
        _followUp();
    } catch (const std::exception &failure) {
        // Not the server's doing, but a spinner that never ends tells the user nothing,
        // and the debug log is not where anybody looks.
        debugLog(QStringLiteral("the list %1 could not be loaded (%2).").arg(method, QString::fromUtf8(failure.what())));
        if (!self)
            co_return;
        _errorKind = ErrorKind::Failed;
        _errorMessage = dynamic_cast<const SqliteError *>(&failure)
            ? tr("The server cannot be reached, and the copy of this list saved on this device could not be read.")
            : tr("This list could not be shown. Try again; if it keeps happening, tell whoever looks after "
                 "Wrenhaven in your garage.");
        _loading = false;
        emit changed();
    }
}
