import QtQuick
import Wrenhaven

// The reception's queue of cars that have arrived, in the server's order.
AsyncList {
    objectName: "arrivalScreen"
    title: qsTr("Arrival")
    method: "wrenhaven.garage_reception.arrival.queue"
    parser: AsyncListController.Arrival
    emptyText: qsTr("Nobody is waiting. The queue fills as cars arrive.")
    rowSpacing: 4

    delegate: RecordRow {
        title: record.plate_number ?? "—"
        subtitle: (record.customer ?? "") + " · " + (record.vehicle_model ?? "")
    }
}
