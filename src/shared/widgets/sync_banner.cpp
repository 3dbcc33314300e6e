/*
 * Turns the sync engine's state into the banner under the screens, in two layers. bannerView is a
 * plain function of its arguments that picks ground, texts and button; the controller calls it
 * with the engine's current values whenever the engine signals a change or the services are
 * replaced. The result is held as one value, which the QML properties read, and a differing one is
 * announced with a single viewChanged.
 */
#include "shared/widgets/sync_banner.h"

#include "app/services.h"
#include "app/startup_advice.h"
#include "data/db/local_db.h"
#include "core/runtime/guard.h"
#include "data/sync/sync_engine.h"

#include <QCoreApplication>
#include <QDir>

QString queueFaultText(SyncEngine::QueueFault fault, const QString &folder)
{
    // There is no default label, so a compiler that warns about unhandled enumerators points here
    // when a fault is added.
    switch (fault) {
    case SyncEngine::QueueFault::diskFull:
        return QCoreApplication::translate("SyncBanner", "Sending paused: the disk is full. Free some space on the disk that "
                                                         "holds %1; sending starts again by itself once there is room.")
            .arg(QDir::toNativeSeparators(folder));
    case SyncEngine::QueueFault::damaged:
        return QCoreApplication::translate("SyncBanner", "Sending stopped: the list of writes waiting on this device is "
                                                         "damaged. %1")
            .arg(startupAdvice(FailureCause::databaseDamaged, folder));
    case SyncEngine::QueueFault::none:
        break;
    }
    return {};
}

BannerView bannerView(bool online, int pendingCount, int failedCount, bool sendingStopped, SyncEngine::QueueFault fault,
                      const QString &folder)
{
    BannerView view;
    const bool stopped = sendingStopped || fault != SyncEngine::QueueFault::none;
    // Being offline is enough to show the banner, even with nothing queued; a hidden view keeps
    // its default values.
    if (online && pendingCount <= 0 && failedCount <= 0 && !stopped)
        return view;
    view.visible = true;
    // Refusal outranks warning: offline with one failed write takes the refusal ground, while the
    // status text still says offline.
    view.ground = failedCount > 0 || stopped ? BannerView::Ground::refusal
                  : !online       ? BannerView::Ground::warning
                                  : BannerView::Ground::brand;

    QStringList parts;
    // A known fault replaces the general stopped message, so the two never appear together.
    if (fault != SyncEngine::QueueFault::none)
        parts.append(queueFaultText(fault, folder));
    else if (sendingStopped)
        parts.append(QCoreApplication::translate(
            "SyncBanner", "Sending stopped: this device could not take a sent write off its queue. Restart Wrenhaven"));
    if (!online)
        parts.append(QCoreApplication::translate("SyncBanner", "Offline — working on this device"));
    if (pendingCount > 0)
        parts.append(QCoreApplication::translate("SyncBanner", "%1 waiting to send").arg(pendingCount));
    view.statusText = parts.join(QStringLiteral(" · "));

    if (failedCount > 0)
        view.attentionText = QCoreApplication::translate("SyncBanner", "%1 need attention").arg(failedCount);
    // Sending while offline would only fail again; the drain starts by itself when the
    // connection returns.
    // A full disk is tried again by itself; "Send now" would only meet it at once.
    view.showSendNow = online && pendingCount > 0 && fault != SyncEngine::QueueFault::diskFull;
    return view;
}

SyncBannerController::SyncBannerController(QObject *parent)
    : QObject(parent)
{
}

void SyncBannerController::setServices(Services *services)
{
    if (_services == services)
        return;
    // Without this the old engine would go on triggering updates here after the switch.
    if (_engine)
        _engine->disconnect(this);
    _services = services;
    _engine = services ? &services->sync() : nullptr;
    if (_engine)
        connect(_engine, &SyncEngine::changed, this, &SyncBannerController::_update);
    // Handlers of this signal still read the previous view; _update replaces it afterwards.
    emit servicesChanged();
    _update();
}

SyncBannerController::Ground SyncBannerController::ground() const
{
    switch (_view.ground) {
    case BannerView::Ground::warning:
        return Ground::Warning;
    case BannerView::Ground::refusal:
        return Ground::Refusal;
    case BannerView::Ground::brand:
        break;
    }
    return Ground::Brand;
}

void SyncBannerController::sendNow()
{
    if (_engine)
        Guard::run(_engine->drain());
}

void SyncBannerController::_update()
{
    // With no engine the default view hides the banner.
    const BannerView view = _engine ? bannerView(_engine->online(), _engine->pendingCount(), _engine->failedCount(),
                                                 _engine->sendingStopped(), _engine->queueFault(), LocalDb::folder())
                                    : BannerView{};
    // The engine notifies after every count, changed or not; redraw only on a change.
    if (view == _view)
        return;
    // Stored before the signal, since the property getters read _view when QML reacts.
    _view = view;
    emit viewChanged();
}
