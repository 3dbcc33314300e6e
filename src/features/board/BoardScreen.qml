import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// Every car in the workshop, one tile per job, in the server's order.
AsyncList {
    id: screen

    objectName: "boardScreen"
    title: qsTr("Workshop")
    method: "wrenhaven.api.job_board"
    // Often on a screen on the wall: kept closer to the workshop than the others.
    reloadEvery: 30000
    parser: AsyncListController.Board
    emptyText: qsTr("No cars are in the workshop right now.")
    columns: BoardTiles.columnsFor(Window.width)
    cellHeight: 148
    gridGap: 12

    delegate: JobTile {}

    // One job: plate and status dot, customer, then status and bay/technician at the
    // foot. Plain items placed by hand where Card and its layouts would place them: a
    // Pane and three layouts a tile were most of what a new tile cost.
    component JobTile: Item {
        id: tile

        required property var record
        readonly property var shown: BoardTiles.job(record)

        objectName: "jobTile"
        width: GridView.view ? GridView.view.cellWidth : implicitWidth
        height: GridView.view ? GridView.view.cellHeight : 160
        Accessible.role: Accessible.ListItem
        Accessible.name: [shown.plate, shown.customer, shown.status, shown.foot].filter((part) => !!part).join(", ")

        Rectangle {
            id: card

            readonly property real inner: width - 28
            readonly property real plateRow: Math.max(plate.implicitHeight, statusDot.height)

            width: tile.width - 12
            height: 148
            radius: GarageTheme.cardRadius
            color: GarageTheme.cardBackground
            border.width: 1
            border.color: GarageTheme.cardOutline

            // The tile the board's keys have reached.
            Rectangle {
                objectName: "focusRing"
                anchors.fill: parent
                anchors.margins: -3
                radius: parent.radius + 3
                color: "transparent"
                border.width: 2
                border.color: GarageTheme.focusRing
                visible: tile.GridView.isCurrentItem && !!tile.GridView.view && tile.GridView.view.activeFocus
            }

            Text {
                id: plate
                objectName: "jobPlate"
                x: 14
                y: 14 + Math.round((card.plateRow - implicitHeight) / 2)
                width: card.inner - 8 - statusDot.width
                text: tile.shown.plate
                color: GarageTheme.surfaceInk
                font.pixelSize: 20
                font.weight: Font.Bold
                elide: Text.ElideRight
            }
            Rectangle {
                id: statusDot
                objectName: "statusDot"
                x: Math.round(14 + card.inner - width)
                y: 14 + Math.round((card.plateRow - height) / 2)
                width: 10
                height: 10
                radius: 5
                color: tile.shown.colour
                // The status colours are dark tones: on a dark card a thin light rim
                // keeps the dot in sight without changing its colour.
                border.width: GarageTheme.dark ? 1 : 0
                border.color: GarageTheme.secondaryText
            }
            Text {
                objectName: "jobCustomer"
                x: 14
                y: 14 + card.plateRow + 2
                width: card.inner
                text: tile.shown.customer
                color: GarageTheme.secondaryText
                font.pixelSize: GarageTheme.smallSize
                elide: Text.ElideRight
            }
            Text {
                objectName: "jobStatus"
                x: 14
                y: foot.y - 2 - height
                width: card.inner
                text: tile.shown.status
                color: GarageTheme.surfaceInk
                font.pixelSize: GarageTheme.bodySize
                font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
            Text {
                id: foot
                objectName: "jobFoot"
                x: 14
                y: card.height - 14 - height
                width: card.inner
                text: tile.shown.foot
                color: GarageTheme.secondaryText
                font.pixelSize: GarageTheme.smallSize
                elide: Text.ElideRight
            }
        }
    }
}
