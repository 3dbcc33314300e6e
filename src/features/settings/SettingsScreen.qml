import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// This device: who is signed in, the server, the version, the connection and what the
// outbox still holds, and the way to sign the device out. One scrolling list: the
// outbox's lines are its rows, so thousands of waiting writes cost only what shows.
TitledPage {
    id: screen

    objectName: "settingsScreen"
    title: qsTr("This device")

    SettingsController {
        id: controller
        objectName: "settingsController"
        services: Services
    }

    // An icon and two lines.
    component InfoRow: RowLayout {
        id: info
        property string iconName
        property string first
        property string second
        property string role
        width: parent ? parent.width : 0
        spacing: 16

        GarageIcon {
            name: info.iconName
            color: GarageTheme.surfaceVariantInk
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Label {
                objectName: info.role + "First"
                Layout.fillWidth: true
                text: info.first
                color: GarageTheme.surfaceInk
                font.pixelSize: GarageTheme.bodySize + 2
                wrapMode: Text.Wrap
            }
            Label {
                objectName: info.role + "Second"
                Layout.fillWidth: true
                visible: text !== ""
                text: info.second
                color: GarageTheme.secondaryText
                font.pixelSize: GarageTheme.bodySize
                wrapMode: Text.Wrap
            }
        }
        // Read as one; Qt 6.4 would offer an item read as static text as a focus stop.
        Accessible.role: Accessible.Paragraph
        Accessible.name: info.second !== "" ? info.first + ", " + info.second : info.first
    }

    component Divider: Rectangle {
        width: parent ? parent.width : 0
        height: 1
        color: GarageTheme.outlineVariant
    }

    ListView {
        id: list
        objectName: "deviceList"
        anchors.fill: parent
        // The content keeps a readable width in a wide window.
        readonly property real side: Math.max(GarageTheme.gap, (width - 720) / 2)
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: controller.outbox
        ScrollBar.vertical: QuietScrollBar {}

        header: Column {
            x: list.side
            width: list.width - 2 * list.side
            topPadding: GarageTheme.gap
            bottomPadding: 12
            spacing: GarageTheme.gap

            InfoRow {
                role: "user"
                iconName: "person"
                first: controller.userLine
                second: controller.rolesText
            }
            InfoRow {
                role: "server"
                iconName: "dns"
                first: controller.serverAddress
                second: controller.envLabel
            }
            InfoRow {
                role: "version"
                iconName: "info_outline"
                first: qsTr("Version")
                second: controller.versionText
            }
            // Signing out sits above everything whose length changes (the saved copies,
            // the waiting lists), so it is never pushed from under a finger or a pointer.
            // Tonal: a filled container of the secondary tone, with its icon.
            OutlinedButton {
                id: signOut
                objectName: "signOut"
                text: qsTr("Sign out this device")
                iconName: "logout"
                ink: GarageTheme.secondaryContainerInk
                Accessible.role: Accessible.Button
                onClicked: controller.signOut(screen)
                background: Rectangle {
                    implicitHeight: GarageTheme.buttonHeight
                    radius: GarageTheme.buttonRadius
                    color: GarageTheme.secondaryContainer
                    border.width: signOut.visualFocus ? 2 : 0
                    border.color: signOut.ink
                    Rectangle {
                        anchors.fill: parent
                        radius: parent.radius
                        color: Qt.rgba(signOut.ink.r, signOut.ink.g, signOut.ink.b,
                                       signOut.down ? 0.16 : signOut.hovered ? 0.08 : 0)
                    }
                }
            }
            Label {
                objectName: "signOutSmallPrint"
                width: parent.width
                text: qsTr("Signing out revokes this device only — every other tablet and phone signed in as you keeps working. Anything still waiting to send is kept and goes when you sign in again.")
                color: GarageTheme.secondaryText
                font.pixelSize: GarageTheme.smallSize
                wrapMode: Text.Wrap
            }
            Divider {}
            RowLayout {
                objectName: "connection"
                width: parent.width
                spacing: 16
                GarageIcon {
                    name: controller.online ? "cloud_done" : "cloud_off"
                    color: controller.online ? GarageTheme.surfaceInk : GarageTheme.warningInk
                }
                Label {
                    objectName: "connectionText"
                    Layout.fillWidth: true
                    text: controller.online ? qsTr("Connected") : qsTr("No connection")
                    color: controller.online ? GarageTheme.surfaceInk : GarageTheme.warningInk
                    font.pixelSize: GarageTheme.bodySize + 2
                    font.bold: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
            Label {
                objectName: "queueFault"
                visible: text !== ""
                width: parent.width
                text: controller.queueFaultText
                color: GarageTheme.refusalText
                font.pixelSize: GarageTheme.bodySize
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            // What each screen can show offline, and from when.
            Column {
                objectName: "savedCopies"
                visible: controller.savedCopies.length > 0
                width: parent.width
                spacing: 2

                Text {
                    objectName: "savedCopiesHeading"
                    bottomPadding: 4
                    text: qsTr("Saved for offline use")
                    color: GarageTheme.surfaceInk
                    font.pixelSize: GarageTheme.bodySize + 2
                    font.weight: Font.DemiBold
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Repeater {
                    model: controller.savedCopies
                    delegate: RowLayout {
                        id: copy
                        required property var modelData
                        objectName: "savedCopy"
                        width: parent.width
                        spacing: 12
                        Label {
                            objectName: "savedCopyLabel"
                            Layout.fillWidth: true
                            text: copy.modelData.label
                            color: GarageTheme.surfaceInk
                            font.pixelSize: GarageTheme.bodySize
                        }
                        Label {
                            objectName: "savedCopyTime"
                            text: copy.modelData.text
                            color: GarageTheme.secondaryText
                            font.pixelSize: GarageTheme.smallSize
                        }
                        Accessible.role: Accessible.ListItem
                        Accessible.name: copy.modelData.label + ", " + copy.modelData.text
                    }
                }
            }

            // Everything the device holds unsent, in one line, over the lists of it.
            Label {
                objectName: "outboxSummary"
                width: parent.width
                text: controller.summary
                color: GarageTheme.surfaceInk
                font.pixelSize: GarageTheme.bodySize
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        delegate: Item {
            id: row
            required property int index
            required property int kind
            required property string text
            required property string detail
            required property string writeId

            x: list.side
            width: list.width - 2 * list.side
            height: loader.height
            Loader {
                id: loader
                width: parent.width
                sourceComponent: row.kind === OutboxRows.PendingHeading || row.kind === OutboxRows.FailedHeading
                                 ? heading
                                 : row.kind === OutboxRows.Pending || row.kind === OutboxRows.Failed ? line
                                 : action
            }

            Component {
                id: heading
                Text {
                    objectName: row.kind === OutboxRows.PendingHeading ? "pendingHeading" : "failedHeading"
                    topPadding: 12
                    bottomPadding: 4
                    text: row.text
                    color: row.kind === OutboxRows.FailedHeading ? GarageTheme.refusalText : GarageTheme.surfaceInk
                    font.pixelSize: GarageTheme.bodySize + 2
                    font.weight: Font.DemiBold
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
            }
            Component {
                id: line
                RowLayout {
                    objectName: row.kind === OutboxRows.Pending ? "pendingLine" : "failedLine"
                    spacing: 12
                    GarageIcon {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: 6
                        size: 20
                        name: row.kind === OutboxRows.Pending ? "schedule" : "error_outline"
                        color: row.kind === OutboxRows.Pending ? GarageTheme.surfaceVariantInk : GarageTheme.refusalText
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        spacing: 0
                        Label {
                            objectName: "lineLabel"
                            Layout.fillWidth: true
                            text: row.text
                            color: GarageTheme.surfaceInk
                            font.pixelSize: GarageTheme.bodySize
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "lineDetail"
                            Layout.fillWidth: true
                            text: row.detail
                            color: GarageTheme.secondaryText
                            font.pixelSize: GarageTheme.smallSize
                            elide: Text.ElideRight
                        }
                    }
                    // A refused write is dealt with on its own.
                    Row {
                        visible: row.kind === OutboxRows.Failed && row.writeId !== ""
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 4
                        TextButton {
                            objectName: "lineSendAgain"
                            text: qsTr("Send again")
                            Accessible.name: qsTr("Send again: %1").arg(row.text)
                            onClicked: controller.sendAgain(screen, row.writeId)
                        }
                        TextButton {
                            objectName: "lineDiscard"
                            text: qsTr("Discard")
                            ink: GarageTheme.refusalText
                            Accessible.name: qsTr("Discard: %1").arg(row.text)
                            onClicked: controller.discardRefused(screen, row.writeId, row.text)
                        }
                    }
                    Accessible.role: Accessible.ListItem
                    Accessible.name: row.text + (row.detail !== "" ? ", " + row.detail : "")
                }
            }
            Component {
                id: action
                Item {
                    implicitHeight: button.height + 16
                    OutlinedButton {
                        id: button
                        objectName: row.kind === OutboxRows.SendNow ? "sendNow" : "dealWithRefused"
                        y: 8
                        text: row.text
                        iconName: row.kind === OutboxRows.SendNow ? "send" : "error_outline"
                        enabled: row.kind !== OutboxRows.SendNow || controller.online
                        Accessible.role: Accessible.Button
                        onClicked: {
                            if (row.kind === OutboxRows.SendNow)
                                controller.sendNow()
                            else
                                controller.dealWithRefused(screen)
                        }
                    }
                }
            }
        }

        footer: Column {
            x: list.side
            width: list.width - 2 * list.side
            topPadding: 12
            bottomPadding: GarageTheme.gap
            spacing: GarageTheme.gap

            // Other people's writes, and writes for another server: they wait here, never
            // sent with this user's token unless this user says so.
            Repeater {
                model: controller.heldGroups

                delegate: Column {
                    id: group
                    required property var modelData
                    objectName: "heldGroup"
                    width: parent.width
                    spacing: 4

                    Text {
                        objectName: "heldHeading"
                        width: parent.width
                        topPadding: 4
                        text: group.modelData.heading
                        color: GarageTheme.surfaceInk
                        font.pixelSize: GarageTheme.bodySize + 2
                        font.weight: Font.DemiBold
                        wrapMode: Text.Wrap
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    Label {
                        objectName: "heldNote"
                        visible: text !== ""
                        width: parent.width
                        text: group.modelData.note
                        color: GarageTheme.secondaryText
                        font.pixelSize: GarageTheme.smallSize
                        wrapMode: Text.Wrap
                    }
                    Repeater {
                        model: group.modelData.rows
                        delegate: RowLayout {
                            id: held
                            required property var modelData
                            objectName: "heldLine"
                            width: group.width
                            spacing: 12
                            GarageIcon {
                                Layout.alignment: Qt.AlignVCenter
                                size: 20
                                name: held.modelData.refused ? "error_outline" : "schedule"
                                color: held.modelData.refused ? GarageTheme.refusalText : GarageTheme.surfaceVariantInk
                            }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 0
                                Label {
                                    objectName: "heldLabel"
                                    Layout.fillWidth: true
                                    text: held.modelData.label
                                    color: GarageTheme.surfaceInk
                                    font.pixelSize: GarageTheme.bodySize
                                    elide: Text.ElideRight
                                }
                                Label {
                                    Layout.fillWidth: true
                                    text: held.modelData.detail
                                    color: held.modelData.refused ? GarageTheme.refusalText : GarageTheme.secondaryText
                                    font.pixelSize: GarageTheme.smallSize
                                    elide: Text.ElideRight
                                }
                            }
                            TextButton {
                                objectName: "heldDiscard"
                                text: qsTr("Discard")
                                ink: GarageTheme.refusalText
                                Accessible.name: qsTr("Discard: %1").arg(held.modelData.label)
                                onClicked: controller.discardHeld(screen, held.modelData.id, held.modelData.label,
                                                                  group.modelData.ownerName)
                            }
                            Accessible.role: Accessible.ListItem
                            Accessible.name: held.modelData.label + ", " + held.modelData.detail
                        }
                    }
                    Label {
                        visible: group.modelData.more > 0
                        width: parent.width
                        text: qsTr("and %1 more").arg(group.modelData.more)
                        color: GarageTheme.secondaryText
                        font.pixelSize: GarageTheme.smallSize
                    }
                    OutlinedButton {
                        objectName: "adoptHeld"
                        visible: group.modelData.canAdopt
                        text: group.modelData.adoptText
                        iconName: "send"
                        enabled: controller.online
                        Accessible.role: Accessible.Button
                        onClicked: controller.adoptHeld(screen, group.modelData.ownerId, group.modelData.ownerName,
                                                        group.modelData.count)
                    }
                }
            }
        }
    }
}
