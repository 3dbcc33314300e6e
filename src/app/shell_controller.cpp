#include "app/shell_controller.h"

#include "app/services.h"
#include "core/network/wrenhaven_client.h"
#include "core/runtime/guard.h"
#include "core/storage/secure_store.h"
#include "shared/widgets/brief_messages.h"

#include <QCoreApplication>
#include <QTimer>

ShellController::ShellController(QObject *parent)
    : QObject(parent)
{
}

void ShellController::setServices(Services *services)
{
    if (_services == services)
        return;
    if (_services)
        _services->disconnect(this);
    _services = services;
    if (_services) {
        connect(_services, &Services::sessionChanged, this, &ShellController::_updateDestinations);
        connect(&_services->sync(), &SyncEngine::changed, this, &ShellController::_checkRevoked);
        connect(&_services->sync(), &SyncEngine::changed, this, &ShellController::_prefetchWhenFoundAgain);
        _wasOnline = _services->sync().online();
    }
    _updateDestinations();
    emit servicesChanged();
    _checkRevoked();
}

QVariantList ShellController::destinations() const
{
    QVariantList list;
    for (const Destination &destination : _destinations)
        list.append(QVariantMap{{QStringLiteral("key"), destination.key},
                                {QStringLiteral("icon"), destination.icon},
                                {QStringLiteral("label"), destination.translatedLabel()}});
    return list;
}

void ShellController::setSelectedIndex(int index)
{
    if (_selectedIndex == index)
        return;
    _selectedIndex = index;
    emit selectionChanged();
}

int ShellController::currentIndex() const
{
    return _destinations.isEmpty() ? -1 : clampIndex(_selectedIndex, int(_destinations.size()));
}

QString ShellController::currentKey() const
{
    const int index = currentIndex();
    return index < 0 ? QString() : _destinations.at(index).key;
}

ShellController::Layout ShellController::layoutFor(qreal width)
{
    switch (navigationLayout(width)) {
    case NavigationLayout::bottomBar:
        return Layout::BottomBar;
    case NavigationLayout::rail:
        return Layout::Rail;
    case NavigationLayout::extendedRail:
        break;
    }
    return Layout::ExtendedRail;
}

void ShellController::componentComplete()
{
    _complete = true;
    _checkRevoked();
    // A copy of every screen of the user on the device, so that each can be shown
    // offline. After the first screen has asked for its own list.
    QTimer::singleShot(prefetchDelay, this, &ShellController::_prefetch);
}

void ShellController::_prefetchWhenFoundAgain()
{
    const bool online = _services && _services->sync().online();
    const bool foundAgain = online && !_wasOnline;
    _wasOnline = online;
    if (foundAgain && _complete)
        _prefetch();
}

void ShellController::_prefetch()
{
    if (!_services || !_services->session() || _services->sync().signedOut())
        return;
    Guard::run(_services->sync().prefetch(readMethods(_destinations)));
}

void ShellController::_updateDestinations()
{
    // The shell is on its way out once the session is gone; it keeps what it shows.
    if (!_services || !_services->session())
        return;
    const QList<Destination> visible = visibleDestinations(*_services->session());
    const bool same = std::equal(visible.begin(), visible.end(), _destinations.begin(), _destinations.end(),
                                 [](const Destination &a, const Destination &b) { return a.key == b.key; });
    if (same)
        return;
    _destinations = visible;
    emit destinationsChanged();
    emit selectionChanged();
}

void ShellController::_checkRevoked()
{
    if (!_complete || _revocationScheduled || !_services || !_services->sync().signedOut())
        return;
    _revocationScheduled = true;
    // After the frame that is being built, never inside it.
    auto run = [this] { Guard::run(_runRevocation()); };
    if (_window && _window->isExposed()) {
        connect(_window, &QQuickWindow::frameSwapped, this, run, Qt::SingleShotConnection);
        _window->update();
    } else {
        QTimer::singleShot(0, this, run);
    }
}

QCoro::Task<> ShellController::_runRevocation()
{
    QPointer<ShellController> self(this);
    try {
        co_await _handleRevoked(_services, _messages);
    } catch (...) {
        // The next notification of the engine tries again while it still says so.
        if (self)
            _revocationScheduled = false;
        throw;
    }
    // Handled: this shell is on its way out, and the next sign-in makes a new one.
}

QCoro::Task<> ShellController::_handleRevoked(QPointer<Services> services, QPointer<BriefMessages> messages)
{
    QPointer<ShellController> self(this);
    if (!services)
        co_return;
    co_await services->store().clearSession();
    if (!services)
        co_return;
    // No further call may carry the token the server refused.
    services->sync().client().setToken(std::nullopt);
    services->invalidateSession();
    // The root replaces the shell with the sign-in screen; the message belongs to the
    // root, so it stays while that happens.
    if (self && messages)
        messages->show(QCoreApplication::translate("HomeShell", "This device was signed out. Sign in again to carry on."));
}
