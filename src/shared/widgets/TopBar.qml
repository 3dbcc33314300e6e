import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Wrenhaven

// A page's top bar: brand blue, white title at the start, no shadow. A page may add its
// own controls (`actions`) and a "Refresh" button after them.
ToolBar {
    id: bar

    property string title
    // A small line beside the refresh button, such as when the page was last read.
    property string note
    property list<Item> actions
    property bool refreshable: false

    signal refreshRequested()

    implicitHeight: GarageTheme.topBarHeight
    leftPadding: 20
    rightPadding: 8

    background: Rectangle { color: GarageTheme.topBarBackground }

    contentItem: RowLayout {
        spacing: 0

        Text {
            objectName: "topBarTitle"
            Layout.fillWidth: true
            Layout.fillHeight: true
            text: bar.title
            color: GarageTheme.topBarForeground
            font.pixelSize: GarageTheme.topBarTitleSize
            font.weight: Font.DemiBold
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }

        Text {
            objectName: "topBarNote"
            Layout.alignment: Qt.AlignVCenter
            Layout.rightMargin: 4
            visible: text !== ""
            text: bar.note
            color: GarageTheme.topBarForeground
            opacity: 0.85
            font.pixelSize: GarageTheme.smallSize
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Row {
            objectName: "topBarActions"
            Layout.alignment: Qt.AlignVCenter
            children: bar.actions
        }

        IconButton {
            objectName: "refreshButton"
            Layout.alignment: Qt.AlignVCenter
            visible: bar.refreshable
            iconName: "refresh"
            tooltip: qsTr("Refresh")
            ink: GarageTheme.topBarForeground
            onClicked: bar.refreshRequested()
        }
    }
}
