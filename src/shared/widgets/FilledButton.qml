import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Wrenhaven

// The program's main action button. While `busy` it shows a small spinner in place of
// its label. Enter and Space both press it.
Button {
    id: button

    property bool busy: false
    property color fill: GarageTheme.primary
    property color ink: GarageTheme.primaryInk
    property color focusRingInk: GarageTheme.focusRing

    implicitHeight: GarageTheme.buttonHeight
    topInset: 0
    bottomInset: 0
    leftPadding: 24
    rightPadding: 24
    font.pixelSize: GarageTheme.buttonLabelSize
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    contentItem: Item {
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight

        Label {
            id: label
            anchors.fill: parent
            visible: !button.busy
            text: button.text
            font: button.font
            color: button.enabled ? button.ink : GarageTheme.disabled
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        Spinner {
            objectName: "busySpinner"
            anchors.centerIn: parent
            shown: button.busy
            width: 20
            height: 20
            padding: 0
            Material.accent: button.ink
        }
    }

    background: Rectangle {
        implicitHeight: GarageTheme.buttonHeight
        radius: GarageTheme.buttonRadius
        color: button.enabled || button.busy ? button.fill : GarageTheme.disabledContainer

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.ink
            opacity: button.down ? 0.16 : button.hovered ? 0.08 : 0
        }

        FocusRing {
            control: button
            shapeRadius: GarageTheme.buttonRadius
            ink: button.focusRingInk
        }
    }
}
