import QtQuick
import Wrenhaven

// A plain row for one record: a title line and a subtitle line. The screens' own
// tiles take its place.
Item {
    id: row

    required property var record
    property string title
    property string subtitle

    objectName: "recordRow"
    width: ListView.view ? ListView.view.width : implicitWidth
    implicitHeight: 72
    Accessible.role: Accessible.ListItem
    Accessible.name: subtitle !== "" ? title + ", " + subtitle : title

    Text {
        id: titleText
        x: GarageTheme.gap
        y: GarageTheme.listRowPaddingV
        width: row.width - 2 * GarageTheme.gap
        text: row.title
        color: GarageTheme.surfaceInk
        font.pixelSize: 16
        font.weight: Font.DemiBold
        elide: Text.ElideRight
    }

    Text {
        x: GarageTheme.gap
        anchors.top: titleText.bottom
        anchors.topMargin: 4
        width: row.width - 2 * GarageTheme.gap
        text: row.subtitle
        color: GarageTheme.secondaryText
        font.pixelSize: GarageTheme.bodySize
        elide: Text.ElideRight
    }

    Rectangle {
        anchors.bottom: parent.bottom
        x: GarageTheme.gap
        width: row.width - GarageTheme.gap
        height: 1
        color: GarageTheme.outlineVariant
    }
}
