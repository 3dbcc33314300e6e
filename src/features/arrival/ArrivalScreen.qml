import QtQuick
import Wrenhaven

TitledPage {
    objectName: "arrivalScreen"
    title: qsTr("Arrival")
}
