import QtQuick
import QtQuick.Controls
import Wrenhaven

// A flat card: rounded, outlined by a hairline, no shadow. Not a Tab stop of its own,
// but it can hold the keyboard's focus for a control of it that went away, and shows
// the ring while it does.
Pane {
    id: card

    // Read by the Accessible.role it is given (a list item, for a job or a run): Qt 6.4
    // reads any Pane as a panel (quick_accessibility.h), and puts that role in place of
    // the one given when a screen reader starts, so the one given is put back.
    readonly property bool keepsAccessibleRole: true
    // A record's card is no Tab stop, but the list's keys and a control that goes away
    // give it the focus: a screen reader is told it can hold it.
    property bool takesKeyboardFocus: false
    property int _givenRole: Accessible.NoRole

    Accessible.onRoleChanged: {
        if (card.Accessible.role !== Accessible.Pane)
            card._givenRole = card.Accessible.role
        else if (card._givenRole !== Accessible.NoRole)
            card.Accessible.role = card._givenRole
    }

    padding: GarageTheme.gap

    background: Rectangle {
        radius: GarageTheme.cardRadius
        color: GarageTheme.cardBackground
        border.width: 1
        border.color: GarageTheme.cardOutline

        FocusRing {
            control: card
            shapeRadius: GarageTheme.cardRadius
            // A focus scope is active while a control inside it has the focus: the ring
            // then belongs to that control alone.
            visible: card.visualFocus && card.Window.activeFocusItem === card
        }
    }
}
