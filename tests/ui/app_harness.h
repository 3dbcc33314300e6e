#pragma once

#include "shared/widgets/brief_messages.h"

#include <QList>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class Services;
class Startup;

// A brief message as the window showed it.
struct ShownMessage
{
    QString text;
    BriefMessages::Tone tone;
};

// The real program in this process: start-up, the services, the QML, in a window on
// the test's X server. Drives it the way a person would, by clicks and keys.
class AppHarness
{
public:
    AppHarness();
    ~AppHarness();

    // What the program finds stored when it starts; everything else is forgotten.
    struct Stored
    {
        std::optional<QString> siteUrl;
        std::optional<QString> user;
        std::optional<QString> fullName;
        QStringList roles;
    };
    static void store(const Stored &stored);

    // Runs start-up and waits for the window to show; false when it did not.
    bool start(QSize size = {1100, 760});

    [[nodiscard]] QQuickWindow *window() const;
    [[nodiscard]] Services &services() const;
    // The window's brief messages.
    [[nodiscard]] BriefMessages *messages() const;
    // Appends each brief message the window shows from now on to `shown`, while
    // `context` lives.
    void recordMessages(QObject *context, QList<ShownMessage> &shown) const;
    [[nodiscard]] static QStringList textsOf(const QList<ShownMessage> &shown);

    // Every item of that object name under root, in the visual tree.
    [[nodiscard]] static QList<QQuickItem *> findAll(QQuickItem *root, const QString &objectName);
    // The first item of that object name on show (else any), or null.
    [[nodiscard]] QQuickItem *find(const QString &objectName) const;
    // Whether the item and all its parents are visible.
    [[nodiscard]] static bool shown(const QQuickItem *item);
    [[nodiscard]] bool showing(const QString &objectName) const { return shown(find(objectName)); }

    void click(QQuickItem *item) const;
    void click(const QString &objectName) const { click(find(objectName)); }
    // The text field inside one of the sign-in screen's labelled fields.
    [[nodiscard]] QQuickItem *input(const QString &fieldName) const;
    // Focuses the field, replaces its text by typing, and leaves the focus there.
    void typeInto(const QString &fieldName, const QString &text) const;
    void pressEnter() const;
    void resize(int width) const;

    // The labels of the navigation entries on screen, in their order.
    [[nodiscard]] QStringList navigationLabels() const;
    // The label of the entry marked as selected.
    [[nodiscard]] QString selectedLabel() const;
    // The object name of the destination's screen on show.
    [[nodiscard]] QString pageName() const;

private:
    std::unique_ptr<Startup> _startup;
};
