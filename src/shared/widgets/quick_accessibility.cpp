#include "quick_accessibility.h"

#include <algorithm>

#include <QQuickItem>
#include <QQuickWindow>

namespace {

QObject *attachedOf(const QObject *item)
{
    for (QObject *child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child;
    return nullptr;
}

// Whether a screen reader sees the item, as Qt Quick decides it: it has an interface,
// and it was not set aside with Accessible.ignored.
bool seen(QQuickItem *item)
{
    const QObject *attached = attachedOf(item);
    return !(attached && attached->property("ignored").toBool()) && QAccessible::queryAccessibleInterface(item);
}

// TextInput.EchoMode: Password and PasswordEchoOnEdit hide what is typed.
bool hidesTyping(const QObject *field)
{
    const int echoMode = field->property("echoMode").toInt();
    return echoMode == 2 || echoMode == 3;
}

// The title a dialog draws: the first heading inside it.
QQuickItem *headingIn(QQuickItem *root)
{
    QList<QQuickItem *> pending = root->childItems();
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        const QObject *attached = attachedOf(item);
        if (attached && attached->property("role").value<QAccessible::Role>() == QAccessible::Heading)
            return item;
        pending.append(item->childItems());
    }
    return nullptr;
}

QAccessibleInterface *factory(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item)
        return nullptr;
    // Only items Qt Quick would show to a screen reader: they carry the attached object.
    QObject *attached = attachedOf(item);
    if (!attached || attached->property("ignored").toBool())
        return nullptr;
    if ((item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")) && item->property("spokenName").isValid())
        return new FieldAccessible(item);
    // Whatever role it is given later: Qt Quick asks for the interface as soon as the
    // attached object exists, before anything is set on it.
    if (item->inherits("QQuickText"))
        return new ShownItemAccessible(item, QAccessible::StaticText);
    if (item->property("keepsAccessibleRole").toBool())
        return new ShownItemAccessible(item, QAccessible::Pane);
    if (item->inherits("QQuickPopupItem") && headingIn(item))
        return new DialogAccessible(item);
    return nullptr;
}

} // namespace

void QuickAccessibility::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

QuickItemAccessible::QuickItemAccessible(QQuickItem *item)
    : QAccessibleObject(item)
{
}

QQuickItem *QuickItemAccessible::_item() const
{
    return static_cast<QQuickItem *>(object());
}

QObject *QuickItemAccessible::_attached() const
{
    return _item() ? attachedOf(_item()) : nullptr;
}

bool QuickItemAccessible::_invisible() const
{
    const QQuickItem *item = _item();
    return !item || !item->window() || !item->window()->isVisible() || !item->isVisible() || qFuzzyIsNull(item->opacity());
}

QWindow *QuickItemAccessible::window() const
{
    return _item() ? _item()->window() : nullptr;
}

// The nearest enclosing item a screen reader sees, or the window, as Qt Quick answers.
QAccessibleInterface *QuickItemAccessible::parent() const
{
    if (!_item())
        return nullptr;
    QQuickWindow *window = _item()->window();
    for (QQuickItem *item = _item()->parentItem(); item; item = item->parentItem()) {
        if (window && item == window->contentItem())
            return QAccessible::queryAccessibleInterface(window);
        if (seen(item))
            return QAccessible::queryAccessibleInterface(item);
    }
    return nullptr;
}

// The items a screen reader sees inside this one: the nearest ones down each branch.
QList<QQuickItem *> QuickItemAccessible::_children() const
{
    QList<QQuickItem *> found;
    QList<QQuickItem *> pending = _item() ? _item()->childItems() : QList<QQuickItem *>();
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (seen(item))
            found.append(item);
        else
            pending = item->childItems() + pending;
    }
    return found;
}

QAccessibleInterface *QuickItemAccessible::child(int index) const
{
    return QAccessible::queryAccessibleInterface(_children().value(index));
}

int QuickItemAccessible::childCount() const
{
    return int(_children().size());
}

int QuickItemAccessible::indexOfChild(const QAccessibleInterface *child) const
{
    return child ? int(_children().indexOf(qobject_cast<QQuickItem *>(child->object()))) : -1;
}

QAccessibleInterface *QuickItemAccessible::childAt(int x, int y) const
{
    for (QQuickItem *item : _children()) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        if (accessible && !accessible->state().invisible && accessible->rect().contains(x, y))
            return accessible;
    }
    return nullptr;
}

QRect QuickItemAccessible::rect() const
{
    const QQuickItem *item = _item();
    if (_invisible())
        return {};
    const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
    return {topLeft.toPoint(), QSize(int(item->width()), int(item->height()))};
}

ShownItemAccessible::ShownItemAccessible(QQuickItem *item, QAccessible::Role plainRole)
    : QuickItemAccessible(item)
    , _plainRole(plainRole)
{
}

QString ShownItemAccessible::text(QAccessible::Text t) const
{
    if (!_item())
        return {};
    QObject *attached = _attached();
    switch (t) {
    case QAccessible::Name: {
        const QString name = attached ? attached->property("name").toString() : QString();
        return name.isEmpty() ? _item()->property("text").toString() : name;
    }
    case QAccessible::Description:
        return attached ? attached->property("description").toString() : QString();
    default:
        return {};
    }
}

