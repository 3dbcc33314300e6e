import QtQuick
import Wrenhaven

TitledPage {
    objectName: "boardScreen"
    title: qsTr("Board")
}
