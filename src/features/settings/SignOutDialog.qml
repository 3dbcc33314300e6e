import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// Asked before signing out while writes still wait to be sent. Only "Sign out anyway"
// consents; "Stay", Escape or a click outside leave everything as it is.
Dialog {
    id: dialog

    required property string text

    signal signOutAnyway()

    objectName: "signOutDialog"
    title: qsTr("There is work waiting to send")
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
        objectName: "signOutDialogTitle"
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
            objectName: "signOutDialogText"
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
                objectName: "signOutAnyway"
                text: qsTr("Sign out anyway")
                onClicked: {
                    dialog.signOutAnyway()
                    dialog.close()
                }
                Accessible.role: Accessible.Button
            }

            TextButton {
                id: stay
                objectName: "signOutStay"
                text: qsTr("Stay")
                implicitHeight: GarageTheme.buttonHeight
                font.pixelSize: GarageTheme.buttonLabelSize
                focus: true
                onClicked: dialog.close()
            }
        }
    }
}
