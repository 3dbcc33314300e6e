import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// The writes the server refused, as they were when the dialog opened. Each can be sent
// again or dropped on its own, or all of them at once. Closing it any other way leaves
// them as they are.
GarageDialog {
    id: dialog

    // A model of the writes, role "tile": a map of "label", "queuedAt", and "error"
    // when the server gave one.
    required property var tiles

    signal discardAll()
    signal tryAllAgain()
    signal sendAgain(string id)
    signal discard(string id, string label)

    objectName: "refusedDialog"
    title: qsTr("These changes were refused")
    titleName: "refusedDialogTitle"
    bottomPadding: 8
    preferredWidth: 508
    height: Math.min(implicitHeight, (Overlay.overlay ? Overlay.overlay.height : implicitHeight) - 2 * margins)

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        Label {
            objectName: "refusedDialogExplanation"
            Layout.fillWidth: true
            text: qsTr("The server would not take these changes. Nothing was overwritten. Send one again once its reason is dealt with, or discard it.")
            color: GarageTheme.surfaceVariantInk
            font.pixelSize: GarageTheme.bodySize
            wrapMode: Text.Wrap
        }

        ListView {
            id: list
            objectName: "refusedList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            // Only the height it needs; it scrolls when the window is shorter than that.
            Layout.preferredHeight: contentHeight
            Layout.maximumHeight: contentHeight
            clip: true
            interactive: contentHeight > height
            boundsBehavior: Flickable.StopAtBounds
            model: dialog.tiles
            Accessible.role: Accessible.List

            ScrollBar.vertical: QuietScrollBar {
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            delegate: Column {
                id: row

                required property var tile
                required property int index

                width: ListView.view.width

                Rectangle {
                    objectName: "refusedDivider"
                    visible: row.index > 0
                    width: parent.width
                    height: 1
                    color: GarageTheme.outlineVariant
                }

                RefusedTile {
                    width: parent.width
                    tile: row.tile
                }
            }
        }
    }

    footer: Control {
        leftPadding: 24
        rightPadding: 24
        topPadding: 8
        bottomPadding: 20

        contentItem: RowLayout {
            spacing: 8

            Item { Layout.fillWidth: true }

            TextButton {
                objectName: "discardAllButton"
                text: qsTr("Discard all")
                onClicked: {
                    dialog.discardAll()
                    dialog.close()
                }
            }

            FilledButton {
                objectName: "tryAllAgainButton"
                text: qsTr("Try all again")
                implicitHeight: 48
                topInset: 4
                bottomInset: 4
                font.pixelSize: GarageTheme.bodySize
                onClicked: {
                    dialog.tryAllAgain()
                    dialog.close()
                }
            }
        }
    }

    // One refused write: what it was, when it was queued, and why the server said no.
    component RefusedTile: Column {
        id: tileItem

        required property var tile

        objectName: "refusedTile"
        topPadding: GarageTheme.listRowPaddingV
        bottomPadding: GarageTheme.listRowPaddingV
        spacing: 2
        Accessible.role: Accessible.ListItem
        Accessible.name: [tile.label, tile.queuedAt, tile.error].filter(function(part) { return !!part }).join(", ")

        Label {
            objectName: "refusedTileLabel"
            width: parent.width
            text: tileItem.tile.label
            color: GarageTheme.surfaceInk
            font.pixelSize: GarageTheme.bodySize + 1
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }

        Label {
            objectName: "refusedTileTime"
            width: parent.width
            text: tileItem.tile.queuedAt
            color: GarageTheme.surfaceVariantInk
            font.pixelSize: GarageTheme.smallSize
        }

        Label {
            objectName: "refusedTileError"
            visible: tileItem.tile.error !== undefined
            width: parent.width
            text: tileItem.tile.error !== undefined ? tileItem.tile.error : ""
            color: GarageTheme.refusalText
            font.pixelSize: 13
            wrapMode: Text.Wrap
        }

        Flow {
            width: parent.width
            spacing: 8

            TextButton {
                objectName: "sendAgainButton"
                text: qsTr("Send again")
                enabled: !tileItem.tile.sending
                Accessible.name: qsTr("Send again: %1").arg(tileItem.tile.label)
                onClicked: dialog.sendAgain(tileItem.tile.id)
            }
            TextButton {
                objectName: "discardButton"
                text: qsTr("Discard")
                ink: GarageTheme.refusalText
                Accessible.name: qsTr("Discard: %1").arg(tileItem.tile.label)
                onClicked: dialog.discard(tileItem.tile.id, tileItem.tile.label)
            }
        }
    }
}
