import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// Signs this device in for one member of staff: e-mail, password and a name for the
// device, and, on request, the server's address. The Email field has the keyboard
// when the screen opens.
FocusScope {
    id: screen

    focus: true
    // The card is a focus scope of its own: a field's `focus` alone does not reach out.
    Component.onCompleted: email.input.forceActiveFocus()

    property bool showServer: false

    objectName: "loginScreen"

    // Checks run only when the form is sent, never while typing. Enter in any field
    // sends it; a check that fails takes the keyboard to its field.
    function submit() {
        if (controller.busy)
            return
        email.problem = controller.emailProblem(email.text)
        password.problem = controller.passwordProblem(password.text)
        deviceName.problem = controller.deviceNameProblem(deviceName.text)
        const firstProblem = [email, password, deviceName].find(function(field) { return field.problem !== "" })
        if (firstProblem) {
            firstProblem.input.forceActiveFocus(Qt.TabFocusReason)
            return
        }
        controller.submit(email.text, password.text, deviceName.text, server.text)
    }

    LoginController {
        id: controller
        objectName: "loginController"
        services: Services
    }

    Rectangle {
        anchors.fill: parent
        color: GarageTheme.cardGround
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, card.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: QuietScrollBar {}

        Card {
            id: card
            objectName: "loginCard"
            width: Math.min(420, scroller.width - 32)
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.contentHeight - implicitHeight) / 2)
            padding: 28

            ColumnLayout {
                width: parent.width
                spacing: 18

                RowLayout {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.bottomMargin: 6
                    spacing: 12

                    GarageIcon {
                        name: "carRepair"
                        size: 40
                        color: GarageTheme.dark ? GarageTheme.primary : GarageTheme.brand
                    }

                    Text {
                        text: qsTr("Wrenhaven")
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                        font.pixelSize: GarageTheme.headlineSize
                        font.bold: true
                        color: GarageTheme.surfaceInk
                    }
                }

                OutlinedField {
                    id: email
                    objectName: "emailField"
                    Layout.fillWidth: true
                    label: qsTr("Email")
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    input.focus: true
                    // The person has not reached the password yet: go there instead of
                    // showing it in red as missing.
                    onAccepted: {
                        if (password.text === "")
                            password.input.forceActiveFocus(Qt.TabFocusReason)
                        else
                            screen.submit()
                    }
                }

                OutlinedField {
                    id: password
                    objectName: "passwordField"
                    Layout.fillWidth: true
                    label: qsTr("Password")
                    echoMode: TextInput.Password
                    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onAccepted: screen.submit()
                }

                OutlinedField {
                    id: deviceName
                    objectName: "deviceNameField"
                    Layout.fillWidth: true
                    label: qsTr("Name this device")
                    helperText: qsTr("What you would call it if you had to switch it off remotely")
                    helperLines: 2
                    onAccepted: screen.submit()
                    Component.onCompleted: text = controller.suggestedDeviceName
                }

                OutlinedField {
                    id: server
                    objectName: "serverField"
                    Layout.fillWidth: true
                    visible: screen.showServer
                    label: qsTr("Server")
                    helperText: qsTr("Changing this signs the device out — a token only works on the server that issued it")
                    helperLines: 3
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    onAccepted: screen.submit()
                    Component.onCompleted: text = controller.storedServer
                }

                Rectangle {
                    objectName: "errorBox"
                    Layout.fillWidth: true
                    visible: controller.error !== ""
                    implicitHeight: errorText.implicitHeight + 24
                    radius: 8
                    color: GarageTheme.errorBoxGround

                    Text {
                        id: errorText
                        objectName: "errorText"
                        anchors.fill: parent
                        anchors.margins: 12
                        text: controller.error
                        // The address a person typed is shown as typed, never as markup.
                        textFormat: Text.PlainText
                        // Appears by itself after a failed sign-in: a screen reader announces it.
                        Accessible.role: Accessible.AlertMessage
                        Accessible.name: text
                        color: GarageTheme.errorBoxInk
                        font.pixelSize: GarageTheme.bodySize
                        wrapMode: Text.Wrap
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                FilledButton {
                    objectName: "signInButton"
                    Layout.fillWidth: true
                    Layout.topMargin: 4
                    text: qsTr("Sign in")
                    busy: controller.busy
                    enabled: !controller.busy
                    onClicked: screen.submit()
                }

                TextButton {
                    objectName: "serverToggle"
                    Layout.alignment: Qt.AlignHCenter
                    text: screen.showServer ? qsTr("Hide server") : qsTr("Change server")
                    onClicked: screen.showServer = !screen.showServer
                }
            }
        }
    }
}
