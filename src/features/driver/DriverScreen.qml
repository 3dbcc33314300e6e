import QtQuick
import Wrenhaven

// The signed-in driver's collections and deliveries.
AsyncList {
    objectName: "driverScreen"
    title: qsTr("My runs")
    method: "wrenhaven.garage_reception.movements.my_runs"
    parser: AsyncListController.Driver
    emptyText: qsTr("No collections or deliveries are scheduled for you today.")

    delegate: RecordRow {
        title: record.plate_number ?? "—"
        subtitle: record.customer_name ?? record.customer ?? ""
    }
}
