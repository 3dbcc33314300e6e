import QtQuick
import QtQuick.Controls
import Wrenhaven

// Shows the app root's brief message at the bottom of the window.
Rectangle {
    id: bar

    required property BriefMessages messages

    readonly property bool refusal: messages.tone === BriefMessages.Refusal

    objectName: "briefMessageBar"
    anchors.horizontalCenter: parent.horizontalCenter
    anchors.bottom: parent.bottom
    anchors.bottomMargin: messages.showing ? 16 : -height
    width: Math.min(parent.width - 32, 560)
    height: text.implicitHeight + 28
    radius: 8
    color: refusal ? GarageTheme.refusal : GarageTheme.inverseSurface
    visible: opacity > 0
    opacity: messages.showing ? 1 : 0

    Behavior on opacity { NumberAnimation { duration: 150 } }
    Behavior on anchors.bottomMargin { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }

    Accessible.role: Accessible.AlertMessage
    Accessible.name: messages.text

    Label {
        id: text
        objectName: "briefMessageText"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        verticalAlignment: Text.AlignVCenter
        text: bar.messages.text
        color: bar.refusal ? GarageTheme.brandInk : GarageTheme.inverseSurfaceInk
        font.pixelSize: GarageTheme.bodySize
        wrapMode: Text.Wrap
    }

    TapHandler { onTapped: bar.messages.dismiss() }
}
