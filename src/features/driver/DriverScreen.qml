import QtQuick
import Wrenhaven

TitledPage {
    objectName: "driverScreen"
    title: qsTr("My runs")
}
