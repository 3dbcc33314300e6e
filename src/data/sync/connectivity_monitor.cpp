/*
 * Turns Qt's shared network information into the monitor's changed signal. Once subscribed, a
 * change of reachability or of transport medium runs the same report, which reads both states
 * afresh.
 */
#include "data/sync/connectivity_monitor.h"

#include <QMetaEnum>
#include <QNetworkInformation>

#include <stdexcept>

void NetworkInformationMonitor::subscribe()
{
    // The default backend needs NetworkManager; the reachability feature also works
    // with the plain glib backend.
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        throw std::runtime_error("no network information backend with reachability is available");
    auto *info = QNetworkInformation::instance();
    _reachability = connect(info, &QNetworkInformation::reachabilityChanged, this, &NetworkInformationMonitor::_report);
    _medium = connect(info, &QNetworkInformation::transportMediumChanged, this, &NetworkInformationMonitor::_report);
}

void NetworkInformationMonitor::unsubscribe()
{
    disconnect(_reachability);
    disconnect(_medium);
}

void NetworkInformationMonitor::_report()
{
    const auto *info = QNetworkInformation::instance();
    // Reachability is asked first, since a medium alone does not say that there is a connection.
    // Otherwise the enum's key goes out in lower case: Ethernet becomes "ethernet", Unknown
    // becomes "unknown".
    if (info->reachability() == QNetworkInformation::Reachability::Disconnected) {
        emit changed({QStringLiteral("none")});
        return;
    }
    const QMetaEnum media = QMetaEnum::fromType<QNetworkInformation::TransportMedium>();
    emit changed({QString::fromLatin1(media.valueToKey(int(info->transportMedium()))).toLower()});
}
