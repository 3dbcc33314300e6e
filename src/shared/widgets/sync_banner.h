#pragma once

#include "app/services.h"
#include "data/sync/sync_engine.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

// What the strip under every screen says about the write queue, decided from the
// engine's observable values.
struct BannerView
{
    enum class Ground { brand, warning, refusal };

    bool visible = false;
    Ground ground = Ground::brand;
    QString statusText;    // empty: no status text
    QString attentionText; // empty: no attention button
    bool showSendNow = false;

    friend bool operator==(const BannerView &, const BannerView &) = default;
};

// `sendingStopped`: the engine stopped sending because its queue cannot be changed;
// `fault` says why when the cause is known, `folder` where the queue's file lies.
[[nodiscard]] BannerView bannerView(bool online, int pendingCount, int failedCount, bool sendingStopped = false,
                                    SyncEngine::QueueFault fault = SyncEngine::QueueFault::none,
                                    const QString &folder = {});
// The words for a fault of the queue's own file: what happened and what to do.
[[nodiscard]] QString queueFaultText(SyncEngine::QueueFault fault, const QString &folder);

// The banner's state for QML: follows the engine and redraws whenever it notifies.
class SyncBannerController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY viewChanged)
    Q_PROPERTY(Ground ground READ ground NOTIFY viewChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY viewChanged)
    Q_PROPERTY(QString attentionText READ attentionText NOTIFY viewChanged)
    Q_PROPERTY(bool showSendNow READ showSendNow NOTIFY viewChanged)

public:
    enum class Ground { Brand, Warning, Refusal };
    Q_ENUM(Ground)

    explicit SyncBannerController(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);

    [[nodiscard]] bool shown() const { return _view.visible; }
    [[nodiscard]] Ground ground() const;
    [[nodiscard]] QString statusText() const { return _view.statusText; }
    [[nodiscard]] QString attentionText() const { return _view.attentionText; }
    [[nodiscard]] bool showSendNow() const { return _view.showSendNow; }

    // Starts a drain pass; the engine ignores it while one is running.
    Q_INVOKABLE void sendNow();

signals:
    void servicesChanged();
    void viewChanged();

private:
    void _update();

    QPointer<Services> _services;
    QPointer<SyncEngine> _engine;
    BannerView _view;
};
