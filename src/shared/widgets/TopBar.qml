import QtQuick
import QtQuick.Controls
import Wrenhaven

// A page's top bar: brand blue, white title at the start, no shadow.
ToolBar {
    id: bar

    property string title

    implicitHeight: GarageTheme.topBarHeight
    leftPadding: 20
    rightPadding: 12

    background: Rectangle { color: GarageTheme.topBarBackground }

    contentItem: Label {
        objectName: "topBarTitle"
        text: bar.title
        color: GarageTheme.topBarForeground
        font.pixelSize: GarageTheme.topBarTitleSize
        font.weight: Font.DemiBold
        horizontalAlignment: Text.AlignLeft
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
}
