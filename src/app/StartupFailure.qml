import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// The whole interface when start-up fails: the reason, and nothing to press.
ApplicationWindow {
    id: window

    required property string message
    // One line on what to do about it; empty when there is nothing useful to say.
    property string advice

    objectName: "startupFailure"
    title: "Wrenhaven"
    width: 900
    height: 640
    visible: true
    color: "#0E3D5C"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 64, 560)
        spacing: 16

        ErrorSign {
            objectName: "errorSign"
            Layout.alignment: Qt.AlignHCenter
            size: 48
            color: "white"
        }

        Text {
            objectName: "failureTitle"
            Layout.fillWidth: true
            text: qsTr("Wrenhaven could not start")
            color: "white"
            font.pointSize: 22
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "failureText"
            Layout.fillWidth: true
            text: window.message
            color: Qt.rgba(1, 1, 1, 0.7)
            font.pointSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }

        Text {
            objectName: "failureAdvice"
            Layout.fillWidth: true
            visible: window.advice.length > 0
            text: window.advice
            color: "white"
            font.pointSize: 14
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
