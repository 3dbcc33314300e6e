/*
 * Feeds the settings screen from the services it is given and carries out the screen's actions.
 * Signals from the session, the sync engine and the clock lead to small readers that build a
 * value, compare it with the one held and emit only on a difference; the summary line draws on
 * both the outbox model and the held counts, so it is rebuilt after either is read. Actions that
 * ask the user first run as free coroutines holding guarded pointers, because the screen or the
 * services can go away while a dialog is open or a request is running.
 */
#include "features/settings/settings_controller.h"

#include "data/db/local_db.h"
#include "shared/widgets/sync_banner.h"

#include "app/navigation.h"
#include "app/qml_task.h"
#include "core/network/api_error.h"
#include "core/runtime/guard.h"
#include "core/storage/secure_store.h"
#include "data/sync/sync_engine.h"
#include "shared/widgets/brief_messages.h"
#include "shared/widgets/clock.h"
#include "shared/widgets/confirm.h"
#include "shared/widgets/refused_writes.h"
#include "shared/widgets/send_write.h"
#include "shared/widgets/write_words.h"

#include <QCoro/QCoroSignal>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTimer>

#include <limits>

SettingsController::SettingsController(QObject *parent)
    : QObject(parent)
{
    // Runs on by itself and reports through versionChanged; the rest of the constructor does not
    // wait for it.
    Guard::run(_readVersion());
    connect(&Clock::instance(), &Clock::moved, this, &SettingsController::_clockMoved);
    _outbox.setNow(Clock::instance().now());
    _summarise();
}

void SettingsController::_clockMoved()
{
    _outbox.setNow(Clock::instance().now());
    // Each compares and tells only what changed: once a day, at most, for these.
    _readHeld();
    _readSavedCopies();
}

// Works from the counts the outbox model took at its last reload and the held totals of the last
// _readHeld, so call it after either has changed.
void SettingsController::_summarise()
{
    // A damaged table of waiting writes counts as empty; the summary must not call that sent.
    const bool unreadable = _services && _services->sync().queueFault() == SyncEngine::QueueFault::damaged;
    const QString summary = outboxSummary({_outbox.pendingCount(), _outbox.failedCount(), _heldForPeople, _heldForServers,
                                           _outbox.anyDiscarded(), unreadable});
    if (summary == _summary)
        return;
    _summary = summary;
    emit summaryChanged();
}

void SettingsController::setServices(Services *services)
{
    if (_services == services)
        return;
    if (_services) {
        // Both senders are cut off before the pointer changes; otherwise the former services would
        // go on driving this controller.
        _services->disconnect(this);
        _services->sync().disconnect(this);
    }
    _services = services;
    if (_services) {
        connect(_services, &Services::sessionChanged, this, &SettingsController::sessionChanged);
        // The held writes' buttons name the person signed in.
        connect(_services, &Services::sessionChanged, this, &SettingsController::_readHeld);
        connect(_services, &Services::sessionChanged, this, &SettingsController::_readSavedCopies);
        connect(&_services->sync(), &SyncEngine::saved, this, &SettingsController::_readSavedCopies);
        connect(&_services->sync(), &SyncEngine::changed, this, &SettingsController::_engineChanged);
        connect(&_services->sync(), &SyncEngine::heldChanged, this, &SettingsController::_readHeld);
    }
    // The model takes its counts first, since _readHeld ends in _summarise, which reads them. The
    // signals come after, when the getters already answer from the new services.
    _outbox.setOutbox(_services ? &_services->sync().outbox() : nullptr);
    _readHeld();
    _readSavedCopies();
    emit servicesChanged();
    emit sessionChanged();
    _engineChanged();
}

QString SettingsController::userLine() const
{
    if (!_services || !_services->session())
        return tr("Not signed in");
    return _services->displayName();
}

QString SettingsController::rolesText() const
{
    return _services && _services->session() ? rolesLine(_services->roles()) : QString();
}

QString SettingsController::serverAddress() const
{
    return _services ? _services->store().siteUrl() : QString();
}

QString SettingsController::envLabel() const
{
    return _services ? _services->envLabel() : QString();
}

void SettingsController::_engineChanged()
{
    // Without services there is nothing to be cut off from, so this counts as online and without a
    // fault.
    const bool online = _services ? _services->sync().online() : true;
    const QString fault = _services ? ::queueFaultText(_services->sync().queueFault(), LocalDb::folder()) : QString();
    // The fault text has no signal of its own: onlineChanged speaks for both.
    if (online != _online || fault != _queueFaultText) {
        _online = online;
        _queueFaultText = fault;
        emit onlineChanged();
    }
    _reloadLater();
}

