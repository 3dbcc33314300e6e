#pragma once

#include <QAccessibleObject>

class QQuickItem;

// What a screen reader is told about some kinds of Qt Quick item (text, cards, fields),
// where Qt 6.4's own answer is wrong. `QuickAccessibility::install()` puts these interfaces in place of
// Qt Quick's for those items; every other item keeps Qt Quick's.
namespace QuickAccessibility {

// Once is enough. A factory installed later is asked first, so this runs after Qt
// Quick has installed its own, which it does as its library loads.
void install();

} // namespace QuickAccessibility

// The parts every item answers alike: its window, where it sits, the enclosing item a
// screen reader sees, and whether it shows.
class QuickItemAccessible : public QAccessibleObject
{
public:
    explicit QuickItemAccessible(QQuickItem *item);

    [[nodiscard]] QWindow *window() const override;
    [[nodiscard]] QAccessibleInterface *parent() const override;
    [[nodiscard]] QAccessibleInterface *child(int index) const override;
    [[nodiscard]] int childCount() const override;
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override;
    [[nodiscard]] QAccessibleInterface *childAt(int x, int y) const override;
    [[nodiscard]] QRect rect() const override;

protected:
    [[nodiscard]] QQuickItem *_item() const;
    // The item's `Accessible` attached object, which Qt Quick makes as its child.
    [[nodiscard]] QObject *_attached() const;
    [[nodiscard]] bool _invisible() const;
    [[nodiscard]] virtual QList<QQuickItem *> _children() const;
};

// A dialog or sheet that draws its title as a heading. Qt 6.4 lists a dialog's parts in
// the order they were made (the buttons before the field); here they are read as they
// stand, top to bottom, and the dialog is named by its heading.
class DialogAccessible : public QuickItemAccessible
{
public:
    using QuickItemAccessible::QuickItemAccessible;

    [[nodiscard]] QString text(QAccessible::Text t) const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;

protected:
    [[nodiscard]] QList<QQuickItem *> _children() const override;
};

// What shows rather than acts. Text: a Label, or a Text with a role; Qt 6.4 reports
// every static text as focusable, whatever it is told, so a screen reader offered each
// line of text as a stop beside the controls (an item other than a text that is given
// the static-text role is still Qt's: give it another role, a paragraph). And a card that keeps the role it is given (a list item),
// marked by its `keepsAccessibleRole` property; Qt 6.4 reads every Pane as a panel.
// Here each reads as the role it was given, else the plain one (static text, a panel),
// and is a focus stop only when it really takes the keyboard's focus.
class ShownItemAccessible : public QuickItemAccessible
{
public:
    ShownItemAccessible(QQuickItem *item, QAccessible::Role plainRole);

    [[nodiscard]] QString text(QAccessible::Text t) const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;

private:
    QAccessible::Role _plainRole;
};

// A field (one line or several) that says what it is for in its `spokenName` and
// `spokenDescription` properties. Qt 6.4 reports a field that hides what is typed
// without a name (its attached object drops the name once the field is a password
// edit) and gives out the characters typed as its text; and it replaces a field's
// `Accessible.description` with the placeholder text when a screen reader starts. Here
// the field is named and described by those two properties, keeps its role and its
// password state, and its text is what the screen shows (dots, for a password).
class FieldAccessible : public QuickItemAccessible, public QAccessibleTextInterface
{
public:
    using QuickItemAccessible::QuickItemAccessible;

    [[nodiscard]] QString text(QAccessible::Text t) const override;
    [[nodiscard]] QAccessible::Role role() const override;
    [[nodiscard]] QAccessible::State state() const override;
    void *interface_cast(QAccessible::InterfaceType type) override;

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override;
    [[nodiscard]] int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    [[nodiscard]] int cursorPosition() const override;
    void setCursorPosition(int position) override;
    [[nodiscard]] QString text(int startOffset, int endOffset) const override;
    [[nodiscard]] int characterCount() const override;
    [[nodiscard]] QRect characterRect(int offset) const override;
    [[nodiscard]] int offsetAtPoint(const QPoint &point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    [[nodiscard]] QString attributes(int offset, int *startOffset, int *endOffset) const override;

private:
    [[nodiscard]] QString _shown() const;
};
