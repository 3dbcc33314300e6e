import QtQuick
import QtQuick.Controls
import Wrenhaven

// A round button showing one icon, with a tooltip that is also its accessible name.
// Enter and Space both press it.
AbstractButton {
    id: button

    property string iconName: ""
    property string tooltip: ""
    property color ink: GarageTheme.surfaceInk

    implicitWidth: GarageTheme.touchTarget
    implicitHeight: GarageTheme.touchTarget
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: tooltip
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    ToolTip.text: tooltip
    ToolTip.visible: tooltip !== "" && (hovered || visualFocus)
    ToolTip.delay: 600

    contentItem: Item {
        GarageIcon {
            anchors.centerIn: parent
            name: button.iconName
            color: button.enabled ? button.ink : Qt.rgba(button.ink.r, button.ink.g, button.ink.b, 0.38)
        }
    }

    background: Rectangle {
        radius: width / 2
        color: Qt.rgba(button.ink.r, button.ink.g, button.ink.b,
                       button.down ? 0.16 : button.hovered ? 0.08 : 0)
        border.width: button.visualFocus ? 2 : 0
        border.color: button.ink
    }
}
