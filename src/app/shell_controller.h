#pragma once

#include "app/navigation.h"
#include "app/services.h"
#include "shared/widgets/brief_messages.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QQuickWindow>
#include <QVariantList>

// The navigation shell's state and decisions: which destinations the session may see,
// which one is selected, how the window's width lays them out, and what to do when the
// server no longer accepts the device's token.
class ShellController : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(Services *services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(BriefMessages *messages MEMBER _messages NOTIFY messagesChanged)
    Q_PROPERTY(QQuickWindow *window MEMBER _window NOTIFY windowChanged)
    Q_PROPERTY(QVariantList destinations READ destinations NOTIFY destinationsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString currentKey READ currentKey NOTIFY selectionChanged)

public:
    enum class Layout { BottomBar, Rail, ExtendedRail };
    Q_ENUM(Layout)

    // How long after the shell appears the copies of the other screens are read.
    static constexpr int prefetchDelay = 1500;

    explicit ShellController(QObject *parent = nullptr);

    [[nodiscard]] Services *services() const { return _services; }
    void setServices(Services *services);

    // Each entry: {"key", "icon", "label"}.
    [[nodiscard]] QVariantList destinations() const;
    [[nodiscard]] int selectedIndex() const { return _selectedIndex; }
    void setSelectedIndex(int index);
    // The selection as shown: limited to the destinations there are.
    [[nodiscard]] int currentIndex() const;
    [[nodiscard]] QString currentKey() const;

    Q_INVOKABLE [[nodiscard]] static ShellController::Layout layoutFor(qreal width);

    void classBegin() override {}
    void componentComplete() override;

signals:
    void servicesChanged();
    void messagesChanged();
    void windowChanged();
    void destinationsChanged();
    void selectionChanged();

private:
    void _updateDestinations();
    void _checkRevoked();
    void _prefetch();
    void _prefetchWhenFoundAgain();
    [[nodiscard]] QCoro::Task<> _runRevocation();
    [[nodiscard]] QCoro::Task<> _handleRevoked(QPointer<Services> services, QPointer<BriefMessages> messages);

    QPointer<Services> _services;
    QPointer<BriefMessages> _messages;
    QPointer<QQuickWindow> _window;
    QList<Destination> _destinations;
    int _selectedIndex = 0;
    bool _complete = false;
    bool _revocationScheduled = false;
    bool _wasOnline = true;
};
