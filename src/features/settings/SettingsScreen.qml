import QtQuick
import Wrenhaven

TitledPage {
    objectName: "settingsScreen"
    title: qsTr("Settings")
}
