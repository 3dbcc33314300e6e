import QtQuick
import Wrenhaven

// The job cards on which the signed-in technician has operations.
AsyncList {
    objectName: "technicianScreen"
    title: qsTr("My jobs")
    method: "wrenhaven.garage_core.technician.my_jobs"
    parser: AsyncListController.Technician
    emptyText: qsTr("No jobs are assigned to you right now.")

    delegate: RecordRow {
        title: record.plate_number ?? "—"
        subtitle: record.vehicle_model ?? ""
    }
}
