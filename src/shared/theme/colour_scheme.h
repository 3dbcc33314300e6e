#pragma once

#include <QByteArray>
#include <QObject>
#include <QQmlEngine>
#include <QVariant>

#include <chrono>

// Whether the desktop wants light or dark windows, where Qt 6.4 cannot tell by itself:
// the colour-scheme setting of the desktop portal on Linux (followed as it changes),
// AppsUseLightTheme in the registry on Windows. A theme named in
// QT_QUICK_CONTROLS_MATERIAL_THEME is the choice of whoever started the program and
// comes first. Without any answer the preference is Unknown and Qt's own reading stands.
class ColourScheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(Preference preference READ preference NOTIFY preferenceChanged)

public:
    enum Preference { Unknown, Light, Dark };
    Q_ENUM(Preference)

    // The environment, then the desktop.
    explicit ColourScheme(QObject *parent = nullptr);
    // Only the environment's value; the desktop is asked with askPortal.
    explicit ColourScheme(const QByteArray &environment, QObject *parent = nullptr);

    [[nodiscard]] Preference preference() const { return _preference; }

    // The value of QT_QUICK_CONTROLS_MATERIAL_THEME: "Dark" or "Light", in any case.
    [[nodiscard]] static Preference fromEnvironment(const QByteArray &value);
    // The portal's "color-scheme", as Read (a variant in a variant) or ReadOne gives it:
    // 1 prefers dark, 2 prefers light, 0 and anything else say nothing.
    [[nodiscard]] static Preference fromPortal(const QVariant &value);
    // The registry's AppsUseLightTheme: 0 is dark, 1 is light.
    [[nodiscard]] static Preference fromAppsUseLightTheme(const QVariant &value);

    // Asks the settings portal on the session bus, without waiting, and follows its
    // changes from then on. No portal, an error or no answer within the time leaves the
    // preference as it is. Does nothing where the program has no portal to ask.
    void askPortal(std::chrono::milliseconds timeout);

signals:
    void preferenceChanged();

private:
    void _askPortal(const QString &method, std::chrono::milliseconds timeout);
    void _portalSaid(const QVariant &value);
    void _set(Preference preference);

    Preference _preference = Unknown;
    bool _environmentChose = false;
    bool _changeSeen = false;
};
