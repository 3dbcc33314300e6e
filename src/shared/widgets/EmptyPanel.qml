import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Wrenhaven

// A centred panel in place of a list: an icon, a title, a message and "Try again".
Item {
    id: panel

    property string icon
    property string title
    property string message

    signal retry()

    implicitWidth: column.implicitWidth + 2 * GarageTheme.panelPadding
    implicitHeight: column.implicitHeight + 2 * GarageTheme.panelPadding

    Flickable {
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, panel.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(GarageTheme.panelMaxWidth, panel.width) - 2 * GarageTheme.panelPadding
            x: (panel.width - width) / 2
            y: Math.max(GarageTheme.panelPadding, (parent.height - implicitHeight) / 2)
            spacing: 12

            GarageIcon {
                objectName: "panelIcon"
                Layout.alignment: Qt.AlignHCenter
                name: panel.icon
                size: GarageTheme.panelIconSize
                color: GarageTheme.outline
            }

            Text {
                objectName: "panelTitle"
                Layout.fillWidth: true
                text: panel.title
                color: GarageTheme.surfaceInk
                font.pixelSize: GarageTheme.titleSize
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                objectName: "panelMessage"
                Layout.fillWidth: true
                text: panel.message
                visible: text !== ""
                color: GarageTheme.secondaryText
                font.pixelSize: GarageTheme.bodySize
                lineHeight: 1.2
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            OutlinedButton {
                objectName: "tryAgainButton"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                iconName: "refresh"
                text: qsTr("Try again")
                onClicked: panel.retry()
            }
        }
    }
}