void SettingsController::_reloadLater()
{
    // A drain tells of every write it sends; the list is read again once for all of
    // those that arrive before the next frame.
    if (_reloadQueued)
        return;
    _reloadQueued = true;
    // A zero timer fires once control is back in the event loop, so several changes in a row end
    // in one reload. Giving this as context drops the call if the controller is destroyed first.
    QTimer::singleShot(0, this, [this] {
        _reloadQueued = false;
        // The counts the engine last told of, so that the list and the banner agree.
        if (_services)
            _outbox.reload(_services->sync().pendingCount(), _services->sync().failedCount());
        else
            _outbox.reload();
        _summarise();
    });
}

// Builds the list and the totals in one pass. The totals add up the writes in the groups, not the
// groups: one of 3 for this server and one of 2 for another give 3 and 2.
void SettingsController::_readHeld()
{
    QVariantList held;
    int forPeople = 0;
    int forServers = 0;
    if (_services) {
        const QDateTime now = Clock::instance().now();
        for (const Outbox::HeldGroup &group : _services->sync().outbox().held(heldListed)) {
            held.append(heldGroupView(group, _services->displayName(), now));
            (group.sameServer ? forPeople : forServers) += group.count;
        }
    }
    _heldForPeople = forPeople;
    _heldForServers = forServers;
    // Comes before the early return below and makes its own comparison, so the summary does not
    // depend on whether the list changed.
    _summarise();
    if (held == _held)
        return;
    _held = std::move(held);
    emit heldChanged();
}

void SettingsController::_readSavedCopies()
{
    QVariantList copies;
    if (_services && _services->session()) {
        const QDateTime now = Clock::instance().now();
        for (const Destination &destination : visibleDestinations(*_services->session())) {
            // The saved copy is looked up by the destination's method, so one without a method has
            // no line here.
            if (destination.method.isEmpty())
                continue;
            copies.append(QVariantMap{{QStringLiteral("label"), destination.translatedLabel()},
                                      {QStringLiteral("text"), savedCopyText(_services->sync().savedAt(destination.method), now)}});
        }
    }
    if (copies == _savedCopies)
        return;
    _savedCopies = std::move(copies);
    emit savedCopiesChanged();
}

// The controller may be gone by the time the version arrives, so self is tested before any member
// is touched. When no version is found, the value stays as it was and nothing is emitted.
QCoro::Task<> SettingsController::_readVersion()
{
    QPointer<SettingsController> self(this);
    const std::optional<AppVersion> version = co_await applicationVersion();
    if (!self || version == _version)
        co_return;
    _version = version;
    emit versionChanged();
}

// Starts a drain and returns at once; what it sends shows up through the engine's changed signal.
void SettingsController::sendNow()
{
    if (!_services)
        return;
    Guard::run(_services->sync().drain());
}

namespace {
// The pointers are taken by value, as are the arguments of the coroutines below: they are then
// kept in the coroutine's own frame and outlast the caller, and a QPointer turns null when its
// object is destroyed.
QCoro::Task<> refusedDialog(QPointer<QQuickItem> screen, QPointer<Services> services)
{
    if (screen && services)
        co_await showRefusedDialog(screen, *services);
}
} // namespace

QCoro::QmlTask SettingsController::dealWithRefused(QQuickItem *screen)
{
    return toQml(refusedDialog(screen, _services));
}

QCoro::QmlTask SettingsController::sendAgain(QQuickItem *screen, const QString &id)
{
    return toQml(sendAgainAndTell(_services ? &_services->sync() : nullptr, {id}, screen));
}

namespace {
QCoro::Task<> discardOne(QPointer<QQuickItem> screen, QPointer<Services> services, QString id, QString label)
{
    if (!services)
        co_return;
    QPointer<SyncEngine> engine(&services->sync());
    co_await discardRefusedAfterAsking(engine, std::move(id), std::move(label), std::move(screen));
}

// Asks first, then hands the writes over under the name of the user signed in. For several writes
// the first arg call puts the count in for %3 and sets %1 and %2 back as they were, so that the
// outer call fills in both names for either wording.
QCoro::Task<> adopt(QPointer<QQuickItem> screen, QPointer<Services> services, QString ownerId, QString ownerName, int count)
{
    if (!services)
        co_return;
    const auto tr = [](const char *text) { return QCoreApplication::translate("SettingsScreen", text); };
    const QString me = services->displayName();
    // Built before the co_await: g++ 12 mishandles temporaries in an expression that holds one.
    Confirmation question{QStringLiteral("adoptHeld"), tr("Send %1's changes as yours?").arg(ownerName),
                          (count == 1 ? tr("The server will record this change as made by %1, not by %2. Send it "
                                           "only if %2 will not sign in on this tablet again.")
                                      : tr("The server will record these %3 as made by %1, not by %2. Send them only "
                                           "if %2 will not sign in on this tablet again.")
                                            .arg(QStringLiteral("%1"), QStringLiteral("%2"), WriteWords::changes(count)))
                              .arg(me, ownerName),
                          tr("Send as %1").arg(me), tr("Cancel"), {}, {}};
    // The dialog can stay open for long, so the services are tested again after it. An empty
    // ownerId is passed on as nullopt.
    const bool consent = co_await askToConfirm(screen, std::move(question));
    if (consent && services)
        services->sync().adoptHeld(ownerId.isEmpty() ? std::nullopt : std::optional<QString>(ownerId));
}

// Label and names go in with a single arg call, which fills all places at once; a label that
// itself contains "%2" is shown as it is.
QCoro::Task<> dropHeld(QPointer<QQuickItem> screen, QPointer<Services> services, QString id, QString label, QString ownerName)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("SettingsScreen", text); };
    Confirmation question{QStringLiteral("discardHeld"), tr("Discard %1's change?").arg(ownerName),
                          tr("“%1”, made by %2, will not be sent. It cannot be brought back.").arg(label, ownerName),
                          tr("Discard"), tr("Keep it"), {}, {}};
    const bool consent = co_await askToConfirm(screen, std::move(question));
    if (consent && services)
        services->sync().discardHeld(id);
}
} // namespace

