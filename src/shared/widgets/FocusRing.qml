import QtQuick
import Wrenhaven

// The ring a control shows while the keyboard's focus is on it (not after a click or a
// tap), drawn a little outside the shape it surrounds so it stays clear of the fill.
Rectangle {
    id: ring

    required property Item control
    property real gap: 3
    property real shapeRadius: 0
    property color ink: GarageTheme.focusRing

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -gap
    z: 10
    visible: control.visualFocus === true
    color: "transparent"
    radius: shapeRadius > 0 ? shapeRadius + gap : 0
    border.width: 2
    border.color: ink
}
