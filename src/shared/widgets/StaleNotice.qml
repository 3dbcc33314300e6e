import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// The strip over a list that came from this device's copy, not from the server: how
// old that copy is. `text` is the whole sentence, its age taken when it was drawn.
Rectangle {
    id: notice

    property string text

    objectName: "staleNotice"
    implicitHeight: row.implicitHeight + 20
    color: GarageTheme.staleTint
    Accessible.role: Accessible.AlertMessage
    Accessible.name: text

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10

        // Level with the first line when the text wraps.
        GarageIcon {
            Layout.alignment: Qt.AlignTop
            name: "cloud_off"
            size: GarageTheme.staleIconSize
            color: GarageTheme.warningInk
        }

        Label {
            objectName: "staleText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 1
            text: notice.text
            color: GarageTheme.warningInk
            font.pixelSize: GarageTheme.staleTextSize
            font.weight: Font.DemiBold
            wrapMode: Text.Wrap
        }
    }
}