// The role it was given (a heading, an alert, a list item), else the plain one. Asked
// each time: the role may be set after a screen reader first asked about the item.
QAccessible::Role ShownItemAccessible::role() const
{
    QObject *attached = _attached();
    const auto given = attached ? attached->property("role").value<QAccessible::Role>() : QAccessible::NoRole;
    return given == QAccessible::NoRole || given == QAccessible::Client ? _plainRole : given;
}

QAccessible::State ShownItemAccessible::state() const
{
    QAccessible::State state;
    state.invalid = !_item();
    state.readOnly = _plainRole == QAccessible::StaticText;
    state.invisible = _invisible();
    // Only what really takes the keyboard's focus is a focus stop: a Tab stop, or a
    // record's card, which the list's keys give the focus to.
    state.focusable = _item() && (_item()->activeFocusOnTab() || _item()->property("takesKeyboardFocus").toBool());
    state.focused = _item() && _item()->hasActiveFocus();
    return state;
}

QString FieldAccessible::_shown() const
{
    if (!_item())
        return {};
    // A multi-line field hides nothing: what it holds is what it shows.
    const QVariant shown = _item()->property("displayText");
    return shown.isValid() ? shown.toString() : _item()->property("text").toString();
}

QString FieldAccessible::text(QAccessible::Text t) const
{
    if (!_item())
        return {};
    switch (t) {
    case QAccessible::Name:
        return _item()->property("spokenName").toString();
    case QAccessible::Description:
        return _item()->property("spokenDescription").toString();
    case QAccessible::Value:
        return _shown();
    default:
        return {};
    }
}

QAccessible::Role FieldAccessible::role() const
{
    return QAccessible::EditableText;
}

QAccessible::State FieldAccessible::state() const
{
    const QQuickItem *field = _item();
    QAccessible::State state;
    if (!field) {
        state.invalid = true;
        return state;
    }
    state.editable = true;
    state.multiLine = field->inherits("QQuickTextEdit");
    state.passwordEdit = hidesTyping(field);
    state.focusable = true;
    state.focused = field->hasActiveFocus();
    state.readOnly = field->property("readOnly").toBool();
    state.disabled = !field->isEnabled();
    state.invisible = _invisible();
    return state;
}

void *FieldAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface *>(this);
    return QuickItemAccessible::interface_cast(type);
}

void FieldAccessible::selection(int selectionIndex, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = 0;
    if (selectionIndex == 0 && selectionCount() == 1) {
        *startOffset = _item()->property("selectionStart").toInt();
        *endOffset = _item()->property("selectionEnd").toInt();
    }
}

int FieldAccessible::selectionCount() const
{
    return _item()->property("selectionStart").toInt() != _item()->property("selectionEnd").toInt() ? 1 : 0;
}

void FieldAccessible::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void FieldAccessible::removeSelection(int)
{
    QMetaObject::invokeMethod(_item(), "deselect");
}

void FieldAccessible::setSelection(int, int startOffset, int endOffset)
{
    QMetaObject::invokeMethod(_item(), "select", Q_ARG(int, startOffset), Q_ARG(int, endOffset));
}

int FieldAccessible::cursorPosition() const
{
    return _item()->property("cursorPosition").toInt();
}

void FieldAccessible::setCursorPosition(int position)
{
    _item()->setProperty("cursorPosition", position);
}

QString FieldAccessible::text(int startOffset, int endOffset) const
{
    return _shown().mid(startOffset, endOffset - startOffset);
}

int FieldAccessible::characterCount() const
{
    return int(_shown().size());
}

QRect FieldAccessible::characterRect(int offset) const
{
    QRectF inField;
    QMetaObject::invokeMethod(_item(), "positionToRectangle", Q_RETURN_ARG(QRectF, inField), Q_ARG(int, offset));
    const QPointF topLeft = _item()->mapToGlobal(inField.topLeft());
    return {topLeft.toPoint(), inField.size().toSize()};
}

// Qt Quick's text input offers no call from C++ that maps a point to a position.
int FieldAccessible::offsetAtPoint(const QPoint &) const
{
    return -1;
}

void FieldAccessible::scrollToSubstring(int, int) {}

QString FieldAccessible::attributes(int offset, int *startOffset, int *endOffset) const
{
    *startOffset = *endOffset = offset;
    return {};
}

QString DialogAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !_item())
        return {};
    const QQuickItem *heading = headingIn(_item());
    const QObject *attached = heading ? attachedOf(heading) : nullptr;
    const QString name = attached ? attached->property("name").toString() : QString();
    return name.isEmpty() && heading ? heading->property("text").toString() : name;
}

QAccessible::Role DialogAccessible::role() const
{
    return QAccessible::Dialog;
}

QAccessible::State DialogAccessible::state() const
{
    QAccessible::State state;
    state.invalid = !_item();
    state.invisible = _invisible();
    state.modal = true;
    return state;
}

// Top to bottom, then left to right, as the parts stand on screen.
QList<QQuickItem *> DialogAccessible::_children() const
{
    QList<QQuickItem *> found = QuickItemAccessible::_children();
    std::stable_sort(found.begin(), found.end(), [](const QQuickItem *a, const QQuickItem *b) {
        const QPointF at = a->mapToScene(QPointF(0, 0));
        const QPointF bt = b->mapToScene(QPointF(0, 0));
        return qFuzzyCompare(at.y(), bt.y()) ? at.x() < bt.x() : at.y() < bt.y();
    });
    return found;
}
