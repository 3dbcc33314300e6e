import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// A card's action: an optional icon before its label, filled, tonal (a softer fill)
// or outlined. Enter and Space both press it.
Button {
    id: button

    property string iconName: ""
    // "filled", "tonal" or "outlined".
    property string kind: "filled"

    readonly property color ink: kind === "filled" ? GarageTheme.primaryInk
                                : kind === "tonal" ? GarageTheme.secondaryContainerInk : GarageTheme.primary

    implicitHeight: GarageTheme.touchTarget
    topInset: 0
    bottomInset: 0
    leftPadding: iconName !== "" ? 16 : 20
    rightPadding: 20
    font.pixelSize: GarageTheme.bodySize + 1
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
            color: button.ink
        }

        Label {
            text: button.text
            font: button.font
            color: button.ink
            elide: Text.ElideRight
        }
    }

    background: Rectangle {
        radius: GarageTheme.buttonRadius
        color: button.kind === "filled" ? GarageTheme.primary
             : button.kind === "tonal" ? GarageTheme.secondaryContainer : "transparent"
        border.width: button.kind === "outlined" ? 1 : 0
        border.color: GarageTheme.outline

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.ink
            opacity: button.down ? 0.16 : button.hovered ? 0.08 : 0
        }

        FocusRing {
            control: button
            shapeRadius: GarageTheme.buttonRadius
        }
    }
}
