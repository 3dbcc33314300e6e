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
    parser: AsyncListController.Board
    emptyText: qsTr("No cars are in the workshop right now.")
    columns: BoardTiles.columnsFor(Window.width)
    cellHeight: 148
    gridGap: 12

    delegate: JobTile {}

    // One job: plate and status dot, customer, then status and bay/technician at the foot.
    component JobTile: Item {
        id: tile

        required property var record
        readonly property var shown: BoardTiles.job(record)

        objectName: "jobTile"
        width: GridView.view ? GridView.view.cellWidth : implicitWidth
        height: GridView.view ? GridView.view.cellHeight : 160
        Accessible.role: Accessible.ListItem
        Accessible.name: shown.plate + ", " + shown.customer + ", " + shown.status + ", " + shown.foot

        Card {
            width: tile.width - 12
            height: 148
            padding: 14

            contentItem: ColumnLayout {
                spacing: 2

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 8
                    Text {
                        objectName: "jobPlate"
                        Layout.fillWidth: true
                        text: tile.shown.plate
                        color: GarageTheme.surfaceInk
                        font.pixelSize: 20
                        font.weight: Font.Bold
                        elide: Text.ElideRight
                    }
                    Rectangle {
                        objectName: "statusDot"
                        width: 10
                        height: 10
                        radius: 5
                        color: tile.shown.colour
                    }
                }
                Text {
                    objectName: "jobCustomer"
                    Layout.fillWidth: true
                    text: tile.shown.customer
                    color: GarageTheme.secondaryText
                    font.pixelSize: GarageTheme.smallSize
                    elide: Text.ElideRight
                }
                Item { Layout.fillHeight: true }
                Text {
                    objectName: "jobStatus"
                    Layout.fillWidth: true
                    text: tile.shown.status
                    color: GarageTheme.surfaceInk
                    font.pixelSize: GarageTheme.bodySize
                    font.weight: Font.DemiBold
                    elide: Text.ElideRight
                }
                Text {
                    objectName: "jobFoot"
                    Layout.fillWidth: true
                    text: tile.shown.foot
                    color: GarageTheme.secondaryText
                    font.pixelSize: GarageTheme.smallSize
                    elide: Text.ElideRight
                }
            }
        }
    }
}
