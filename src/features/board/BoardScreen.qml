import QtQuick
import Wrenhaven

// Every car in the workshop, one job each, as the server sends them.
AsyncList {
    objectName: "boardScreen"
    title: qsTr("Workshop")
    method: "wrenhaven.api.job_board"
    parser: AsyncListController.Board
    emptyText: qsTr("No cars are in the workshop right now.")

    delegate: RecordRow {
        title: record.plate_number ?? "—"
        subtitle: String(record.status)
    }
}
