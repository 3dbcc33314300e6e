import QtQuick
import Wrenhaven

TitledPage {
    objectName: "technicianScreen"
    title: qsTr("My jobs")
}
