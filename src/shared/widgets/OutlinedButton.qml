import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// A secondary action: outlined, with an optional icon before its label. Enter and Space
// both press it.
Button {
    id: button

    property string iconName: ""
    property color ink: GarageTheme.primary
    property color edge: GarageTheme.outline
    property color focusRingInk: GarageTheme.focusRing

    implicitHeight: GarageTheme.buttonHeight
    topInset: 0
    bottomInset: 0
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    font.pixelSize: GarageTheme.buttonLabelSize
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: RowLayout {
        spacing: 8

        GarageIcon {
            visible: button.iconName !== ""
            name: button.iconName
            size: 20
            color: label.color
        }

        Label {
            id: label
            text: button.text
            font: button.font
            color: button.enabled ? button.ink : GarageTheme.disabled
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        implicitHeight: GarageTheme.buttonHeight
        radius: GarageTheme.buttonRadius
        color: Qt.rgba(button.ink.r, button.ink.g, button.ink.b, button.down ? 0.16 : button.hovered ? 0.08 : 0)
        border.width: 1
        border.color: button.edge

        FocusRing {
            control: button
            shapeRadius: GarageTheme.buttonRadius
            ink: button.focusRingInk
        }
    }
}
