import QtQuick
import QtQuick.Controls

// A scroll bar that a screen reader is not told it can focus: Qt 6.4 marks every scroll
// bar focusable when a screen reader starts, though neither Tab nor a click ever gives
// it the keyboard.
ScrollBar {
    id: bar

    Accessible.onRoleChanged: bar.Accessible.focusable = false
    Component.onCompleted: bar.Accessible.focusable = false
}
