/*
 * Starts the program inside a test, then finds, reads and operates its items by object name.
 * store() seeds the saved session and has to come before start(), which creates the Startup whose
 * engine and services the other methods reach through. Lookups walk the visual tree from the
 * window's content item, while clicks and keys go in as QTest events. A failed check in here only
 * leaves the harness method, so a test that must stop has to look at QTest::currentTestFailed()
 * itself.
 */
#include "app_harness.h"

#include "app/bootstrap.h"
#include "app/services.h"
#include "core/storage/secure_store.h"
#include "support/wait.h"

#include <QQmlApplicationEngine>
#include <QSettings>
#include <QTest>

#include <algorithm>

namespace {
// Items of that name in the visual tree under root, in tree order. Delegates and
// loaded screens are not always QObject children of what shows them.
void collect(QQuickItem *root, const QString &objectName, QList<QQuickItem *> &found)
{
    // A match is added before its descendants and the walk still goes on below it, so nested items
    // sharing a name are all found.
    for (QQuickItem *child : root->childItems()) {
        if (child->objectName() == objectName)
            found.append(child);
        collect(child, objectName, found);
    }
}
} // namespace

QList<QQuickItem *> AppHarness::findAll(QQuickItem *root, const QString &objectName)
{
    QList<QQuickItem *> found;
    if (root)
        collect(root, objectName, found);
    return found;
}

AppHarness::AppHarness() = default;
AppHarness::~AppHarness() = default;

void AppHarness::store(const Stored &stored)
{
    auto store = TestSupport::wait(SecureStore::open());
    TestSupport::wait(store->clearSession());
    // Removed by its own key, so that an address from an earlier test cannot carry over when none
    // is given.
    QSettings().remove(QLatin1String(SecureStore::siteUrlKey));
    if (stored.siteUrl)
        TestSupport::wait(store->setSiteUrl(*stored.siteUrl));
    if (stored.user)
        TestSupport::wait(store->setSession(*stored.user, stored.fullName.value_or(*stored.user), stored.roles,
                                            QStringLiteral("DEV-TEST")));
}

bool AppHarness::start(QSize size)
{
    _startup = std::make_unique<Startup>();
    TestSupport::wait(_startup->start());
    // False covers both a startup that ended in another state and a first root object that is no
    // QQuickWindow.
    if (_startup->state() != Startup::State::running || !window())
        return false;
    window()->resize(size);
    return QTest::qWaitForWindowExposed(window());
}

QQuickWindow *AppHarness::window() const
{
    const auto roots = _startup->engine()->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

Services &AppHarness::services() const
{
    return *_startup->services();
}

BriefMessages *AppHarness::messages() const
{
    return window()->property("briefMessages").value<BriefMessages *>();
}

void AppHarness::recordMessages(QObject *context, QList<ShownMessage> &shown) const
{
    BriefMessages *host = messages();
    // The list is held by reference, so it must live as long as context, whose destruction ends
    // the connection.
    QObject::connect(host, &BriefMessages::changed, context, [host, &shown] {
        if (host->showing())
            shown.append({host->text(), host->tone()});
    });
}

QStringList AppHarness::textsOf(const QList<ShownMessage> &shown)
{
    QStringList texts;
    for (const ShownMessage &message : shown)
        texts.append(message.text);
    return texts;
}

QQuickItem *AppHarness::find(const QString &objectName) const
{
    const auto items = findAll(window()->contentItem(), objectName);
    // A screen being replaced lingers until its deferred deletion; prefer what shows.
    for (QQuickItem *item : items) {
        if (shown(item))
            return item;
    }
    // With no match on show the first hidden one is returned, so a non-null result does not mean
    // the item is on screen.
    return items.isEmpty() ? nullptr : items.first();
}

bool AppHarness::shown(const QQuickItem *item)
{
    if (!item)
        return false;
    // An item's own opacity says nothing of its parents': one at 1 inside a parent at 0 is still
    // unseen, hence the climb to the root.
    for (; item; item = item->parentItem()) {
        if (!item->isVisible() || item->opacity() == 0)
            return false;
    }
    return true;
}

void AppHarness::click(QQuickItem *item) const
{
    QVERIFY2(item, "nothing to click");
    QVERIFY2(shown(item), qPrintable(item->objectName() + QStringLiteral(" is not on screen")));
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window(), Qt::LeftButton, {}, centre.toPoint());
}

QQuickItem *AppHarness::input(const QString &fieldName) const
{
    QQuickItem *field = find(fieldName);
    return field ? field->property("input").value<QQuickItem *>() : nullptr;
}

void AppHarness::typeInto(const QString &fieldName, const QString &text) const
{
    QQuickItem *field = input(fieldName);
    QVERIFY2(field, qPrintable(fieldName));
    click(field);
    QTRY_VERIFY(field->hasActiveFocus());
    // Old text is selected and deleted first, or the comparison at the end would see both.
    // Characters go through toLatin1(), so text has to stay within Latin-1.
    QTest::keySequence(window(), QKeySequence::SelectAll);
    QTest::keyClick(window(), Qt::Key_Backspace);
    for (const QChar c : text)
        QTest::keyClick(window(), c.toLatin1());
    QCOMPARE(field->property("text").toString(), text);
}

void AppHarness::pressEnter() const
{
    QTest::keyClick(window(), Qt::Key_Return);
}

void AppHarness::resize(int width) const
{
    window()->resize(width, window()->height());
    // The content item follows the window through events, so its width is waited for before the
    // caller measures anything.
    QTRY_COMPARE(window()->contentItem()->width(), qreal(width));
    QTest::qWait(50);
}

namespace {
QList<QQuickItem *> entriesOnScreen(const AppHarness &app)
{
    QList<QQuickItem *> entries;
    for (const QString &name : {QStringLiteral("navigationRail"), QStringLiteral("navigationBar")}) {
        QQuickItem *navigation = app.find(name);
        // shown() is false for null too, so a navigation that was not found is skipped here.
        if (!AppHarness::shown(navigation))
            continue;
        for (QQuickItem *entry : AppHarness::findAll(navigation, QStringLiteral("navigationEntry"))) {
            if (AppHarness::shown(entry))
                entries.append(entry);
        }
    }
    // Top to bottom, then left to right: entries at y 20 and 80 sort by y, while those level in a
    // row sort by x.
    std::sort(entries.begin(), entries.end(), [](QQuickItem *a, QQuickItem *b) {
        const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    return entries;
}
} // namespace

QStringList AppHarness::navigationLabels() const
{
    QStringList labels;
    for (QQuickItem *entry : entriesOnScreen(*this))
        labels.append(entry->property("text").toString());
    return labels;
}

QString AppHarness::selectedLabel() const
{
    QStringList selected;
    for (QQuickItem *entry : entriesOnScreen(*this)) {
        if (entry->property("checked").toBool())
            selected.append(entry->property("text").toString());
    }
    // No selection gives an empty string and two give "A|B", so comparing with one label fails in
    // both cases.
    return selected.size() == 1 ? selected.first() : selected.join(QLatin1Char('|'));
}

QString AppHarness::pageName() const
{
    QQuickItem *page = find(QStringLiteral("destinationPage"));
    // A missing page or an empty item property ends as an empty name, which lets tests poll this
    // while a screen loads.
    const QVariant item = page ? page->property("item") : QVariant();
    auto *screen = item.value<QQuickItem *>();
    return screen ? screen->objectName() : QString();
}
