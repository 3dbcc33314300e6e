import QtQuick
import QtQuick.Controls

// Shown once start-up has succeeded, until the app's own screens take over.
ApplicationWindow {
    objectName: "placeholderRoot"
    title: "Wrenhaven"
    width: 900
    height: 640
    visible: true

    Label {
        anchors.centerIn: parent
        text: qsTr("Wrenhaven")
        font.pointSize: 22
    }
}
