import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// A secondary action: outlined, with an optional icon before its label.
Button {
    id: button

    property string iconName: ""
    property color ink: GarageTheme.primary

    implicitHeight: GarageTheme.buttonHeight
    topInset: 0
    bottomInset: 0
    leftPadding: iconName !== "" ? 16 : 24
    rightPadding: 24
    font.pixelSize: GarageTheme.buttonLabelSize
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    Accessible.name: text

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
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? button.ink : GarageTheme.outline
    }
}
