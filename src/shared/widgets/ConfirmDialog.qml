import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// Asks before something that cannot be taken back. Only the confirming button consents;
// the other one, Escape or a click outside leave everything as it is. `name` names its
// parts for tests and tools: "{name}Dialog", "{name}DialogTitle", "{name}DialogText".
Dialog {
    id: dialog

    required property string name
    required property string text
    required property string confirmText
    property string cancelText: qsTr("Cancel")
    property string confirmName: name + "Confirm"
    property string cancelName: name + "Cancel"

    signal confirmed()

    objectName: name + "Dialog"
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    margins: 24
    padding: 24
    topPadding: 16
    bottomPadding: 16
    contentWidth: Math.min(420, (parent ? parent.width : 420) - 2 * margins - leftPadding - rightPadding)

    background: Rectangle {
        color: GarageTheme.dark ? GarageTheme.surfaceContainerHigh : GarageTheme.cardBackground
        radius: 28
    }

    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, GarageTheme.dark ? 0.5 : 0.32) }

    header: Text {
        objectName: dialog.name + "DialogTitle"
        text: dialog.title
        leftPadding: 24
        rightPadding: 24
        topPadding: 24
        color: GarageTheme.surfaceInk
        font.pixelSize: GarageTheme.titleSize
        wrapMode: Text.Wrap
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    ColumnLayout {
        width: dialog.availableWidth
        spacing: 24

        Label {
            objectName: dialog.name + "DialogText"
            Layout.fillWidth: true
            text: dialog.text
            color: GarageTheme.surfaceVariantInk
            font.pixelSize: GarageTheme.bodySize
            wrapMode: Text.Wrap
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Flow {
            Layout.fillWidth: true
            layoutDirection: Qt.RightToLeft
            spacing: 8

            FilledButton {
                id: anyway
                objectName: dialog.confirmName
                text: dialog.confirmText
                onClicked: {
                    dialog.confirmed()
                    dialog.close()
                }
                Accessible.role: Accessible.Button
            }

            TextButton {
                id: stay
                objectName: dialog.cancelName
                text: dialog.cancelText
                implicitHeight: GarageTheme.buttonHeight
                font.pixelSize: GarageTheme.buttonLabelSize
                focus: true
                onClicked: dialog.close()
            }
        }
    }
}
