import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// Asks before something that cannot be taken back. Only the confirming button consents;
// the other one, Escape or a click outside leave everything as it is. `name` names its
// parts for tests and tools: "{name}Dialog", "{name}DialogTitle", "{name}DialogText".
GarageDialog {
    id: dialog

    required property string name
    required property string text
    required property string confirmText
    property string cancelText: qsTr("Cancel")
    property string confirmName: name + "Confirm"
    property string cancelName: name + "Cancel"

    signal confirmed()

    objectName: name + "Dialog"
    titleName: name + "DialogTitle"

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
