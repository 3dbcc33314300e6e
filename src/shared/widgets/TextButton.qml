import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Wrenhaven

// A flat button that is only its label, in `ink`. Enter and Space both press it.
Button {
    id: button

    property color ink: GarageTheme.primary

    flat: true
    font.pixelSize: GarageTheme.bodySize
    font.weight: Font.DemiBold
    font.capitalization: Font.MixedCase
    Material.foreground: ink
    Accessible.role: Accessible.Button
    Accessible.name: text
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()

    Item {
        anchors.fill: parent
        anchors.topMargin: button.topInset
        anchors.bottomMargin: button.bottomInset

        FocusRing {
            control: button
            gap: 0
            shapeRadius: 4
            ink: button.ink
        }
    }
}
