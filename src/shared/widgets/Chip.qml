import QtQuick
import QtQuick.Controls
import Wrenhaven

// A small rounded label, for a status or a count. `tint` colours its text and outline;
// `filled` puts the text on the tint instead.
Control {
    id: chip

    property string text
    property color tint: GarageTheme.surfaceVariantInk
    property bool filled: false

    horizontalPadding: 12
    verticalPadding: 6
    implicitHeight: Math.max(32, implicitContentHeight + topPadding + bottomPadding)

    contentItem: Label {
        text: chip.text
        font.pixelSize: GarageTheme.smallSize + 1
        font.weight: Font.DemiBold
        color: chip.filled ? GarageTheme.brandInk : chip.tint
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 8
        color: chip.filled ? chip.tint : Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.10)
        border.width: chip.filled ? 0 : 1
        border.color: Qt.rgba(chip.tint.r, chip.tint.g, chip.tint.b, 0.45)
    }
}