QCoro::QmlTask SettingsController::discardRefused(QQuickItem *screen, const QString &id, const QString &label)
{
    return toQml(discardOne(screen, _services, id, label));
}

QCoro::QmlTask SettingsController::adoptHeld(QQuickItem *screen, const QString &ownerId, const QString &ownerName, int count)
{
    return toQml(adopt(screen, _services, ownerId, ownerName, count));
}

QCoro::QmlTask SettingsController::discardHeld(QQuickItem *screen, const QString &id, const QString &label,
                                               const QString &ownerName)
{
    return toQml(dropHeld(screen, _services, id, label, ownerName));
}

// The coroutine is given the services rather than this controller, so it can finish after the
// screen and its controller are gone.
QCoro::QmlTask SettingsController::signOut(QQuickItem *screen)
{
    return toQml(signOutDevice(screen, _services));
}

namespace {
// How many writes of each kind, waiting and refused, the sign-out warning names; the
// rest are counted.
constexpr int signOutNamed = 3;
} // namespace

// Asks if anything is unsent, tells the server, then clears the stored session, the token in
// memory and the running session, in that order. With nothing waiting or refused there is no
// question. Each wait is followed by a new test of the services, and if they are gone the rest is
// left undone.
QCoro::Task<> signOutDevice(QPointer<QQuickItem> screen, QPointer<Services> services)
{
    if (!services)
        co_return;
    // Everything the sign-out needs is taken now: the screen goes away on the way.
    QPointer<SyncEngine> engine(&services->sync());
    // A plain reference into the services, used further down only after they have been found still
    // alive.
    SecureStore &store = services->store();
    const QPointer<BriefMessages> messages = messageHostOf(screen);

    // Refused writes count as much as waiting ones: they stay on the device, unsent.
    if (engine->pendingCountForWarning() > 0 || engine->outbox().failedCount() > 0) {
        // Counted again as the dialog is built, in case a drain ran since the press; the
        // first few of each kind are named as everywhere else.
        const int pending = engine->pendingCountForWarning();
        const int refused = engine->outbox().failedCount();
        // Starting from the lowest possible number gives the head of the queue, at most
        // signOutNamed labels. It captures by reference, which holds because both calls are made
        // before the next co_await.
        const auto firstLabels = [&](Outbox::State state) {
            QStringList labels;
            for (const Outbox::Listed &listed : engine->outbox().listFrom(state, std::numeric_limits<qint64>::min(), signOutNamed))
                labels.append(listed.op.label);
            return labels;
        };
        Confirmation question{QStringLiteral("signOut"),
                              signOutWarningTitle(pending),
                              signOutWarningText(pending, refused, firstLabels(Outbox::State::pending),
                                                 firstLabels(Outbox::State::failed)),
                              QCoreApplication::translate("SettingsScreen", "Sign out anyway"),
                              QCoreApplication::translate("SettingsScreen", "Stay"), QStringLiteral("signOutAnyway"),
                              QStringLiteral("signOutStay")};
        const bool consent = co_await askToConfirm(screen, std::move(question));
        // The engine is tested as well, since the request below goes through it.
        if (!consent || !services || !engine)
            co_return;
    }

    // The request goes out while the client still has its token. An ApiError, such as one met
    // offline, does not stop the sign-out: the user is told and the device goes on to clear its
    // session. Any other exception would leave here with the session still stored.
    try {
        co_await engine->client().call(QStringLiteral("wrenhaven.mobile.sign_out"));
    } catch (const ApiError &) {
        if (messages)
            messages->show(QCoreApplication::translate(
                "SettingsScreen", "Signed out on this device. Revoke it from the desk as well when you can."));
    }
    if (!services)
        co_return;
    // The stored session goes first, and the token in memory only once that is done.
    co_await store.clearSession();
    if (!services)
        co_return;
    services->sync().client().setToken(std::nullopt);
    // Comes last, so that whoever reacts to the end of the session finds the store and the client
    // already cleared.
    services->invalidateSession();
}

#include "settings_controller.moc"
