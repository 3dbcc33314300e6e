/*
 * Settles whether the desktop prefers dark or light windows and announces when that changes. The
 * environment is read first, during construction, and if it names a theme no later answer replaces
 * it. Otherwise Windows is read once from the registry, while elsewhere askPortal subscribes to
 * the portal's changes and then sends a question whose reply arrives through the event loop.
 * Desktop answers are translated to a Preference and end in _set, the one place that emits
 * preferenceChanged.
 */
#include "colour_scheme.h"

#include <QSettings>

#include <functional>

#ifdef WRENHAVEN_DESKTOP_PORTAL
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#endif

using namespace std::chrono_literals;

namespace {

const char *const portalService = "org.freedesktop.portal.Desktop";
const char *const portalPath = "/org/freedesktop/portal/desktop";
const char *const portalInterface = "org.freedesktop.portal.Settings";
const char *const appearance = "org.freedesktop.appearance";
const char *const colourSchemeKey = "color-scheme";

// A desktop without a portal answers at once; one that is busy starting must not hold
// the first frame for long.
constexpr auto portalTimeout = 500ms;

} // namespace

#ifdef WRENHAVEN_DESKTOP_PORTAL
namespace {

// Receives the portal's SettingChanged signal: QtDBus delivers signals to slots only.
class PortalListener : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QVariant &)>;

    PortalListener(Handler handler, QObject *parent)
        : QObject(parent)
        , _handler(std::move(handler))
    {
    }

public slots:
    void settingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
    {
        // The signal reports changes of other settings too, so both the namespace and the key must
        // match.
        if (ns == QLatin1String(appearance) && key == QLatin1String(colourSchemeKey))
            _handler(value.variant());
    }

private:
    Handler _handler;
};

} // namespace
#endif

ColourScheme::ColourScheme(QObject *parent)
    : ColourScheme(qgetenv("QT_QUICK_CONTROLS_MATERIAL_THEME"), parent)
{
    if (_environmentChose)
        return;
#ifdef Q_OS_WIN
    const QSettings personalize(
        QStringLiteral(R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)"),
        QSettings::NativeFormat);
    // A missing registry value comes back as an invalid variant, which converts to no number and
    // so leaves the preference Unknown.
    _set(fromAppsUseLightTheme(personalize.value(QStringLiteral("AppsUseLightTheme"))));
#else
    askPortal(portalTimeout);
#endif
}

// _environmentChose is computed from _preference, which works because _preference is declared
// first in the class and members are initialised in declaration order.
ColourScheme::ColourScheme(const QByteArray &environment, QObject *parent)
    : QObject(parent)
    , _preference(fromEnvironment(environment))
    , _environmentChose(_preference != Unknown)
{
}

ColourScheme::Preference ColourScheme::fromEnvironment(const QByteArray &value)
{
    const QByteArray name = value.trimmed().toLower();
    if (name == "dark")
        return Dark;
    if (name == "light")
        return Light;
    return Unknown;
}

ColourScheme::Preference ColourScheme::fromPortal(const QVariant &value)
{
    QVariant inner = value;
#ifdef WRENHAVEN_DESKTOP_PORTAL
    // Read wraps the setting in one more variant than ReadOne does.
    while (inner.metaType() == QMetaType::fromType<QDBusVariant>())
        inner = inner.value<QDBusVariant>().variant();
#endif
    // The type is checked before toInt, which would also turn a boolean true or the text "1" into
    // 1, and so into Dark.
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::UChar:
        break;
    default:
        return Unknown;
    }
    switch (inner.toInt()) {
    case 1:
        return Dark;
    case 2:
        return Light;
    default:
        return Unknown;
    }
}

ColourScheme::Preference ColourScheme::fromAppsUseLightTheme(const QVariant &value)
{
    bool number = false;
    const int light = value.toInt(&number);
    if (!number)
        return Unknown;
    return light == 0 ? Dark : Light;
}

void ColourScheme::askPortal(std::chrono::milliseconds timeout)
{
#ifdef WRENHAVEN_DESKTOP_PORTAL
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The listener is a child of this object and goes with it, so the captured pointer is not used
    // after the ColourScheme is gone.
    auto *listener = new PortalListener([this](const QVariant &value) {
        _changeSeen = true;
        _portalSaid(value);
    }, this);
    // Subscribing comes before asking: a change made between the two steps would otherwise be
    // missed.
    bus.connect(QLatin1String(portalService), QLatin1String(portalPath), QLatin1String(portalInterface),
                QStringLiteral("SettingChanged"), listener,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
    _askPortal(QStringLiteral("ReadOne"), timeout);
#else
    Q_UNUSED(timeout)
#endif
}

void ColourScheme::_askPortal(const QString &method, std::chrono::milliseconds timeout)
{
#ifdef WRENHAVEN_DESKTOP_PORTAL
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(portalService), QLatin1String(portalPath),
                                                       QLatin1String(portalInterface), method);
    call << QLatin1String(appearance) << QLatin1String(colourSchemeKey);
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(call, int(timeout.count()));
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method, timeout](QDBusPendingCallWatcher *done) {
        // Deleted later because the watcher is still emitting finished at this point.
        done->deleteLater();
        const QDBusMessage reply = done->reply();
        // Running out of time also arrives here as an error. Only a ReadOne that the portal does
        // not know leads to a second question, and as that one uses Read it cannot repeat. It gets
        // the full timeout again, so a limit of 500 ms can stretch to nearly 1000 ms.
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // Portals before version 2 have only Read.
            if (method == QLatin1String("ReadOne")
                && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod"))
                _askPortal(QStringLiteral("Read"), timeout);
            return;
        }
        // A change that came meanwhile is newer than this answer.
        if (_changeSeen || reply.arguments().isEmpty())
            return;
        _portalSaid(reply.arguments().first());
    });
#else
    Q_UNUSED(method)
    Q_UNUSED(timeout)
#endif
}

void ColourScheme::_portalSaid(const QVariant &value)
{
    // askPortal is public and may be called on an object whose environment already named a theme.
    if (_environmentChose)
        return;
    // A portal value of 0 is not skipped: it takes an earlier Dark or Light back to Unknown.
    _set(fromPortal(value));
}

void ColourScheme::_set(Preference preference)
{
    if (_preference == preference)
        return;
    _preference = preference;
    emit preferenceChanged();
}

#ifdef WRENHAVEN_DESKTOP_PORTAL
#include "colour_scheme.moc"
#endif
